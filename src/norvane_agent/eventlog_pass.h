/* What one pass of one eventlog[] check looks up once: the log's registry key, each
 * source's registered lists and each message file, loaded while the pass lasts and
 * released at its end, so that files replaced or sources registered again are read anew
 * by the next. */
#ifndef NVN_EVENTLOG_PASS_H
#define NVN_EVENTLOG_PASS_H

#include <wchar.h>

/* Starts a pass on the calling thread; records read until eventlog_pass_end share what
 * was looked up and loaded. Outside a pass every record looks up and loads its own. */
void eventlog_pass_begin(void);

/* Releases everything the thread's pass kept; nothing when no pass was begun. */
void eventlog_pass_end(void);

/* 1 while the calling thread is in a pass. */
int eventlog_pass_active(void);

/* 0 when the log has its key under the event log key, else the system error code. In a
 * pass a log found once is not looked up again. */
unsigned long eventlog_pass_key_check(const wchar_t *log_name);

/* The source's "EventMessageFile" and "ParameterMessageFile" lists, each null when
 * absent. They belong to the pass and hold until its next call of this function. */
void eventlog_pass_message_files(const char *log_name, const char *source, const char **event_files,
                                 const char **parameter_files);

/* The message file at the path as loaded by the pass, or null when it does not load. It
 * belongs to the pass and holds until its next call of this function. */
void *eventlog_pass_module(const char *path);

#endif
