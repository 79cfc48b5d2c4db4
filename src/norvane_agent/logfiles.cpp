/* The files of log[] and logrt[] checks: listing and recognising them, matching the list of
 * the last pass to the current one across renaming, truncation and replacement, and
 * reading each file's new records in order. */
#include "norvane_agent/logfiles.h"

#include "nvncommon/regexp.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"
#include "nvncommon/clock.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

/* A directory text of this many bytes with its NUL is too long for the system's calls. */
const size_t MAX_DIRECTORY = 260;
// The list grows by this many entries at a time, so files of a directory scan rarely cause a
// reallocation.
const int LIST_STEP = 64;

// A path whose status cannot be read counts as not a directory; split_filename relies on this to
// go on to a shorter prefix.
bool is_directory(const char *path)
{
	nvn_file_status status;

	return 0 == nvn_file_stat(path, &status) && NVN_FILE_DIRECTORY == status.type;
}

// Adds one directory entry when it is a regular file, no older than mtime, and its name matches.
// The expression is not anchored here, so a format of "app\.log" also takes "app.log.1"; a pattern
// that must cover the whole name needs its own ^ and $. The path is built without adding a
// separator, so directory has to end with one. An entry whose status cannot be read is skipped
// with a debug line and does not fail the scan.
void consider_dir_entry(const char *directory, const char *name, int mtime, const regex_t *format,
                        log_file_entry **list, int *capacity, int *count)
{
	char *path = alloc_printf(NULL, "%s%s", directory, name);
	nvn_file_status status;

	if (0 != nvn_file_stat(path, &status)) {
		nvn_log(LOGLEVEL_DEBUG, "cannot process entry '%s': %s", path, nvn_errno_text(errno));
	} else if (NVN_FILE_REGULAR == status.type && mtime <= status.mtime &&
	           0 == regexec(format, name, 0, NULL, 0)) {
		// add_logfile duplicates the path, so the copy made here is freed on every way out.
		add_logfile(list, capacity, count, path, &status);
	}

	free(path);
}

// Fills the list from one directory. It can return FAIL with entries already added, for example
// when closing the listing fails; build_logfile_list then frees them, so this function does not.
int scan_log_directory(const char *directory, int mtime, const regex_t *format, int *identity_mode,
                       log_file_entry **list, int *capacity, int *count)
{
	char *pattern = alloc_printf(NULL, "%s*", directory);
	log_directory *listing = log_directory_open(directory, pattern);
	const char *name;
	int ret = FAIL;

	if (NULL == listing)
		goto out;

	// The file system kind is settled before any entry is taken, because the identities read later
	// for these files depend on it.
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

// Turns a logrt[] parameter into a list: split into directory and expression, compile, then scan.
// A directory without a matching file gives SUCCEED with a count of 0 and a warning, which
// process_logrt treats as a pass without changes and not as an error.
int list_logrt_files(const char *filename, int mtime, log_file_entry **list, int *capacity, int *count,
                     int *identity_mode)
{
	char *directory = NULL, *format = NULL;
	regex_t compiled;
	int rc, ret = FAIL;

	if (SUCCEED != split_filename(filename, &directory, &format)) {
		nvn_log(LOGLEVEL_WARNING, "filename '%s' does not contain a valid directory and/or format", filename);
		return FAIL;
	}

	if (0 != (rc = regcomp(&compiled, format, REG_EXTENDED | REG_NEWLINE | REG_NOSUB))) {
		char error[2048];

		regerror(rc, &compiled, error, sizeof(error));
		nvn_log(LOGLEVEL_WARNING, "Cannot compile a regexp describing filename pattern '%s' for a logrt[]"
		        " item. Error: %s", format, error);
		// After a failed regcomp there is no compiled expression to release, so this jump goes
		// past regfree and frees only the two strings.
		goto out;
	}

	if (SUCCEED == (ret = scan_log_directory(directory, mtime, &compiled, identity_mode, list, capacity,
	                                         count)) && 0 == *count) {
		nvn_log(LOGLEVEL_WARNING, "there are no files matching \"%s\" in \"%s\" or insufficient access rights",
		        format, directory);
	}

	regfree(&compiled);
out:
	free(directory);
	free(format);

	return ret;
}

/* The digest and identity of every listed file; a failure of one still lets the others be
 * examined, but fails the list. */
int recognise_files(log_file_entry *list, int count, int identity_mode)
{
	int ret = SUCCEED;

	// Failing to open or close a file ends the walk at once, while a failed digest or identity
	// only marks the result and lets the loop go on. In both cases the caller gets FAIL and drops
	// the list.
	for (int i = 0; i < count; i++) {
		log_file_entry *entry = &list[i];
		int fd = nvn_open_shared(entry->filename);

		if (-1 == fd) {
			nvn_log(LOGLEVEL_WARNING, "cannot open \"%s\"': %s", entry->filename, nvn_errno_text(errno));
			return FAIL;
		}

		// A file shorter than the limit is digested whole: 200 bytes give md5size 200, 5000 bytes
		// give 512. The size is the one found when the file was listed, so a file that has shrunk
		// below it since then makes the digest fail.
		entry->md5size = LOG_DIGEST_MAX < entry->size ? LOG_DIGEST_MAX : static_cast<int>(entry->size);

		if (SUCCEED != digest_file_start(fd, entry->md5size, entry->md5buf, entry->filename) ||
		    SUCCEED != get_file_identity(fd, identity_mode, &entry->dev, &entry->ino_lo, &entry->ino_hi,
		                                 entry->filename)) {
			ret = FAIL;
		}

		if (0 != nvn_file_close(fd)) {
			nvn_log(LOGLEVEL_WARNING, "cannot close file '%s': %s", entry->filename, nvn_errno_text(errno));
			return FAIL;
		}
	}

	return ret;
}

}  // namespace

