/* Recognising log files again: the digest of a file's start and its identity on the
 * volume, whether a file of the last pass is one of this pass, and the one-to-one mapping
 * of the old list to the new one that carries the read positions across rotation. */
#include "norvane_agent/logfiles/logfiles.h"

#include "nvnlog/log.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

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

	while (have < length && 0 < (n = nvn_file_read(fd, buffer + have, static_cast<unsigned>(length - have))))
		have += n;

	if (have < length) {
		nvn_log(LOGLEVEL_WARNING, "cannot read %u bytes from file \"%s\": %s", static_cast<unsigned>(length),
		        filename, nvn_errno_text(-1 == n ? errno : 0));
		return FAIL;
	}

	return nvn_md5_buffer(buffer, static_cast<size_t>(length), digest);
}

int recognise_logfiles(log_file_entry *list, int count, int identity_mode)
{
	int ret = SUCCEED;

	for (int i = 0; i < count; i++) {
		log_file_entry *entry = &list[i];
		int fd = nvn_open_shared(entry->filename);

		if (-1 == fd) {
			nvn_log(LOGLEVEL_WARNING, "cannot open \"%s\"': %s", entry->filename, nvn_errno_text(errno));
			return FAIL;
		}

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

int is_same_file(log_file_entry *old_entry, const log_file_entry *new_entry, int identity_mode)
{
	if (IDENTITY_NTFS == identity_mode || IDENTITY_REFS == identity_mode) {
		if (old_entry->ino_lo != new_entry->ino_lo || old_entry->dev != new_entry->dev)
			return 0;

		if (IDENTITY_REFS == identity_mode && old_entry->ino_hi != new_entry->ino_hi)
			return 0;
	}

	if (old_entry->mtime > new_entry->mtime)
		return 0;

	/* A file that shrank is a new file. */
	if (old_entry->size > new_entry->size)
		return 0;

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

	if (-1 == old_entry->md5size || -1 == new_entry->md5size || old_entry->md5size > new_entry->md5size)
		return 0;

	if (old_entry->md5size == new_entry->md5size)
		return 0 == memcmp(old_entry->md5buf, new_entry->md5buf, NVN_MD5_SIZE) ? 1 : 0;

	if (0 == old_entry->md5size)
		return 1;

	/* The new file is longer than the old digest covered: digest as many of its bytes. */
	unsigned char digest[NVN_MD5_SIZE];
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

int mapped_new_index(const char *matrix, int new_count, int old_index)
{
	for (int j = 0; j < new_count; j++) {
		if ('1' == matrix[old_index * new_count + j])
			return j;
	}

	return -1;
}

namespace {

/* Copy-and-truncate rotation leaves the old file's content in a file of another identity
 * and the old identity shrunk: an old file that became nothing continues in a new file
 * that nothing became, when that one holds its content. Reading the copy from its start
 * would send every line again. */
void match_copies(char *matrix, log_file_entry *old_list, int old_count, const log_file_entry *new_list,
                  int new_count)
{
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

			if (1 == is_same_file(&old_list[i], &n, IDENTITY_NONE)) {
				nvn_log(LOGLEVEL_DEBUG, "log file \"%s\" continues in its copy \"%s\"", o.filename, n.filename);
				matrix[i * new_count + j] = '1';
				break;
			}
		}
	}
}

}  // namespace

int carry_over_logfiles(log_file_entry *old_list, int old_count, log_file_entry *new_list, int new_count,
                        int identity_mode, int *seq, int *start_idx, uint64_t *lastlogsize)
{
	char *matrix = static_cast<char *>(NVN_MALLOC(NULL, static_cast<size_t>(old_count) * new_count));
	int max_seq = 0, max_old = -1;

	if (SUCCEED != setup_old2new(matrix, old_list, old_count, new_list, new_count, identity_mode)) {
		free(matrix);
		return FAIL;
	}

	if (1 < old_count || 1 < new_count)
		resolve_old2new(matrix, old_count, new_count);

	if (IDENTITY_NONE != identity_mode)
		match_copies(matrix, old_list, old_count, new_list, new_count);

	for (int j = 0; j < old_count; j++) {
		const log_file_entry &old_entry = old_list[j];
		int k = mapped_new_index(matrix, new_count, j);

		if (0 != old_entry.processed_size && 0 == old_entry.incomplete && -1 != k) {
			if (old_entry.processed_size == old_entry.size && new_list[k].size == old_entry.size) {
				new_list[k].processed_size = new_list[k].size;
				new_list[k].seq = (*seq)++;
			} else {
				new_list[k].processed_size = old_entry.processed_size;
			}
		} else if (1 == old_entry.incomplete && -1 != k) {
			new_list[k].processed_size = old_entry.processed_size;
			new_list[k].incomplete = old_entry.size >= new_list[k].size ? 1 : 0;
		}

		if (0 < old_entry.seq && old_entry.seq > max_seq) {
			max_seq = old_entry.seq;
			max_old = j;
		}
	}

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
