/* One pass of one eventlog[] check: what it decides, opens and looks up once (whether the
 * log is a classic log or a channel, the classic log's handle, the channel's query, each
 * source's message files, each message file and each provider's metadata). The check
 * owns it and hands it to every read; its end releases all of it together, so that the
 * next pass sees logs, sources, files and providers anew. */
#ifndef NVN_EVENTLOG_PASS_H
#define NVN_EVENTLOG_PASS_H

typedef struct eventlog_pass eventlog_pass;

/* The channel reader's part of a pass (eventlog_channel.cpp). */
typedef struct eventlog_channel_pass eventlog_channel_pass;

eventlog_pass *eventlog_pass_begin(void);

/* Releases everything the pass kept; nothing for null. */
void eventlog_pass_end(eventlog_pass *pass);

/* Whether the pass reads log_name as a channel, from one look at its key under the event
 * log key: a classic log has one, a channel has none. FAIL with the system error when the
 * key cannot be looked at for another reason (access denied): the log is classic then, but
 * cannot be opened. A pass reads one log; a call naming another decides anew. */
int eventlog_pass_is_channel(eventlog_pass *pass, const char *log_name, bool *channel, unsigned long *error);

/* The classic log of the pass, opened at its first read and kept until the pass ends or
 * eventlog_pass_close_log; FAIL with the system error code. */
int eventlog_pass_log(eventlog_pass *pass, const char *log_name, void **handle, unsigned long *error);
void eventlog_pass_close_log(eventlog_pass *pass);

/* The slot of the channel reader's part, null until that reader fills it. */
eventlog_channel_pass **eventlog_pass_channel(eventlog_pass *pass);

/* The source's "EventMessageFile" and "ParameterMessageFile" lists, each null when
 * absent. They belong to the pass and hold until its next call of this function. */
void eventlog_pass_message_files(eventlog_pass *pass, const char *log_name, const char *source,
                                 const char **event_files, const char **parameter_files);

/* The message file at the path as loaded by the pass, or null when it does not load. It
 * belongs to the pass and holds until its next call of this function. */
void *eventlog_pass_module(eventlog_pass *pass, const char *path);

#endif
