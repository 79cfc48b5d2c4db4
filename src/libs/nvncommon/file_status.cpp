/* File status by path: the system's answer, asked again through an open file when it can
 * be stale. */
#include "nvncommon/file.h"
#include "nvncommon/file_os.h"

int nvn_file_stat(const char *path, nvn_file_status *status)
{
	if (0 != nvn_file_stat_path(path, status))
		return -1;

	/* The size by path can lag behind a file another process is writing. */
	if (NVN_FILE_DIRECTORY == status->type || 0 != status->size)
		return 0;

	int fd = nvn_open_shared(path);

	if (-1 == fd)
		return -1;

	int ret = nvn_file_fstat(fd, status);

	nvn_file_close(fd);

	return ret;
}
