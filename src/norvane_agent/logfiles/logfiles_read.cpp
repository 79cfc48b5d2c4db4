/* The reading passes of log[] and logrt[] checks: one file read from its position, and
 * the pass over a check's files that carries the positions of the last pass over to this
 * one and reads the file read last first, then every file from the oldest. */
#include "norvane_agent/logfiles/logfiles.h"
#include "norvane_agent/base/running.h"

#include "nvncommon/clock.h"
#include "nvnlog/log.h"

#include <errno.h>
#include <stdio.h>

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

/* A clock set back leaves the check's time in the future, where no file would be new. */
void lower_mtime_to_now(int *mtime)
{
	int now = static_cast<int>(time_now_seconds());

	if (*mtime > now) {
		nvn_log(LOGLEVEL_WARNING, "System clock has been set back in time. Setting agent mtime %d seconds back.",
		        *mtime - now);
		*mtime = now;
	}
}

void log_file_lists(const log_file_entry *kept, int kept_count, const log_file_entry *list, int count,
                    int mtime, uint64_t lastlogsize, int start_idx)
{
	nvn_log(LOGLEVEL_DEBUG, "process_logrt() old file list:");

	if (0 < kept_count)
		log_logfile_list(kept, kept_count);
	else
		nvn_log(LOGLEVEL_DEBUG, "   file list empty");

	nvn_log(LOGLEVEL_DEBUG, "process_logrt() new file list: (mtime:%d lastlogsize:%" PRIu64 " start_idx:%d)",
	        mtime, lastlogsize, start_idx);
	log_logfile_list(list, count);
}

/* What every file of a pass is read with. */
struct log_pass {
	int is_logrt;
	uint64_t *lastlogsize;
	int *mtime;
	unsigned char *skip_existing;
	int *large_record;
	int *error_count;
	const char *encoding;
	log_record_target to;
};

/* The file read last goes first, then every file from the oldest; the first one is met
 * again in the sweep and read again only if it has grown. */
void read_listed_files(const log_pass &p, log_file_entry *list, int count, int start_idx, int *seq)
{
	for (int n = -1; n < count; n++) {
		int i = -1 == n ? start_idx : n;
		log_file_entry *entry = &list[i];

		if (1 == entry->incomplete || (entry->processed_size == entry->size && 0 != entry->seq))
			continue;

		if (i != start_idx || -1 != n)
			*p.lastlogsize = entry->processed_size;

		int rc = process_log(entry->filename, p.lastlogsize, 0 != p.is_logrt ? p.mtime : NULL, p.skip_existing,
		                     p.large_record, &entry->incomplete, p.encoding, p.to.expressions,
		                     p.to.expressions_count, p.to.pattern, p.to.lines_to_analyze, p.to.lines_to_send,
		                     p.to.process_value, p.to.server, p.to.port, p.to.hostname, p.to.key);

		entry->processed_size = *p.lastlogsize;
		entry->seq = (*seq)++;

		if (SUCCEED != rc) {
			(*p.error_count)++;
			break;
		}

		/* A stop ends the pass as a spent budget does: the files after this one are not
		 * touched, so that the check's position and mtime stay this file's. */
		if (0 >= *p.to.lines_to_analyze || 0 >= *p.to.lines_to_send || 1 != agent_running)
			break;
	}
}

}  // namespace

int process_logrt(int is_logrt, const char *filename, uint64_t *lastlogsize, int *mtime,
                  unsigned char *skip_existing, int *large_record, int *identity_mode, int *error_count,
                  log_file_entry **logfiles, int *logfiles_num, const char *encoding,
                  const global_expression *expressions, int expressions_count, const char *pattern,
                  int *lines_to_analyze, int *lines_to_send, process_value_func process_value,
                  const char *server, unsigned short port, const char *hostname, const char *key)
{
	const char *function = "process_logrt";
	const log_pass pass = {is_logrt, lastlogsize, mtime, skip_existing, large_record, error_count, encoding,
	                       {expressions, expressions_count, pattern, lines_to_analyze, lines_to_send,
	                        process_value, server, port, hostname, key}};
	log_file_entry *list = NULL;
	int capacity = 0, count = 0, seq = 1, start_idx, ret = SUCCEED;

	nvn_log(LOGLEVEL_DEBUG, "In %s() is_logrt:%d filename:'%s' lastlogsize:%" PRIu64 " mtime:%d"
	        " error_count:%d", function, is_logrt, filename, *lastlogsize, *mtime, *error_count);

	lower_mtime_to_now(mtime);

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
		list[i].processed_size = list[i].size;
		list[i].seq = seq++;
	}

	if (0 < *logfiles_num && SUCCEED != carry_over_logfiles(*logfiles, *logfiles_num, list, count,
	                                                        *identity_mode, &seq, &start_idx, lastlogsize)) {
		free_logfile_list(&list, &capacity, &count);
		(*error_count)++;
		goto out;
	}

	log_file_lists(*logfiles, *logfiles_num, list, count, *mtime, *lastlogsize, start_idx);

	{
		int kept_capacity = *logfiles_num;

		free_logfile_list(logfiles, &kept_capacity, logfiles_num);
	}

	read_listed_files(pass, list, count, start_idx, &seq);

	*logfiles = list;
	*logfiles_num = count;
out:
	nvn_log(LOGLEVEL_DEBUG, "End of %s():%s error_count:%d", function, result_code_name(ret), *error_count);

	return ret;
}
