/* The files of a log[] or logrt[] check: the directory and name pattern of a logrt[]
 * parameter, the listing of the matching files ordered by time, and their digests and
 * identities. */
#include "norvane_agent/logfiles/logfiles.h"

#include "nvncommon/regexp.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

/* A directory text of this many bytes with its NUL is too long for the system's calls. */
const size_t MAX_DIRECTORY = 260;
const int LIST_STEP = 64;

bool is_directory(const char *path)
{
	nvn_file_status status;

	return 0 == nvn_file_stat(path, &status) && NVN_FILE_DIRECTORY == status.type;
}

void consider_dir_entry(const char *directory, const char *name, int mtime, nvn_regexp *format,
                        log_file_entry **list, int *capacity, int *count)
{
	char *path = alloc_printf(NULL, "%s%s", directory, name);
	nvn_file_status status;

	if (0 != nvn_file_stat(path, &status)) {
		nvn_log(LOGLEVEL_DEBUG, "cannot process entry '%s': %s", path, nvn_errno_text(errno));
	} else if (NVN_FILE_REGULAR == status.type && mtime <= status.mtime &&
	           0 == nvn_regexp_find(format, name, NULL, NULL)) {
		add_logfile(list, capacity, count, path, &status);
	}

	free(path);
}

int scan_log_directory(const char *directory, int mtime, nvn_regexp *format, int *identity_mode,
                       log_file_entry **list, int *capacity, int *count)
{
	char *pattern = alloc_printf(NULL, "%s*", directory);
	log_directory *listing = log_directory_open(directory, pattern);
	const char *name;
	int ret = FAIL;

	if (NULL == listing)
		goto out;

	if (SUCCEED == detect_fs_type(pattern, identity_mode)) {
		while (NULL != (name = log_directory_next(listing)))
			consider_dir_entry(directory, name, mtime, format, list, capacity, count);

		ret = SUCCEED;
	}

	if (SUCCEED != log_directory_close(listing, pattern))
		ret = FAIL;
out:
	free(pattern);

	return ret;
}

int list_logrt_files(const char *filename, int mtime, log_file_entry **list, int *capacity, int *count,
                     int *identity_mode)
{
	char *directory = NULL, *format = NULL, error[2048];
	nvn_regexp *compiled;
	int ret = FAIL;

	if (SUCCEED != split_filename(filename, &directory, &format)) {
		nvn_log(LOGLEVEL_WARNING, "filename '%s' does not contain a valid directory and/or format", filename);
		return FAIL;
	}

	if (NULL == (compiled = nvn_regexp_compile(format, REG_EXTENDED | REG_NEWLINE | REG_NOSUB, error,
	                                           sizeof(error)))) {
		nvn_log(LOGLEVEL_WARNING, "Cannot compile a regexp describing filename pattern '%s' for a logrt[]"
		        " item. Error: %s", format, error);
		goto out;
	}

	if (SUCCEED == (ret = scan_log_directory(directory, mtime, compiled, identity_mode, list, capacity,
	                                         count)) && 0 == *count) {
		nvn_log(LOGLEVEL_WARNING, "there are no files matching \"%s\" in \"%s\" or insufficient access rights",
		        format, directory);
	}

	nvn_regexp_free(compiled);
out:
	free(directory);
	free(format);

	return ret;
}

}  // namespace

int split_filename(const char *filename, char **directory, char **format)
{
	const char *function = "split_filename";

	nvn_log(LOGLEVEL_DEBUG, "In %s() filename:'%s'", function, NULL != filename ? filename : "NULL");

	if (NULL == filename || '\0' == *filename) {
		nvn_log(LOGLEVEL_WARNING, "cannot split empty path");
		return FAIL;
	}

	/* The pattern may hold separators of its own, so the directory is searched from the
	 * right: the longest prefix that is an existing directory. */
	for (size_t i = strlen(filename); 0 < i--;) {
		if (NVN_PATH_SEPARATOR != filename[i])
			continue;

		nvn_log(LOGLEVEL_DEBUG, "%s() %s", function, filename);
		nvn_log(LOGLEVEL_DEBUG, "%s() %*s", function, static_cast<int>(i + 1), "^");

		/* The separator stays with the directory; a pattern cannot be empty. */
		if ('\0' == filename[i + 1]) {
			nvn_log(LOGLEVEL_WARNING, "cannot split '%s'", filename);
			return FAIL;
		}

		size_t length = i + 1;

		free(*directory);
		*directory = text_head(filename, length);
		free(*format);
		*format = NVN_STRDUP(NULL, filename + i + 1);

		if (MAX_DIRECTORY <= length) {
			nvn_log(LOGLEVEL_WARNING, "cannot proceed: directory path is too long");
			NVN_FREE(*directory);
			NVN_FREE(*format);
			return FAIL;
		}

		if (is_directory(*directory))
			goto found;

		/* The C runtime of Windows does not take the status of "c:\dir\" with its separator. */
		(*directory)[length - 1] = '\0';

		bool found = is_directory(*directory);

		(*directory)[length - 1] = NVN_PATH_SEPARATOR;

		if (found)
			goto found;

		nvn_log(LOGLEVEL_DEBUG, "cannot find directory '%s'", *directory);
		NVN_FREE(*directory);
		NVN_FREE(*format);
	}

	return FAIL;
found:
	nvn_log(LOGLEVEL_DEBUG, "End of %s():%s directory:'%s' format:'%s'", function, result_code_name(SUCCEED),
	        *directory, *format);

	return SUCCEED;
}