// Cuts text after the delimiter, which stays with the first part. Whatever part1 and part2 held is
// freed, so they must be NULL or own heap memory on entry. After a FAIL they are untouched.
int split_string(const char *text, const char *delimiter, char **part1, char **part2)
{
	const char *function = "split_string";
	size_t length = strlen(text);

	nvn_log(LOGLEVEL_DEBUG, "In %s() str:'%s' del:'%s'", function, text, delimiter);

	// Both parts must be non-empty, so a delimiter on the last character is refused: "/var/log/"
	// cannot be split at its final separator.
	if (delimiter < text || 0 == length || delimiter >= text + length - 1) {
		nvn_log(LOGLEVEL_DEBUG, "%s() cannot proceed: delimiter is out of range", function);
		return FAIL;
	}

	// The length of the first part, delimiter included. In "/var/log/app" the delimiter at index 8
	// gives 9, so part1 becomes "/var/log/" and part2 "app".
	size_t first = static_cast<size_t>(delimiter - text) + 1;

	free(*part1);
	*part1 = static_cast<char *>(NVN_MALLOC(NULL, first + 1));
	memcpy(*part1, text, first);
	(*part1)[first] = '\0';

	free(*part2);
	*part2 = NVN_STRDUP(NULL, delimiter + 1);

	nvn_log(LOGLEVEL_DEBUG, "End of %s():%s part1:'%s' part2:'%s'", function, result_code_name(SUCCEED),
	        *part1, *part2);

	return SUCCEED;
}

// Tries each separator from the right until the text before it is an existing directory. For
// "/var/log/a/b", where "/var/log/a/" does not exist, the second try gives directory "/var/log/"
// and format "a/b". On success the caller owns both strings. A path ending in a separator fails on
// the first try, since split_string refuses an empty format.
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
		// The field width of i + 1 puts the caret under the separator being tried, as both debug
		// lines start with the same prefix.
		nvn_log(LOGLEVEL_DEBUG, "%s() %*s", function, static_cast<int>(i + 1), "^");

		if (SUCCEED != split_string(filename, filename + i, directory, format)) {
			nvn_log(LOGLEVEL_WARNING, "cannot split '%s'", filename);
			return FAIL;
		}

		size_t length = strlen(*directory);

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

		// The result is kept in a variable so that the separator can be put back before either
		// branch; the callers append file names straight to the directory. The label of the same
		// name does not clash, as labels have their own name space.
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

