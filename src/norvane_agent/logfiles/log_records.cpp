/* The record reader of log checks: block by block from the position, each terminated
 * record filtered and handed over, an unfinished last record left for the next pass, and
 * a record longer than a block cut to its first block with the rest skipped. */
#include "norvane_agent/logfiles/log_records.h"
#include "norvane_agent/base/running.h"

#include "nvncommon/codepage.h"
#include "nvncommon/error.h"
#include "nvncommon/file.h"

#include <stdio.h>
#include <string.h>

namespace {

void *block_make(void)
{
	return NVN_MALLOC(NULL, LOG_READ_BLOCK + 1);
}

/* The calling thread's block buffer, allocated on its first use and freed as the thread
 * ends: several active-checks threads read logs at once. NULL when the system has no
 * per-thread slot to give. */
char *block_buffer(void)
{
	static nvn_thread_owned buffer = nvn_thread_owned_create(block_make, free);

	return static_cast<char *>(nvn_thread_owned_get(&buffer));
}

struct record_sink {
	uint64_t *lastlogsize;
	int *mtime;
	const char *encoding;
	log_record_target to;
};

/* One pass of the reader over an open file: where records go, the block buffer, the
 * encoding's terminators and the check's record state. */
struct record_reader {
	int fd;
	const record_sink &sink;
	char *buf;
	const char *cr, *lf;
	int width;
	int *large_record;
	int *incomplete;
};

/* What a block leaves the pass to do besides SUCCEED and FAIL: read the next block. */
const int NEXT_BLOCK = 1;

/* While both budgets last and no stop was asked for. A stop ends the pass between two
 * records: the position stays after the last one consumed, and the rest is read by a
 * later pass (of the next run, from the position the server was sent). */
bool pass_goes_on(const record_sink &sink)
{
	return 0 < *sink.to.lines_to_analyze && 0 < *sink.to.lines_to_send && 1 == agent_running;
}

/* Filters one NUL-terminated record and stores it; SUCCEED when it was consumed. */
int hand_over(const record_sink &sink, const char *record, uint64_t end_position)
{
	const log_record_target &to = sink.to;
	int ret = SUCCEED;

	if (SUCCEED == expression_match(to.expressions, to.expressions_count, record, to.pattern, MATCH_CASE_SENSITIVE)) {
		uint64_t position = end_position;

		ret = to.process_value(to.server, to.port, to.hostname, to.key, record, &position, sink.mtime, NULL, NULL,
		                       NULL, NULL, 1);

		if (SUCCEED == ret)
			(*to.lines_to_send)--;
	}

	(*to.lines_to_analyze)--;

	if (SUCCEED == ret)
		*sink.lastlogsize = end_position;

	return ret;
}

/* The record [start, end) NUL-terminated in place at end and, with an encoding, converted. */
int hand_over_span(const record_sink &sink, char *start, char *end, uint64_t end_position)
{
	*end = '\0';

	if ('\0' == *sink.encoding)
		return hand_over(sink, start, end_position);

	char *converted = convert_to_utf8(start, static_cast<size_t>(end - start), sink.encoding);
	int ret = hand_over(sink, converted, end_position);

	free(converted);

	return ret;
}

/* A record the buffer refused ends the pass where it stands: nothing more can be stored
 * until an upload makes room, and records consumed after it would carry the position past
 * it, or past the rest of an older file, and lose it. */
int stop_at_refused(int fd, const record_sink &sink)
{
	*sink.to.lines_to_send = 0;

	return -1 == nvn_file_seek(fd, static_cast<int64_t>(*sink.lastlogsize), SEEK_SET) ? FAIL : SUCCEED;
}

/* A block of nbytes without any terminator: an unfinished last record, or a whole block
 * of a record too large for one, whose first block is handed over and the rest skipped. */
int read_unterminated(const record_reader &r, int nbytes, uint64_t block_offset)
{
	const record_sink &sink = r.sink;

	*r.incomplete = 1;

	/* An unfinished last record waits for its terminator. */
	if (LOG_READ_BLOCK > nbytes) {
		*sink.lastlogsize = block_offset;
		return SUCCEED;
	}

	if (0 != *r.large_record) {
		*sink.lastlogsize = block_offset + LOG_READ_BLOCK;
		return NEXT_BLOCK;
	}

	char *record = r.buf;

	r.buf[LOG_READ_BLOCK] = '\0';

	if ('\0' != *sink.encoding)
		record = convert_to_utf8(r.buf, LOG_READ_BLOCK, sink.encoding);

	nvn_message(LOGLEVEL_WARNING, "Logfile contains a large record: \"%.64s\" (showing only the"
	        " first 64 characters). Only the first 256 kB will be analyzed, the rest will be"
	        " ignored while Norvane agent is running.", record);

	int ret = hand_over(sink, record, block_offset + LOG_READ_BLOCK);

	if (record != r.buf)
		free(record);

	if (SUCCEED != ret)
		return stop_at_refused(r.fd, sink);

	*r.large_record = 1;

	return NEXT_BLOCK;
}

/* The records of a block of nbytes whose first terminator ends at p_end: each one handed
 * over (the tail of a large record only skipped), then the file positioned after the
 * last one consumed. */
int read_terminated(const record_reader &r, int nbytes, uint64_t block_offset, char *p_end, const char *next)
{
	const record_sink &sink = r.sink;
	char *end = r.buf + nbytes;
	char *p_start = r.buf;

	*r.incomplete = 0;

	for (;;) {
		if (!pass_goes_on(sink))
			return SUCCEED;

		uint64_t end_position = block_offset + static_cast<uint64_t>(next - r.buf);

		if (1 == *r.large_record) {
			*sink.lastlogsize = end_position;
			*r.large_record = 0;
		} else if (SUCCEED != hand_over_span(sink, p_start, p_end, end_position)) {
			return stop_at_refused(r.fd, sink);
		}

		p_start = const_cast<char *>(next);

		if (NULL == (p_end = const_cast<char *>(find_line_end(p_start, &next, end, r.cr, r.lf, r.width))))
			break;

		*r.incomplete = 0;
	}

	if (p_start < end)
		*r.incomplete = 1;

	if (-1 == nvn_file_seek(r.fd, static_cast<int64_t>(*sink.lastlogsize), SEEK_SET))
		return FAIL;

	return NEXT_BLOCK;
}

/* Reads the block at the file's position and its records. */
int read_block(const record_reader &r)
{
	int64_t offset = nvn_file_seek(r.fd, 0, SEEK_CUR);
	int nbytes;

	if (-1 == offset || -1 == (nbytes = nvn_file_read(r.fd, r.buf, LOG_READ_BLOCK))) {
		*r.large_record = 0;
		return FAIL;
	}

	if (0 == nbytes)
		return SUCCEED;

	const uint64_t block_offset = static_cast<uint64_t>(offset);
	const char *next;
	char *p_end = const_cast<char *>(find_line_end(r.buf, &next, r.buf + nbytes, r.cr, r.lf, r.width));

	if (NULL == p_end)
		return read_unterminated(r, nbytes, block_offset);

	return read_terminated(r, nbytes, block_offset, p_end, next);
}

}  // namespace

int read_log_records(int fd, uint64_t *lastlogsize, int *mtime, int *large_record, int *incomplete,
                     const char *encoding, const global_expression *expressions, int expressions_count,
                     const char *pattern, int *lines_to_analyze, int *lines_to_send,
                     process_value_func process_value, const char *server, unsigned short port,
                     const char *hostname, const char *key)
{
	const record_sink sink = {lastlogsize, mtime, encoding, {expressions, expressions_count, pattern, lines_to_analyze,
	                          lines_to_send, process_value, server, port, hostname, key}};
	record_reader reader = {fd, sink, block_buffer(), NULL, NULL, 0, large_record, incomplete};

	if (NULL == reader.buf) {
		nvn_message(LOGLEVEL_WARNING, "cannot keep a read buffer for this thread");
		return FAIL;
	}

	encoding_line_breaks(encoding, &reader.cr, &reader.lf, &reader.width);

	while (pass_goes_on(sink)) {
		int ret = read_block(reader);

		if (NEXT_BLOCK != ret)
			return ret;
	}

	return SUCCEED;
}
