/* Line ends, the one-line reader of the file items and the record reader of log checks. */
#include "nvncommon/file.h"

#include "nvncommon/codepage.h"
#include "nvncommon/thread_slot.h"
#include "nvncommon/error.h"

#include <stdio.h>
#include <string.h>

namespace {

/* The calling thread's block buffer, allocated on its first use and freed as the thread
 * ends: several active-checks threads read logs at once. NULL when the system has no
 * per-thread slot to give. */
char *block_buffer(void)
{
	static nvn_thread_slot *slot = nvn_thread_slot_create(free);
	char *buffer;

	if (NULL == slot)
		return NULL;

	if (NULL == (buffer = static_cast<char *>(nvn_thread_slot_get(slot)))) {
		buffer = static_cast<char *>(NVN_MALLOC(NULL, LOG_READ_BLOCK + 1));

		if (SUCCEED != nvn_thread_slot_set(slot, buffer)) {
			free(buffer);
			return NULL;
		}
	}

	return buffer;
}

struct record_sink {
	uint64_t *lastlogsize;
	int *mtime;
	const char *encoding;
	const global_expression *expressions;
	int expressions_count;
	const char *pattern;
	int *lines_to_analyze;
	int *lines_to_send;
	process_value_func process_value;
	const char *server;
	unsigned short port;
	const char *hostname;
	const char *key;
};

/* Filters one NUL-terminated record and stores it; SUCCEED when it was consumed. */
int hand_over(const record_sink &sink, const char *record, uint64_t end_position)
{
	int ret = SUCCEED;

	if (SUCCEED == expression_match(sink.expressions, sink.expressions_count, record, sink.pattern,
	                                MATCH_CASE_SENSITIVE)) {
		uint64_t position = end_position;

		ret = sink.process_value(sink.server, sink.port, sink.hostname, sink.key, record, &position,
		                         sink.mtime, NULL, NULL, NULL, NULL, 1);

		if (SUCCEED == ret)
			(*sink.lines_to_send)--;
	}

	(*sink.lines_to_analyze)--;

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
	*sink.lines_to_send = 0;

	return -1 == nvn_file_seek(fd, static_cast<int64_t>(*sink.lastlogsize), SEEK_SET) ? FAIL : SUCCEED;
}

}  // namespace

const char *find_line_end(const char *start, const char **next, const char *end, const char *cr,
                          const char *lf, int char_width)
{
	if (1 == char_width) {
		for (const char *p = start; p < end; p++) {
			if ('\n' == *p) {
				*next = p + 1;
				return p;
			}

			if ('\r' == *p) {
				*next = p + 1 < end && '\n' == p[1] ? p + 2 : p + 1;
				return p;
			}
		}

		return NULL;
	}

	size_t width = static_cast<size_t>(char_width);

	for (const char *p = start; width <= static_cast<size_t>(end - p); p += width) {
		if (0 == memcmp(p, lf, width)) {
			*next = p + width;
			return p;
		}

		if (0 == memcmp(p, cr, width)) {
			const char *after = p + width;

			*next = width <= static_cast<size_t>(end - after) && 0 == memcmp(after, lf, width) ?
			        after + width : after;
			return p;
		}
	}

	return NULL;
}

int nvn_read_line(int fd, char *buf, int count, const char *encoding)
{
	int64_t position = nvn_file_seek(fd, 0, SEEK_CUR);
	const char *cr, *lf;
	int width, nbytes, length = -1;

	if (-1 == position)
		return -1;

	if (0 >= (nbytes = nvn_file_read(fd, buf, static_cast<unsigned>(count))))
		return nbytes;

	encoding_line_breaks(encoding, &cr, &lf, &width);

	for (int i = 0; i + width <= nbytes; i += width) {
		if (0 == memcmp(buf + i, lf, width)) {
			length = i + width;
			break;
		}

		if (0 == memcmp(buf + i, cr, width)) {
			length = i + width;

			if (i + 2 * width <= nbytes && 0 == memcmp(buf + i + width, lf, width))
				length += width;
			break;
		}
	}

	/* No terminator: a whole number of units, so a long line comes back in pieces. */
	if (-1 == length)
		length = nbytes - nbytes % width;

	if (-1 == nvn_file_seek(fd, position + length, SEEK_SET))
		return -1;

	return length;
}