// Keeps the list sorted on insertion, which the pairing in resolve_old2new and the oldest-first
// sweep in process_logrt depend on. Names descend among equal times so that "app.log.1" comes
// before "app.log" and is read first when both were modified in the same second. The list may move
// when it grows, so pointers into it do not outlive this call.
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

	// The loop stops with i at the insertion point: before the first newer file, or before the
	// first file of equal time whose name sorts lower. If neither exists, i equals the count and
	// the entry is appended.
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

	// Opens a gap at i; the number of moved entries is 0 when appending. The growth step above has
	// made sure there is room for one more.
	memmove(&(*list)[i + 1], &(*list)[i], sizeof(log_file_entry) * (*count - i));

	log_file_entry *entry = &(*list)[i];

	// Zeroing gives the state of a file not yet handled: seq 0, processed_size 0, no retry and no
	// incomplete record. The -1 set below differs from 0, which is the digest length of an empty
	// file.
	memset(entry, 0, sizeof(*entry));
	entry->filename = NVN_STRDUP(NULL, filename);
	entry->mtime = mtime;
	entry->size = status->size;
	entry->md5size = -1;
	(*count)++;

	nvn_log(LOGLEVEL_DEBUG, "End of %s()", function);
}

// Builds the list and then recognises its files, in that order because digest and identity are
// taken from the listed names and sizes. On any failure after an entry was added the list is
// freed, so a caller that gets FAIL has nothing to release.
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
		ret = recognise_files(*list, *count, *identity_mode);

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

		// Each step writes two hex digits and a NUL that the next step overwrites; the last NUL
		// falls on the extra byte of the array.
		for (int b = 0; b < NVN_MD5_SIZE; b++)
			bounded_printf(digest + 2 * b, 3, "%02x", e.md5buf[b]);

		nvn_log(LOGLEVEL_DEBUG, "   nr:%d filename:'%s' mtime:%d size:%" PRIu64 " processed_size:%" PRIu64
		        " seq:%d incomplete:%d dev:%" PRIu64 " ino_hi:%" PRIu64 " ino_lo:%" PRIu64 " md5size:%d"
		        " md5buf:%s", i, e.filename, e.mtime, e.size, e.processed_size, e.seq, e.incomplete, e.dev,
		        e.ino_hi, e.ino_lo, e.md5size, digest);
	}
}

// Leaves the file position behind the bytes it read, so a caller that goes on reading has to seek
// first. A length of 0 is valid and gives the digest of no data, whereas a length outside 0 to
// LOG_DIGEST_MAX fails without a log line.
int digest_file_start(int fd, int length, unsigned char *digest, const char *filename)
{
	unsigned char buffer[LOG_DIGEST_MAX];
	int have = 0, n = 0;

	if (LOG_DIGEST_MAX < length || 0 > length)
		return FAIL;

	if (-1 == nvn_file_seek(fd, 0, SEEK_SET)) {
		nvn_log(LOGLEVEL_WARNING, "cannot set position to 0 for file \"%s\": %s", filename,
		        nvn_errno_text(errno));
		return FAIL;
	}

	errno = 0;

	// A read may return fewer bytes than asked for, so it is repeated until the length is reached,
	// the file ends or an error occurs.
	while (have < length && 0 < (n = nvn_file_read(fd, buffer + have, static_cast<unsigned>(length - have))))
		have += n;

	if (have < length) {
		// If the file ended early, n is 0 and errno says nothing about it, so its text is used
		// only after a read error.
		nvn_log(LOGLEVEL_WARNING, "cannot read %u bytes from file \"%s\": %s", static_cast<unsigned>(length),
		        filename, nvn_errno_text(-1 == n ? errno : 0));
		return FAIL;
	}

	return nvn_md5_buffer(buffer, static_cast<size_t>(length), digest);
}

