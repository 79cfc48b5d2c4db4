/* The platform side of the log: files by UTF-8 path, local time and the event log. */
#ifndef NVN_LOG_OS_H
#define NVN_LOG_OS_H

#include "nvncommon/common.h"

#include <stdio.h>

typedef struct {
	int year, month, day, hour, minute, second;
	long milliseconds;
} log_time;

/* The wall clock in local time, to the millisecond. */
void log_local_time(log_time *t);

/* These take UTF-8 paths and allocate nothing, since the out-of-memory path logs too. */
FILE *log_file_open(const char *path, const char *mode);
int log_file_size(const char *path, uint64_t *size);
int log_file_remove(const char *path);
/* FAIL with errno set when the file cannot be renamed. */
int log_file_rename(const char *from, const char *to);
/* One text for the file a path names, the same for every spelling of that path the
 * system accepts (relative, with "." and "..", short names, letter case, the long-path
 * prefix on Windows), so that processes writing one file under different spellings
 * name one lock. When the path cannot be resolved, the path as written. */
void log_file_identity(const char *path, char *identity, size_t size);

/* The event source of the agent's event source name; null when it cannot be registered. */
void *log_event_source_open(void);
void log_event_report(void *source, int level, const char *message);
void log_event_source_close(void *source);

#endif