int read_log_records(int fd, uint64_t *lastlogsize, int *mtime, int *large_record, int *incomplete,
                     const char *encoding, const global_expression *expressions, int expressions_count,
                     const char *pattern, int *lines_to_analyze, int *lines_to_send,
                     process_value_func process_value, const char *server, unsigned short port,
                     const char *hostname, const char *key)
{
	const record_sink sink = {lastlogsize, mtime, encoding, expressions, expressions_count, pattern,
	                          lines_to_analyze, lines_to_send, process_value, server, port, hostname, key};
	char *buf = block_buffer();
	const char *cr, *lf;
	int width;

	if (NULL == buf) {
		nvn_message(LOGLEVEL_WARNING, "cannot keep a read buffer for this thread");
		return FAIL;
	}

	encoding_line_breaks(encoding, &cr, &lf, &width);

	while (0 < *lines_to_analyze && 0 < *lines_to_send) {
		int64_t offset = nvn_file_seek(fd, 0, SEEK_CUR);
		int nbytes;

		if (-1 == offset || -1 == (nbytes = nvn_file_read(fd, buf, LOG_READ_BLOCK))) {
			*large_record = 0;
			return FAIL;
		}

		if (0 == nbytes)
			return SUCCEED;

		const uint64_t block_offset = static_cast<uint64_t>(offset);
		char *end = buf + nbytes;
		const char *next;
		char *p_end = const_cast<char *>(find_line_end(buf, &next, end, cr, lf, width));

		if (NULL == p_end) {
			*incomplete = 1;

			/* An unfinished last record waits for its terminator. */
			if (LOG_READ_BLOCK > nbytes) {
				*lastlogsize = block_offset;
				return SUCCEED;
			}

			if (0 == *large_record) {
				char *record = buf;

				buf[LOG_READ_BLOCK] = '\0';

				if ('\0' != *encoding)
					record = convert_to_utf8(buf, LOG_READ_BLOCK, encoding);

				nvn_message(LOGLEVEL_WARNING, "Logfile contains a large record: \"%.64s\" (showing only the"
				        " first 64 characters). Only the first 256 kB will be analyzed, the rest will be"
				        " ignored while Norvane agent is running.", record);

				int ret = hand_over(sink, record, block_offset + LOG_READ_BLOCK);

				if (record != buf)
					free(record);

				if (SUCCEED != ret)
					return stop_at_refused(fd, sink);

				*large_record = 1;
			} else {
				*lastlogsize = block_offset + LOG_READ_BLOCK;
			}

			continue;
		}

		*incomplete = 0;

		char *p_start = buf;

		for (;;) {
			if (0 >= *lines_to_analyze || 0 >= *lines_to_send)
				return SUCCEED;

			uint64_t end_position = block_offset + static_cast<uint64_t>(next - buf);

			if (1 == *large_record) {
				*lastlogsize = end_position;
				*large_record = 0;
			} else if (SUCCEED != hand_over_span(sink, p_start, p_end, end_position)) {
				return stop_at_refused(fd, sink);
			}

			p_start = const_cast<char *>(next);

			if (NULL == (p_end = const_cast<char *>(find_line_end(p_start, &next, end, cr, lf, width))))
				break;

			*incomplete = 0;
		}

		if (p_start < end)
			*incomplete = 1;

		if (-1 == nvn_file_seek(fd, static_cast<int64_t>(*lastlogsize), SEEK_SET))
			return FAIL;
	}

	return SUCCEED;
}