// Compares from cheap to costly: identity, times and sizes, the stored digests, and only then the
// new file's content. Identity alone is not enough, since a truncated file keeps it and an index
// can be reused for another file.
int is_same_file(log_file_entry *old_entry, const log_file_entry *new_entry, int identity_mode)
{
	// With IDENTITY_NONE this block is skipped and only time, size and digest decide. match_copies
	// uses that on purpose to find the same content under another identity.
	if (IDENTITY_NTFS == identity_mode || IDENTITY_REFS == identity_mode) {
		if (old_entry->ino_lo != new_entry->ino_lo || old_entry->dev != new_entry->dev)
			return 0;

		if (IDENTITY_REFS == identity_mode && old_entry->ino_hi != new_entry->ino_hi)
			return 0;
	}

	// A file's modification time is expected only to move forward, so an older one means another
	// file.
	if (old_entry->mtime > new_entry->mtime)
		return 0;

	/* A file that shrank is a new file. */
	if (old_entry->size > new_entry->size)
		return 0;

	// The time may change before the new size becomes visible. The first time this is seen the
	// answer is 2, and setup_old2new sets retry. If the next pass finds the file grown, it goes on
	// to the digest; if the size is still the same, the file counts as new and is read from its
	// start.
	if (old_entry->size == new_entry->size && old_entry->mtime < new_entry->mtime) {
		if (0 == old_entry->retry) {
			nvn_log(LOGLEVEL_WARNING, "the modification time of log file \"%s\" has been updated without"
			        " changing its size, try checking again later", old_entry->filename);
			return 2;
		}

		nvn_log(LOGLEVEL_WARNING, "after changing modification time the size of log file \"%s\" still has"
		        " not been updated, consider it to be a new file", old_entry->filename);
		return 0;
	}

	// Without a digest on both sides nothing can be confirmed, so the files count as different.
	if (-1 == old_entry->md5size || -1 == new_entry->md5size || old_entry->md5size > new_entry->md5size)
		return 0;

	if (old_entry->md5size == new_entry->md5size)
		return 0 == memcmp(old_entry->md5buf, new_entry->md5buf, NVN_MD5_SIZE) ? 1 : 0;

	// An old file that was empty has no content to compare, so passing the checks above is enough.
	if (0 == old_entry->md5size)
		return 1;

	/* The new file is longer than the old digest covered: digest as many of its bytes. */
	unsigned char digest[NVN_MD5_SIZE];
	// Example: the old file had 100 bytes and the new one has 600, so the digests cover 100 and
	// 512 bytes and cannot be compared directly. Digesting the first 100 bytes of the new file
	// shows whether it begins with the old content.
	int fd = nvn_open_shared(new_entry->filename), ret;

	if (-1 == fd) {
		nvn_log(LOGLEVEL_WARNING, "cannot open \"%s\": %s", new_entry->filename, nvn_errno_text(errno));
		return -1;
	}

	if (SUCCEED == digest_file_start(fd, old_entry->md5size, digest, new_entry->filename))
		ret = 0 == memcmp(old_entry->md5buf, digest, NVN_MD5_SIZE) ? 1 : 0;
	else
		ret = -1;

	if (0 != nvn_file_close(fd)) {
		nvn_log(LOGLEVEL_WARNING, "cannot close file \"%s\": %s", new_entry->filename, nvn_errno_text(errno));
		return -1;
	}

	return ret;
}

// Compares every old file with every new one, row by row. On FAIL the matrix is only partly filled
// and must not be used. The old list is not const because its retry flags are updated here, and
// they work only if the caller keeps that list for the next pass.
int setup_old2new(char *matrix, log_file_entry *old_list, int old_count, const log_file_entry *new_list,
                  int new_count, int identity_mode)
{
	for (int i = 0; i < old_count; i++) {
		for (int j = 0; j < new_count; j++) {
			char *cell = &matrix[i * new_count + j];

			switch (is_same_file(&old_list[i], &new_list[j], identity_mode)) {
			case 0:
				*cell = '0';
				break;
			case 1:
				*cell = '1';

				if (1 == old_list[i].retry) {
					nvn_log(LOGLEVEL_DEBUG, "the size of log file \"%s\" has been updated since modification"
					        " time change, consider it to be the same file", old_list[i].filename);
					// Cleared so that a later change of time without growth gets its own second
					// chance.
					old_list[i].retry = 0;
				}
				break;
			case 2:
				/* Kept with the old list: the next pass decides. */
				old_list[i].retry = 1;
				return FAIL;
			default:
				return FAIL;
			}

			nvn_log(LOGLEVEL_DEBUG, "setup_old2new: is_same_file(%s, %s) = %c", old_list[i].filename,
			        new_list[j].filename, *cell);
		}
	}

	return SUCCEED;
}

