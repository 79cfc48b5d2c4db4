/* The record reader of log checks: the records of an open file from a position, filtered
 * and handed over as values within the pass's budgets, and the hand-over through which
 * the log readers store what they read. */
#ifndef NVN_LOG_RECORDS_H
#define NVN_LOG_RECORDS_H

#include "nvncommon/common.h"
#include "nvncommon/expression.h"

/* Read block of the record reader; its buffer holds one byte more for a NUL. */
#define LOG_READ_BLOCK 262144

/* The value hand-over of log readers: server, port, host, key, value, lastlogsize, mtime,
 * timestamp, source, severity, event id, persistent. SUCCEED when the value was stored. */
typedef int (*process_value_func)(const char *server, unsigned short port, const char *host,
		const char *key, const char *value, uint64_t *lastlogsize, int *mtime, uint32_t *timestamp,
		const char *source, unsigned short *severity, uint32_t *eventid, unsigned char persistent);

/* Where the records of a pass go: the filter, the two budgets, and the hand-over with the
 * server and the check the values are stored for. */
struct log_record_target {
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

/* Reads records from fd, positioned at *lastlogsize, and hands those that pass pattern to
 * process_value as persistent values, within the two budgets. */
int read_log_records(int fd, uint64_t *lastlogsize, int *mtime, int *large_record, int *incomplete,
                     const char *encoding, const global_expression *expressions, int expressions_count,
                     const char *pattern, int *lines_to_analyze, int *lines_to_send,
                     process_value_func process_value, const char *server, unsigned short port,
                     const char *hostname, const char *key);

#endif
