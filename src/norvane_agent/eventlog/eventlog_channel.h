/* Channels of the newer event log (such as "Microsoft-Windows-PowerShell/Operational"):
 * the reading calls, an event taken apart from its rendered XML, and the next event after
 * a kept record ID, with the same rules of position as the classic logs. */
#ifndef NVN_EVENTLOG_CHANNEL_H
#define NVN_EVENTLOG_CHANNEL_H

#include "norvane_agent/eventlog/eventlog.h"
#include "norvane_agent/eventlog/eventlog_pass.h"

/* The system error codes the logic acts on (the Windows values on every platform). */
#define EVENTLOG_ERROR_NO_MORE_ITEMS 259
#define EVENTLOG_ERROR_CHANNEL_NOT_FOUND 15007

/* Keywords bits that mark the results of an audit. */
#define EVENTLOG_KEYWORD_AUDIT_FAILURE 0x0010000000000000ULL
#define EVENTLOG_KEYWORD_AUDIT_SUCCESS 0x0020000000000000ULL

/* Events fetched from a query at once. */
#define EVENTLOG_CHANNEL_BATCH 32

/* The calls that read a channel. Names and texts are UTF-8; each call returns 0 or the
 * system error code. Every handle given out is released with close. */
typedef struct {
	/* 0 when the name has its key under the event log key (a classic log),
	 * EVENTLOG_ERROR_FILE_NOT_FOUND when it has none. */
	unsigned long (*classic_key)(const char *log_name);
	/* The channel's log, whose record count and oldest record ID are read in two calls. */
	unsigned long (*open_log)(const char *channel, void **log);
	unsigned long (*count)(void *log, uint64_t *record_count);
	/* 0 for a channel that holds no record. */
	unsigned long (*oldest)(void *log, uint64_t *oldest_record);
	/* A forward query of the channel's events from first_record on. */
	unsigned long (*query)(const char *channel, uint64_t first_record, void **query);
	/* Up to size events of the query; EVENTLOG_ERROR_NO_MORE_ITEMS after the last. */
	unsigned long (*next)(void *query, void **events, uint32_t size, uint32_t *returned);
	/* The event as XML, a heap text. */
	unsigned long (*render)(void *event, char **xml);
	unsigned long (*open_publisher)(const char *provider, void **publisher);
	/* The event's message from its provider's metadata, a heap text. */
	unsigned long (*format)(void *publisher, void *event, char **message);
	void (*close)(void *handle);
} eventlog_channel_reader;

/* Puts a reader in the system's place (null: the system's again); returns the one before. */
const eventlog_channel_reader *eventlog_use_channel_reader(const eventlog_channel_reader *reader);

/* One event taken apart: the classic record's fields (source = the provider, type from
 * the level and keywords, the event data as inserts) and the channel's own. */
typedef struct {
	eventlog_record record;
	uint64_t record_id;
	unsigned level;
	uint64_t keywords;
} eventlog_channel_event;

/* Takes the XML of one event apart without reading past size. FAIL when it is not well
 * formed as far as read or has no record ID; data past the hundredth is left out. */
int eventlog_parse_event_xml(const char *xml, size_t size, eventlog_channel_event *event);
void eventlog_channel_event_free(eventlog_channel_event *event);

/* The classic event type of a level and keywords: the audit results first, then 1 and 2
 * are errors, 3 a warning, the rest information. */
uint16_t eventlog_channel_type(unsigned level, uint64_t keywords);

/* The reader's answer whether a name has a classic log's key (classic_key). */
unsigned long eventlog_classic_key(const char *log_name);

/* process_eventlog for a channel, in a pass: the same outputs, *lastlogsize a record ID. */
int process_eventlog_channel(eventlog_pass *pass, const char *channel, uint64_t *lastlogsize, uint32_t *timestamp,
                             char **source, uint16_t *type, char **message, uint32_t *event_id,
                             unsigned char skip_old);

/* Releases the channel part of a pass: its query, the events fetched and not yet read, and
 * the providers' metadata; nothing for null. */
void eventlog_channel_pass_free(eventlog_channel_pass *part);

#endif