namespace {

int ones_in_row(const char *matrix, int new_count, int row)
{
	int n = 0;

	for (int j = 0; j < new_count; j++)
		n += '1' == matrix[row * new_count + j];

	return n;
}

int ones_in_column(const char *matrix, int old_count, int new_count, int column)
{
	int n = 0;

	for (int i = 0; i < old_count; i++)
		n += '1' == matrix[i * new_count + column];

	return n;
}

// Clears the other marks in the row and column of a chosen pair, so no later row can choose the
// same column. Kept rows and columns are left alone; their only mark belongs to a pair that was
// unique from the start.
void keep_only_pair(char *matrix, int old_count, int new_count, int row, int column, const char *kept_rows,
                    const char *kept_columns)
{
	for (int j = 0; j < new_count; j++) {
		if (j != column && 0 == kept_columns[j])
			matrix[row * new_count + j] = '0';
	}

	for (int i = 0; i < old_count; i++) {
		if (i != row && 0 == kept_rows[i])
			matrix[i * new_count + column] = '0';
	}
}

}  // namespace

// Checks first whether any row or column has more than one mark, and returns without allocating if
// none has. Otherwise it protects the unique pairs and lets each remaining row take the first free
// column in walking order. Rows left without a column stay unmapped.
void resolve_old2new(char *matrix, int old_count, int new_count)
{
	bool unique = true;

	for (int i = 0; i < old_count && unique; i++)
		unique = 2 > ones_in_row(matrix, new_count, i);

	for (int j = 0; j < new_count && unique; j++)
		unique = 2 > ones_in_column(matrix, old_count, new_count, j);

	if (unique)
		return;

	nvn_log(LOGLEVEL_DEBUG, "resolve_old2new(): non-unique mapping");

	char *kept_rows = static_cast<char *>(NVN_CALLOC(NULL, static_cast<size_t>(old_count), 1));
	char *kept_columns = static_cast<char *>(NVN_CALLOC(NULL, static_cast<size_t>(new_count), 1));

	/* Pairs that are already unique are never touched. */
	for (int i = 0; i < old_count; i++) {
		if (1 != ones_in_row(matrix, new_count, i))
			continue;

		int c = 0;

		while ('1' != matrix[i * new_count + c])
			c++;

		if (1 == ones_in_column(matrix, old_count, new_count, c)) {
			kept_rows[i] = 1;
			kept_columns[c] = 1;
		}
	}

	/* The lists are sorted by mtime ascending: with more old files than new, pairing from
	 * the end matches the newest files first. */
	bool backward = old_count > new_count;

	// Example with 3 old files, 2 new ones and every cell '1': going backward, old 2 takes new 1,
	// old 1 takes new 0, and old 0, the oldest, is left unmapped.
	for (int n = 0; n < old_count; n++) {
		int i = backward ? old_count - 1 - n : n;

		if (0 != kept_rows[i])
			continue;

		for (int m = 0; m < new_count; m++) {
			int j = backward ? new_count - 1 - m : m;

			if ('1' == matrix[i * new_count + j] && 0 == kept_columns[j]) {
				keep_only_pair(matrix, old_count, new_count, i, j, kept_rows, kept_columns);
				break;
			}
		}
	}

	free(kept_rows);
	free(kept_columns);
}

// Returns the first mark in the row, which is the only one once resolve_old2new has run.
int mapped_new_index(const char *matrix, int new_count, int old_index)
{
	for (int j = 0; j < new_count; j++) {
		if ('1' == matrix[old_index * new_count + j])
			return j;
	}

	return -1;
}

