/* The platform side of event log monitoring: the system's reader, the event log key of
 * the registry, and the message files that render an event. */
#ifndef NVN_EVENTLOG_OS_H
#define NVN_EVENTLOG_OS_H

#include "norvane_agent/eventlog/eventlog.h"

const eventlog_reader *eventlog_system_reader(void);

/* 0 when the log has its key under the event log key, EVENTLOG_ERROR_FILE_NOT_FOUND when
 * it has none, else the system error code. */
unsigned long eventlog_key_check(const wchar_t *log_name);

/* The "EventMessageFile" and "ParameterMessageFile" lists of a source in UTF-8 (";"
 * between paths), each null when absent. */
void get_message_files(const char *log_name, const char *source, char **event_files, char **parameter_files);

/* The message file at a path (environment variables expanded) as data; null if none. */
void *load_message_file(const char *path);
void free_message_file(void *module);

/* Message message_id of the module in UTF-8, trailing line breaks and blanks removed; null
 * when the module has none. Without inserts (null) the message's own are left as written. */
char *format_event_message(void *module, uint32_t message_id, char *const *inserts, int insert_count);

#endif
