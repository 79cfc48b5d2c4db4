/* File system items: the space of one volume, and the list of drive roots with their
 * file systems for discovery. */
#include "nvnsysinfo/handlers.h"

#include "nvncommon/key.h"
#include "nvncommon/wide.h"
#include "nvnjson/json.h"

#include <windows.h>

#include <string.h>

// Reports the space of one volume and lists the drive roots as JSON for discovery. vfs_fs_size
// needs a volume in its first parameter, makes one system call and derives each mode from the two
// byte counts, with "total" as the default. vfs_fs_discovery fetches the root strings, then writes
// one object for each root, asking the volume for its file system on the way.
int vfs_fs_size(const char *key, const char *params, unsigned flags, item_result *result)
{
	char fs[MAX_PATH], mode[20];
	ULARGE_INTEGER free_bytes, total_bytes;

	if (2 < param_count(params))
		return ITEM_FAIL;

	if (0 != param_get(params, 1, fs, sizeof(fs)))
		return ITEM_FAIL;

	if (0 != param_get(params, 2, mode, sizeof(mode)))
		*mode = '\0';

	wchar_t *wide = utf8_to_wide(fs);
	// The free count is what the calling user may use, so with quotas it can be lower than the
	// free space of the whole volume, and "used" is derived from it.
	BOOL ok = GetDiskFreeSpaceExW(wide, &free_bytes, &total_bytes, NULL);

	free(wide);

	if (!ok)
		return ITEM_FAIL;

	uint64_t total = total_bytes.QuadPart, available = free_bytes.QuadPart;

	if ('\0' == *mode || 0 == strcmp(mode, "total")) {
		result_set_uint64(result, total);
	} else if (0 == strcmp(mode, "free")) {
		result_set_uint64(result, available);
	} else if (0 == strcmp(mode, "used")) {
		result_set_uint64(result, total - available);
	} else if (0 == strcmp(mode, "pfree") || 0 == strcmp(mode, "pused")) {
		/* A volume of no size (an empty drive reports one) has no share to give. */
		if (0 == total)
			return ITEM_FAIL;

		// With 200 bytes in total and 50 available, "pfree" gives 25 and "pused" gives 75.
		double share = 0 == strcmp(mode, "pfree") ? (double)available : (double)(total - available);

		result_set_double(result, share * 100 / (double)total);
	} else {
		return ITEM_FAIL;
	}

	return ITEM_OK;
}

int vfs_fs_discovery(const char *key, const char *params, unsigned flags, item_result *result)
{
	// Called without a buffer, the function only returns the length it needs, in characters.
	DWORD length = GetLogicalDriveStringsW(0, NULL);
	wchar_t *drives;
	json_writer j;

	if (0 == length)
		return ITEM_FAIL;

	drives = (wchar_t *)NVN_MALLOC(NULL, sizeof(wchar_t) * ((size_t)length + 1));

	if (0 == (length = GetLogicalDriveStringsW(length, drives))) {
		free(drives);
		return ITEM_FAIL;
	}

	json_writer_init(&j, JSON_STATIC_BUFFER_SIZE);
	json_begin_array(&j, "data");

	// The roots lie one after another, each closed by a zero, and an empty string ends the list:
	// "C:\" takes four characters, so the next root starts at offset 4.
	for (const wchar_t *root = drives; L'\0' != *root; root += wcslen(root) + 1) {
		wchar_t fs_name[MAX_PATH + 1];
		char *name = wide_to_utf8(root);

		json_begin_object(&j, NULL);

		/* "C:\" is listed as "C:"; mounted folders and network roots stay as they are. */
		if ('A' <= name[0] && name[0] <= 'Z' && ':' == name[1] && '\\' == name[2] && '\0' == name[3])
			name[2] = '\0';

		json_put_string(&j, "{#FSNAME}", name, JSON_STRING);
		free(name);

		// The root goes in uncut because this call needs the trailing backslash; only the copy in
		// name lost it. A drive without a readable volume fails here and is still listed, as
		// "UNKNOWN".
		if (TRUE == GetVolumeInformationW(root, NULL, 0, NULL, NULL, NULL, fs_name, (DWORD)NVN_ARRAY_SIZE(fs_name))) {
			char *type = wide_to_utf8(fs_name);

			json_put_string(&j, "{#FSTYPE}", type, JSON_STRING);
			free(type);
		} else {
			json_put_string(&j, "{#FSTYPE}", "UNKNOWN", JSON_STRING);
		}

		json_end(&j);
	}

	json_end(&j);
	result_set_string(result, j.buffer);
	json_writer_free(&j);
	free(drives);

	return ITEM_OK;
}