// Reads what one file has gained since *lastlogsize and moves that position on. For log[] checks
// mtime is NULL, so the time is neither reported nor changed. A failure before the seek succeeds
// leaves the position and skip_existing as they were, so the next pass can try again from the same
// place.
int process_log(const char *filename, uint64_t *lastlogsize, int *mtime, unsigned char *skip_existing,
                int *large_record, int *incomplete, const char *encoding,
                const global_expression *expressions, int expressions_count, const char *pattern,
                int *lines_to_analyze, int *lines_to_send, process_value_func process_value,
                const char *server, unsigned short port, const char *hostname, const char *key)
{
	const char *function = "process_log";
	nvn_file_status status;
	int fd, ret = FAIL;

	nvn_log(LOGLEVEL_DEBUG, "In %s() filename:'%s' lastlogsize:%" PRIu64 " mtime:%d", function, filename,
	        *lastlogsize, NULL != mtime ? *mtime : 0);

	if (0 != nvn_file_stat(filename, &status)) {
		nvn_log(LOGLEVEL_WARNING, "cannot stat '%s': %s", filename, nvn_errno_text(errno));
		goto out;
	}

	if (NULL != mtime)
		*mtime = static_cast<int>(status.mtime);

	// Nothing was added since the last read, so the file is not even opened.
	if (*lastlogsize == status.size) {
		ret = SUCCEED;
		goto out;
	}

	/* Shared, and open for this pass only: the writer may rotate the file meanwhile. */
	if (-1 == (fd = nvn_open_shared(filename))) {
		nvn_log(LOGLEVEL_WARNING, "cannot open '%s': %s", filename, nvn_errno_text(errno));
		goto out;
	}

	{
		// The braces end the scope of start before the label, because C++ does not allow a goto to
		// jump past an initialised variable into its scope.
		uint64_t start = *lastlogsize;

		if (1 == *skip_existing) {
			start = status.size;
			nvn_log(LOGLEVEL_DEBUG, "skipping old data in filename:'%s' to lastlogsize:%" PRIu64, filename,
			        start);
		}

		/* A file smaller than the position was truncated: read it from its start. */
		if (status.size < start)
			start = 0;

		if (-1 == nvn_file_seek(fd, static_cast<int64_t>(start), SEEK_SET)) {
			nvn_log(LOGLEVEL_WARNING, "cannot set position to %" PRIu64 " for '%s': %s", start, filename,
			        nvn_errno_text(errno));
		} else {
			*lastlogsize = start;
			*skip_existing = 0;
			ret = read_log_records(fd, lastlogsize, mtime, large_record, incomplete, encoding, expressions,
			                       expressions_count, pattern, lines_to_analyze, lines_to_send, process_value,
			                       server, port, hostname, key);
		}
	}

	if (0 != nvn_file_close(fd)) {
		nvn_log(LOGLEVEL_WARNING, "cannot close file '%s': %s", filename, nvn_errno_text(errno));
		ret = FAIL;
	}
out:
	nvn_log(LOGLEVEL_DEBUG, "End of %s() filename:'%s' lastlogsize:%" PRIu64 " mtime:%d ret:%s", function,
	        filename, *lastlogsize, NULL != mtime ? *mtime : 0, result_code_name(ret));

	return ret;
}

