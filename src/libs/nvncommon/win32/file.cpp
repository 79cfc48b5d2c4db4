/* File status by UTF-8 path and reading through handles opened with full sharing, so that
 * the application writing a log can rename, truncate or delete it while the agent reads. */
#include "nvncommon/file.h"
#include "nvncommon/file_os.h"
#include "nvncommon/wide.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace {

struct errno_row {
	DWORD error;
	int number;
};

/* The errno values of the Windows errors an open meets; the callers report errno's text. */
const errno_row open_errors[] = {
	{ERROR_FILE_NOT_FOUND,      ENOENT},
	{ERROR_PATH_NOT_FOUND,      ENOENT},
	{ERROR_INVALID_NAME,        ENOENT},
	{ERROR_BAD_NETPATH,         ENOENT},
	{ERROR_ACCESS_DENIED,       EACCES},
	{ERROR_SHARING_VIOLATION,   EACCES},
	{ERROR_LOCK_VIOLATION,      EACCES},
	{ERROR_TOO_MANY_OPEN_FILES, EMFILE},
	{ERROR_NOT_ENOUGH_MEMORY,   ENOMEM},
};

int errno_of(DWORD error)
{
	for (const errno_row &row : open_errors) {
		if (row.error == error)
			return row.number;
	}

	return EINVAL;
}

void fill_status(const struct _stat64 &st, nvn_file_status *status)
{
	if (_S_IFREG == (st.st_mode & _S_IFMT))
		status->type = NVN_FILE_REGULAR;
	else if (_S_IFDIR == (st.st_mode & _S_IFMT))
		status->type = NVN_FILE_DIRECTORY;
	else
		status->type = NVN_FILE_OTHER;

	status->size = static_cast<uint64_t>(st.st_size);
	status->atime = st.st_atime;
	status->mtime = st.st_mtime;
	status->ctime = st.st_ctime;
}

}  // namespace

int nvn_file_stat_path(const char *path, nvn_file_status *status)
{
	wchar_t *wide = utf8_to_wide(path);
	struct _stat64 st;
	int ret = _wstat64(wide, &st);

	free(wide);

	if (0 != ret)
		return -1;

	fill_status(st, status);

	return 0;
}

int nvn_file_fstat(int fd, nvn_file_status *status)
{
	struct _stat64 st;

	if (0 != _fstat64(fd, &st))
		return -1;

	fill_status(st, status);

	return 0;
}

int nvn_open_shared(const char *path)
{
	wchar_t *wide = utf8_to_wide(path);
	/* Not inheritable: a command the agent runs must not hold the file either. */
	HANDLE handle = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
	                            NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
	DWORD error = GetLastError();

	free(wide);

	if (INVALID_HANDLE_VALUE == handle) {
		errno = errno_of(error);
		return -1;
	}

	int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);

	if (-1 == fd) {
		CloseHandle(handle);
		errno = EMFILE;
	}

	return fd;
}

int64_t nvn_file_seek(int fd, int64_t offset, int whence)
{
	return _lseeki64(fd, offset, whence);
}

int nvn_file_read(int fd, void *buffer, unsigned count)
{
	return _read(fd, buffer, count);
}

int nvn_file_close(int fd)
{
	return _close(fd);
}

int nvn_file_rename(const char *from, const char *to)
{
	wchar_t *wide_from = utf8_to_wide(from);
	wchar_t *wide_to = utf8_to_wide(to);
	BOOL ok = MoveFileExW(wide_from, wide_to, 0);
	DWORD error = GetLastError();

	free(wide_from);
	free(wide_to);

	if (!ok) {
		errno = ERROR_ALREADY_EXISTS == error || ERROR_FILE_EXISTS == error ? EEXIST : errno_of(error);
		return -1;
	}

	return 0;
}