void add_logfile(log_file_entry **list, int *capacity, int *count, const char *filename,
                 const nvn_file_status *status)
{
	const char *function = "add_logfile";
	int mtime = static_cast<int>(status->mtime), i;

	nvn_log(LOGLEVEL_DEBUG, "In %s() filename:'%s' mtime:%d size:%" PRIu64, function, filename, mtime,
	        status->size);

	if (*capacity == *count) {
		*capacity += LIST_STEP;
		*list = static_cast<log_file_entry *>(NVN_REALLOC(*list, sizeof(log_file_entry) * *capacity));
		nvn_log(LOGLEVEL_DEBUG, "%s() logfiles:%p logfiles_alloc:%d", function, static_cast<void *>(*list),
		        *capacity);
	}

	for (i = 0; i < *count; i++) {
		const log_file_entry &entry = (*list)[i];

		if (entry.mtime < mtime)
			continue;

		if (entry.mtime > mtime)
			break;

		int cmp = strcmp(entry.filename, filename);

		if (0 < cmp)
			continue;

		if (0 == cmp) {
			nvn_log(LOGLEVEL_WARNING, "%s() file '%s' already added", function, filename);
			nvn_log(LOGLEVEL_DEBUG, "End of %s()", function);
			return;
		}

		break;
	}

	memmove(&(*list)[i + 1], &(*list)[i], sizeof(log_file_entry) * (*count - i));

	log_file_entry *entry = &(*list)[i];

	memset(entry, 0, sizeof(*entry));
	entry->filename = NVN_STRDUP(NULL, filename);
	entry->mtime = mtime;
	entry->size = status->size;
	entry->md5size = -1;
	(*count)++;

	nvn_log(LOGLEVEL_DEBUG, "End of %s()", function);
}

int build_logfile_list(int is_logrt, const char *filename, const int *mtime, log_file_entry **list,
                       int *capacity, int *count, int *identity_mode)
{
	int ret;

	if (0 == is_logrt) {
		nvn_file_status status;

		if (0 != nvn_file_stat(filename, &status)) {
			nvn_log(LOGLEVEL_WARNING, "cannot stat '%s': %s", filename, nvn_errno_text(errno));
			return FAIL;
		}

		if (NVN_FILE_REGULAR != status.type) {
			nvn_log(LOGLEVEL_WARNING, "'%s' is not a regular file, it cannot be used in log[] item", filename);
			return FAIL;
		}

		add_logfile(list, capacity, count, filename, &status);
		ret = detect_fs_type(filename, identity_mode);
	} else {
		ret = list_logrt_files(filename, *mtime, list, capacity, count, identity_mode);
	}

	if (SUCCEED == ret)
		ret = recognise_logfiles(*list, *count, *identity_mode);

	if (SUCCEED != ret)
		free_logfile_list(list, capacity, count);

	return ret;
}

void free_logfile_list(log_file_entry **list, int *capacity, int *count)
{
	for (int i = 0; i < *count; i++)
		free((*list)[i].filename);

	NVN_FREE(*list);
	*capacity = 0;
	*count = 0;
}

void log_logfile_list(const log_file_entry *list, int count)
{
	for (int i = 0; i < count; i++) {
		const log_file_entry &e = list[i];
		char digest[2 * NVN_MD5_SIZE + 1];

		for (int b = 0; b < NVN_MD5_SIZE; b++)
			bounded_printf(digest + 2 * b, 3, "%02x", e.md5buf[b]);

		nvn_log(LOGLEVEL_DEBUG, "   nr:%d filename:'%s' mtime:%d size:%" PRIu64 " processed_size:%" PRIu64
		        " seq:%d incomplete:%d dev:%" PRIu64 " ino_hi:%" PRIu64 " ino_lo:%" PRIu64 " md5size:%d"
		        " md5buf:%s", i, e.filename, e.mtime, e.size, e.processed_size, e.seq, e.incomplete, e.dev,
		        e.ino_hi, e.ino_lo, e.md5size, digest);
	}
}
