/* The Windows side of log file monitoring: the file system of a volume, file indexes and
 * IDs, and directory listings. */
#include "norvane_agent/logfiles/logfiles.h"

#include "nvncommon/dynamic.h"
#include "nvnlog/log.h"
#include "nvncommon/wide.h"

#include <windows.h>

#include <io.h>
#include <string.h>

/* FILE_INFO_BY_HANDLE_CLASS FileIdInfo, and its 24-byte result. */
#define NVN_FILE_ID_INFO_CLASS 18

typedef struct {
	ULONGLONG volume_serial_number;
	unsigned char file_id[16];
} nvn_file_id_info;

struct log_directory {
	HANDLE find;
	WIN32_FIND_DATAW data;
	bool have_data;  /* the entry FindFirstFileW gave is not handed out yet */
	char *name;
};

int detect_fs_type(const char *path, int *identity_mode)
{
	wchar_t mount_point[MAX_PATH + 1], fs_name[MAX_PATH + 1];
	wchar_t *wide = utf8_to_wide(path);
	BOOL ok = GetVolumePathNameW(wide, mount_point, MAX_PATH + 1);
	DWORD error = GetLastError();

	free(wide);

	if (!ok) {
		nvn_log(LOGLEVEL_WARNING, "cannot get volume mount point for \"%s\": %s", path,
		        nvn_system_error_text(error));
		return FAIL;
	}

	if (!GetVolumeInformationW(mount_point, NULL, 0, NULL, NULL, NULL, fs_name, MAX_PATH + 1)) {
		char *utf8 = wide_to_utf8(mount_point);

		nvn_log(LOGLEVEL_WARNING, "cannot get volume information for \"%s\": %s", utf8,
		        nvn_system_error_text(GetLastError()));
		free(utf8);
		return FAIL;
	}

	if (0 == wcscmp(fs_name, L"NTFS"))
		*identity_mode = IDENTITY_NTFS;
	else if (0 == wcscmp(fs_name, L"ReFS"))
		*identity_mode = IDENTITY_REFS;
	else
		*identity_mode = IDENTITY_NONE;

	char *utf8 = wide_to_utf8(fs_name);

	nvn_log(LOGLEVEL_DEBUG, "log files reside on '%s' file system", utf8);
	free(utf8);

	return SUCCEED;
}

int get_file_identity(int fd, int identity_mode, uint64_t *dev, uint64_t *ino_lo, uint64_t *ino_hi,
                      const char *filename)
{
	HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));

	*dev = 0;
	*ino_lo = 0;
	*ino_hi = 0;

	if (INVALID_HANDLE_VALUE == handle) {
		nvn_log(LOGLEVEL_WARNING, "cannot get file handle from file descriptor for '%s'", filename);
		return FAIL;
	}

	switch (identity_mode) {
	case IDENTITY_NONE:
	case IDENTITY_NTFS: {
		BY_HANDLE_FILE_INFORMATION info;

		if (!GetFileInformationByHandle(handle, &info)) {
			nvn_log(LOGLEVEL_WARNING, "cannot get file information for \"%s\": %s", filename,
			        nvn_system_error_text(GetLastError()));
			return FAIL;
		}

		*dev = info.dwVolumeSerialNumber;
		*ino_lo = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
		return SUCCEED;
	}
	case IDENTITY_REFS: {
		nvn_file_id_info info;

		/* Without the call (before Windows 8) the identity stays zero and compares equal. */
		if (NULL == nvn_GetFileInformationByHandleEx)
			return SUCCEED;

		if (!nvn_GetFileInformationByHandleEx(handle, NVN_FILE_ID_INFO_CLASS, &info, sizeof(info))) {
			nvn_log(LOGLEVEL_WARNING, "cannot get extended file information for \"%s\": %s", filename,
			        nvn_system_error_text(GetLastError()));
			return FAIL;
		}

		*dev = info.volume_serial_number;
		memcpy(ino_lo, info.file_id, sizeof(*ino_lo));
		memcpy(ino_hi, info.file_id + 8, sizeof(*ino_hi));
		return SUCCEED;
	}
	default:
		NVN_IMPOSSIBLE();
		return FAIL;
	}
}

log_directory *log_directory_open(const char *directory, const char *pattern)
{
	log_directory *listing = static_cast<log_directory *>(NVN_CALLOC(NULL, 1, sizeof(log_directory)));
	wchar_t *wide = utf8_to_wide(pattern);

	listing->find = FindFirstFileW(wide, &listing->data);
	free(wide);

	if (INVALID_HANDLE_VALUE == listing->find) {
		nvn_log(LOGLEVEL_WARNING, "cannot open directory \"%s\" for reading: %s", directory,
		        nvn_system_error_text(GetLastError()));
		free(listing);
		return NULL;
	}

	listing->have_data = true;

	return listing;
}

const char *log_directory_next(log_directory *listing)
{
	if (!listing->have_data && !FindNextFileW(listing->find, &listing->data))
		return NULL;

	listing->have_data = false;
	free(listing->name);
	listing->name = wide_to_utf8(listing->data.cFileName);

	return listing->name;
}

int log_directory_close(log_directory *listing, const char *pattern)
{
	int ret = SUCCEED;

	if (!FindClose(listing->find)) {
		nvn_log(LOGLEVEL_WARNING, "cannot close the find directory handle for '%s': %s", pattern,
		        nvn_system_error_text(GetLastError()));
		ret = FAIL;
	}

	free(listing->name);
	free(listing);

	return ret;
}
