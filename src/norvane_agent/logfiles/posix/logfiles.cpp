/* The native build's side of log file monitoring: device and inode number stand in for
 * the volume serial and file index, and are stable on the file systems it runs on, so
 * files are recognised as on NTFS. */
#include "norvane_agent/logfiles/logfiles.h"

#include "nvnlog/log.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

struct log_directory {
	DIR *dir;
};

int detect_fs_type(const char *path, int *identity_mode)
{
	*identity_mode = IDENTITY_NTFS;
	nvn_log(LOGLEVEL_DEBUG, "log files reside on '%s' file system", "POSIX");

	return SUCCEED;
}

int get_file_identity(int fd, int identity_mode, uint64_t *dev, uint64_t *ino_lo, uint64_t *ino_hi,
                      const char *filename)
{
	struct stat st;

	*dev = 0;
	*ino_lo = 0;
	*ino_hi = 0;

	if (IDENTITY_NONE > identity_mode || IDENTITY_REFS < identity_mode) {
		NVN_IMPOSSIBLE();
		return FAIL;
	}

	if (0 != fstat(fd, &st)) {
		nvn_log(LOGLEVEL_WARNING, "cannot get file information for \"%s\": %s", filename,
		        nvn_errno_text(errno));
		return FAIL;
	}

	*dev = static_cast<uint64_t>(st.st_dev);
	*ino_lo = static_cast<uint64_t>(st.st_ino);

	return SUCCEED;
}

log_directory *log_directory_open(const char *directory, const char *pattern)
{
	DIR *dir = opendir(directory);

	if (NULL == dir) {
		nvn_log(LOGLEVEL_WARNING, "cannot open directory \"%s\" for reading: %s", directory,
		        nvn_errno_text(errno));
		return NULL;
	}

	log_directory *listing = static_cast<log_directory *>(NVN_MALLOC(NULL, sizeof(log_directory)));
	listing->dir = dir;

	return listing;
}

const char *log_directory_next(log_directory *listing)
{
	struct dirent *entry = readdir(listing->dir);

	return NULL != entry ? entry->d_name : NULL;
}

int log_directory_close(log_directory *listing, const char *pattern)
{
	int ret = SUCCEED;

	if (0 != closedir(listing->dir)) {
		nvn_log(LOGLEVEL_WARNING, "cannot close the find directory handle for '%s': %s", pattern,
		        nvn_errno_text(errno));
		ret = FAIL;
	}

	free(listing);

	return ret;
}