namespace {

/* Copy-and-truncate rotation leaves the old file's content in a file of another identity
 * and the old identity shrunk: an old file that became nothing continues in a new file
 * that nothing became, when that one holds its content. Reading the copy from its start
 * would send every line again. */
void match_copies(char *matrix, log_file_entry *old_list, int old_count, const log_file_entry *new_list,
                  int new_count)
{
	// Runs after the mapping has been made one-to-one and keeps it so: only rows without a mark
	// are considered, and only columns no old file has claimed.
	for (int i = 0; i < old_count; i++) {
		if (-1 != mapped_new_index(matrix, new_count, i))
			continue;

		for (int j = 0; j < new_count; j++) {
			const log_file_entry &o = old_list[i], &n = new_list[j];
			bool claimed = false;

			for (int k = 0; k < old_count && !claimed; k++)
				claimed = '1' == matrix[k * new_count + j];

			/* A change of time without growth is no copy; is_same_file would wait on it. */
			if (claimed || (o.size == n.size && o.mtime < n.mtime))
				continue;

			// Size, time and leading bytes must still agree, so a copy is accepted only if it is
			// at least as long as the old file and begins with the same content.
			if (1 == is_same_file(&old_list[i], &n, IDENTITY_NONE)) {
				nvn_log(LOGLEVEL_DEBUG, "log file \"%s\" continues in its copy \"%s\"", o.filename, n.filename);
				matrix[i * new_count + j] = '1';
				break;
			}
		}
	}
}

/* Carries the read state of the kept list over to the files they have become; start_idx
 * becomes the file the last pass read last. FAIL when the files cannot be matched yet. */
int carry_over(log_file_entry *old_list, int old_count, log_file_entry *new_list, int new_count,
               int identity_mode, int *seq, int *start_idx, uint64_t *lastlogsize)
{
	char *matrix = static_cast<char *>(NVN_MALLOC(NULL, static_cast<size_t>(old_count) * new_count));
	int max_seq = 0, max_old = -1;

	if (SUCCEED != setup_old2new(matrix, old_list, old_count, new_list, new_count, identity_mode)) {
		free(matrix);
		return FAIL;
	}

	// A single old file and a single new file cannot give an ambiguous mapping.
	if (1 < old_count || 1 < new_count)
		resolve_old2new(matrix, old_count, new_count);

	if (IDENTITY_NONE != identity_mode)
		match_copies(matrix, old_list, old_count, new_list, new_count);

	// Transfers progress and looks for the old file with the highest seq, the one handled last. An
	// old file without a match passes nothing on, and neither does one with no processed bytes and
	// no incomplete record.
	for (int j = 0; j < old_count; j++) {
		const log_file_entry &old_entry = old_list[j];
		int k = mapped_new_index(matrix, new_count, j);

		if (0 != old_entry.processed_size && 0 == old_entry.incomplete && -1 != k) {
			// A file read to its end that has not grown gets a seq, which makes process_logrt skip
			// it. If 1000 of 1000 bytes were read and the file now has 1500, only the position
			// 1000 is carried over; seq stays 0 and reading goes on from there.
			if (old_entry.processed_size == old_entry.size && new_list[k].size == old_entry.size) {
				new_list[k].processed_size = new_list[k].size;
				new_list[k].seq = (*seq)++;
			} else {
				new_list[k].processed_size = old_entry.processed_size;
			}
		} else if (1 == old_entry.incomplete && -1 != k) {
			new_list[k].processed_size = old_entry.processed_size;
			// An incomplete last record is waited for until the file grows. While the size stays
			// the same the flag remains 1 and the file is passed over; growth clears it, and
			// reading resumes at the carried position.
			new_list[k].incomplete = old_entry.size >= new_list[k].size ? 1 : 0;
		}

		if (0 < old_entry.seq && old_entry.seq > max_seq) {
			max_seq = old_entry.seq;
			max_old = j;
		}
	}

	// *lastlogsize belongs to the file read last. If that file has no successor, the position
	// means nothing in any other file, so reading starts at the beginning of the oldest one.
	if (-1 != max_old) {
		*start_idx = mapped_new_index(matrix, new_count, max_old);

		if (-1 == *start_idx) {
			*start_idx = 0;
			*lastlogsize = 0;
		}
	}

	free(matrix);

	return SUCCEED;
}

}  // namespace

