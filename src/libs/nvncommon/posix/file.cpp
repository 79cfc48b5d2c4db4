/* File status and reading for the native build: POSIX files never block a writer's
 * rename or delete, so the ordinary calls are the shared open. */
#include "nvncommon/file.h"
#include "nvncommon/file_os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void fill_status(const struct stat &st, nvn_file_status *status)
{
	if (S_ISREG(st.st_mode))
		status->type = NVN_FILE_REGULAR;
	else if (S_ISDIR(st.st_mode))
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
	struct stat st;

	if (0 != stat(path, &st))
		return -1;

	fill_status(st, status);

	return 0;
}

int nvn_file_fstat(int fd, nvn_file_status *status)
{
	struct stat st;

	if (0 != fstat(fd, &st))
		return -1;

	fill_status(st, status);

	return 0;
}

int nvn_open_shared(const char *path)
{
	return open(path, O_RDONLY | O_CLOEXEC);
}

int64_t nvn_file_seek(int fd, int64_t offset, int whence)
{
	return lseek(fd, offset, whence);
}

int nvn_file_read(int fd, void *buffer, unsigned count)
{
	return static_cast<int>(read(fd, buffer, count));
}

int nvn_file_close(int fd)
{
	return close(fd);
}

int nvn_file_rename(const char *from, const char *to)
{
	/* link() and unlink() refuse to replace an existing target, as MoveFileExW does. */
	if (0 != link(from, to))
		return -1;

	return unlink(from);
}