// Lists the files, carries the state of the kept list over, frees that list, reads, and stores the
// new list for the next pass. The result is SUCCEED on every path, and failures show only in
// error_count. If listing or matching fails, or no file is found, the kept list stays in place, so
// progress and retry flags survive to the next pass.
int process_logrt(int is_logrt, const char *filename, uint64_t *lastlogsize, int *mtime,
                  unsigned char *skip_existing, int *large_record, int *identity_mode, int *error_count,
                  log_file_entry **logfiles, int *logfiles_num, const char *encoding,
                  const global_expression *expressions, int expressions_count, const char *pattern,
                  int *lines_to_analyze, int *lines_to_send, process_value_func process_value,
                  const char *server, unsigned short port, const char *hostname, const char *key)
{
	const char *function = "process_logrt";
	log_file_entry *list = NULL;
	int capacity = 0, count = 0, seq = 1, start_idx, ret = SUCCEED;
	int now = static_cast<int>(time_now_seconds());

	nvn_log(LOGLEVEL_DEBUG, "In %s() is_logrt:%d filename:'%s' lastlogsize:%" PRIu64 " mtime:%d"
	        " error_count:%d", function, is_logrt, filename, *lastlogsize, *mtime, *error_count);

	// The listing drops files older than *mtime. With *mtime at 1000 and the clock set back to
	// 940, a file written at 950 would be left out, so the limit is lowered to 940.
	if (*mtime > now) {
		nvn_log(LOGLEVEL_WARNING, "System clock has been set back in time. Setting agent mtime %d seconds back.",
		        *mtime - now);
		*mtime = now;
	}

	if (SUCCEED != build_logfile_list(is_logrt, filename, mtime, &list, &capacity, &count, identity_mode)) {
		(*error_count)++;
		goto out;
	}

	/* No file found: nothing changes, and it is no error. */
	if (0 == count)
		goto out;

	/* Without a kept list (a new check, or after an agent restart) the position belongs to
	 * the oldest file listed: the list holds no file older than the server's time, which is
	 * the time of the file read last. */
	start_idx = 1 == *skip_existing ? count - 1 : 0;

	/* With skip_existing, every file but the newest counts as read. */
	for (int i = 0; i < start_idx; i++) {
		// Size reached together with a seq other than 0 is what the reading loop below takes as
		// done.
		list[i].processed_size = list[i].size;
		list[i].seq = seq++;
	}

	if (0 < *logfiles_num && SUCCEED != carry_over(*logfiles, *logfiles_num, list, count, *identity_mode, &seq,
	                                               &start_idx, lastlogsize)) {
		free_logfile_list(&list, &capacity, &count);
		(*error_count)++;
		goto out;
	}

	nvn_log(LOGLEVEL_DEBUG, "process_logrt() old file list:");

	if (0 < *logfiles_num)
		log_logfile_list(*logfiles, *logfiles_num);
	else
		nvn_log(LOGLEVEL_DEBUG, "   file list empty");

	nvn_log(LOGLEVEL_DEBUG, "process_logrt() new file list: (mtime:%d lastlogsize:%" PRIu64 " start_idx:%d)",
	        *mtime, *lastlogsize, start_idx);
	log_logfile_list(list, count);

	{
		// The kept list is stored without its capacity, and freeing needs only a variable to
		// reset. This must come after carry_over and the debug output, which still read the old
		// entries.
		int kept_capacity = *logfiles_num;

		free_logfile_list(logfiles, &kept_capacity, logfiles_num);
	}

	/* The file read last goes first, then every file from the oldest; the first one is
	 * met again in the sweep and read again only if it has grown. */
	for (int n = -1; n < count; n++) {
		int i = -1 == n ? start_idx : n;
		log_file_entry *entry = &list[i];

		// The seq test matters for empty files: processed_size and size are both 0 there, yet the
		// file has not been handled and still has to go through process_log once.
		if (1 == entry->incomplete || (entry->processed_size == entry->size && 0 != entry->seq))
			continue;

		if (i != start_idx || -1 != n)
			*lastlogsize = entry->processed_size;

		// The first read uses the position given by the caller or corrected by carry_over; reads
		// in the sweep use the entry's own. Whatever the result, the position reached and the
		// order are recorded below, so that the next pass knows which file was handled last.
		int rc = process_log(entry->filename, lastlogsize, 0 != is_logrt ? mtime : NULL, skip_existing,
		                     large_record, &entry->incomplete, encoding, expressions, expressions_count, pattern,
		                     lines_to_analyze, lines_to_send, process_value, server, port, hostname, key);

		entry->processed_size = *lastlogsize;
		entry->seq = seq++;

		if (SUCCEED != rc) {
			(*error_count)++;
			break;
		}

		// With either budget used up the remaining files wait for the next pass; their seq and
		// processed_size are already in the list.
		if (0 >= *lines_to_analyze || 0 >= *lines_to_send)
			break;
	}

	*logfiles = list;
	*logfiles_num = count;
out:
	nvn_log(LOGLEVEL_DEBUG, "End of %s():%s error_count:%d", function, result_code_name(ret), *error_count);

	return ret;
}
