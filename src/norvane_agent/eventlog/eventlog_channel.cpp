/* Channels of the newer event log: the next event after a kept record ID, fetched in
 * batches from one query per check pass, its message formatted with the metadata of its
 * provider (opened once in the pass) or else the classic fallback text. */
#include "norvane_agent/eventlog/eventlog_channel.h"
#include "norvane_agent/eventlog/eventlog_channel_os.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"

#include <string.h>

namespace {

/* Providers whose metadata one pass keeps; past that the oldest is released. */
const size_t MAX_PUBLISHERS = 32;

struct publisher {
	char *provider;
	void *handle;   /* null: the metadata could not be opened, and that was said once */
};

}

/* What one check's pass keeps between the calls that each return one event. */
struct eventlog_channel_pass {
	char *channel;
	uint64_t position;      /* the record ID the query stands after */
	void *query;
	void *events[EVENTLOG_CHANNEL_BATCH];
	uint32_t event_count, next_event;

	publisher publishers[MAX_PUBLISHERS];
	size_t publisher_count;
};

namespace {

const eventlog_channel_reader *reader_in_use = NULL;

const eventlog_channel_reader *reader(void)
{
	return NULL != reader_in_use ? reader_in_use : eventlog_channel_system_reader();
}

/* The pass's channel part, made at its first read of a channel. */
eventlog_channel_pass *part_of(eventlog_pass *pass)
{
	eventlog_channel_pass **slot = eventlog_pass_channel(pass);

	if (NULL == *slot)
		*slot = (eventlog_channel_pass *)NVN_CALLOC(NULL, 1, sizeof(eventlog_channel_pass));

	return *slot;
}

void close_events(eventlog_channel_pass *p)
{
	for (uint32_t i = p->next_event; i < p->event_count; i++)
		reader()->close(p->events[i]);

	p->event_count = 0;
	p->next_event = 0;
}

void close_query(eventlog_channel_pass *p)
{
	close_events(p);

	if (NULL != p->query) {
		reader()->close(p->query);
		p->query = NULL;
	}

	NVN_FREE(p->channel);
}

void release_publisher(publisher *entry)
{
	if (NULL != entry->handle)
		reader()->close(entry->handle);

	free(entry->provider);
}

/* Whether the thread has not yet warned of this provider: a busy channel whose provider
 * is gone would otherwise repeat the warning at every pass. Plain arrays, which the
 * thread's end needs not free; the oldest name gives way when they are full. */
bool first_warning(const char *provider)
{
	static NVN_THREAD_LOCAL(char) warned[MAX_PUBLISHERS][128];
	static NVN_THREAD_LOCAL(size_t) warned_count;

	for (size_t i = 0; i < warned_count && i < MAX_PUBLISHERS; i++) {
		if (0 == strcmp(warned[i], provider))
			return false;
	}

	bounded_copy(warned[warned_count++ % MAX_PUBLISHERS], provider, sizeof(warned[0]));

	return true;
}

/* The metadata of a provider, opened once per pass and closed at its end, so that a
 * provider removed or updated since is looked up anew; null when it cannot be opened. */
void *provider_metadata(eventlog_channel_pass *p, const char *provider)
{
	publisher *entry;
	unsigned long error;

	for (size_t i = 0; i < p->publisher_count; i++) {
		if (0 == strcmp(p->publishers[i].provider, provider))
			return p->publishers[i].handle;
	}

	if (MAX_PUBLISHERS == p->publisher_count) {
		release_publisher(&p->publishers[0]);
		memmove(p->publishers, p->publishers + 1, (MAX_PUBLISHERS - 1) * sizeof(publisher));
		p->publisher_count--;
	}

	entry = &p->publishers[p->publisher_count++];
	entry->provider = NVN_STRDUP(NULL, provider);
	entry->handle = NULL;

	if (0 != (error = reader()->open_publisher(provider, &entry->handle))) {
		entry->handle = NULL;
		nvn_log(first_warning(provider) ? LOGLEVEL_WARNING : LOGLEVEL_DEBUG, "cannot open the metadata of event"
				" provider '%s', its events are sent with their data only: %s", provider,
				nvn_system_error_text(error));
	}

	return entry->handle;
}

/* The channel's bounds: the count before the oldest record ID, as a full channel that
 * overwrites its oldest block between the two calls then gives an end past the newest,
 * never one below the kept record that would read as a cleared channel. */
unsigned long read_bounds(const char *channel, uint64_t *oldest, uint64_t *end)
{
	uint64_t count = 0;
	void *log;
	unsigned long error;

	*oldest = 0;

	if (0 != (error = reader()->open_log(channel, &log)))
		return error;

	if (0 == (error = reader()->count(log, &count)))
		error = reader()->oldest(log, oldest);

	reader()->close(log);
	*end = *oldest + count;

	return error;
}

/* Opens the query that starts after *lastlogsize, following the classic logs' rules for
 * skipped, cleared and overwritten records. FAIL when the channel cannot be read;
 * SUCCEED without a query when it holds nothing newer. */
int open_query(eventlog_channel_pass *p, const char *channel, uint64_t *lastlogsize, unsigned char skip_old)
{
	uint64_t oldest, end, start;
	unsigned long error;

	close_query(p);

	if (0 != (error = read_bounds(channel, &oldest, &end)) || (eventlog_looks_cleared(*lastlogsize, end, skip_old) &&
			0 != (error = read_bounds(channel, &oldest, &end)))) {
		nvn_log(LOGLEVEL_ERROR, "cannot open eventlog '%s': %s", channel, nvn_system_error_text(error));
		return FAIL;
	}

	start = eventlog_first_to_read(lastlogsize, oldest, end, skip_old);
	nvn_log(LOGLEVEL_DEBUG, "%s() oldest:%" PRIu64 " end:%" PRIu64 " from:%" PRIu64, __func__, oldest, end, start);

	if (start >= end)
		return SUCCEED;

	if (0 != (error = reader()->query(channel, start, &p->query))) {
		p->query = NULL;
		nvn_log(LOGLEVEL_ERROR, "cannot open eventlog '%s': %s", channel, nvn_system_error_text(error));
		return FAIL;
	}

	p->channel = NVN_STRDUP(NULL, channel);
	p->position = *lastlogsize;

	return SUCCEED;
}

/* The next event of the query taken apart; false at the end of the query. Events that
 * cannot be rendered or read are passed over, as the classic logs' unreadable records. */
bool next_event(eventlog_channel_pass *p, eventlog_channel_event *event, void **handle)
{
	for (;;) {
		unsigned long error;
		char *xml = NULL;

		if (p->next_event == p->event_count) {
			p->event_count = 0;
			p->next_event = 0;

			if (0 != (error = reader()->next(p->query, p->events, EVENTLOG_CHANNEL_BATCH, &p->event_count))) {
				p->event_count = 0;
				if (EVENTLOG_ERROR_NO_MORE_ITEMS != error)
					nvn_log(LOGLEVEL_DEBUG, "%s(): %s", __func__, nvn_system_error_text(error));
				return false;
			}

			if (0 == p->event_count)
				return false;
		}

		*handle = p->events[p->next_event++];

		if (0 != (error = reader()->render(*handle, &xml))) {
			nvn_log(LOGLEVEL_DEBUG, "%s(): cannot render an event: %s", __func__, nvn_system_error_text(error));
		} else if (SUCCEED != eventlog_parse_event_xml(xml, strlen(xml), event)) {
			nvn_log(LOGLEVEL_DEBUG, "%s(): an event's XML is malformed", __func__);
		} else {
			free(xml);
			return true;
		}

		free(xml);
		reader()->close(*handle);
	}
}

char *event_message(eventlog_channel_pass *p, void *handle, const eventlog_channel_event *event)
{
	const char *provider = NULL != event->record.source ? event->record.source : "";
	void *metadata = '\0' != *provider ? provider_metadata(p, provider) : NULL;
	char *message = NULL;
	unsigned long error;

	if (NULL != metadata) {
		if (0 != (error = reader()->format(metadata, handle, &message))) {
			nvn_log(LOGLEVEL_DEBUG, "cannot format the message of event %" PRIu64 " of provider '%s': %s",
					event->record_id, provider, nvn_system_error_text(error));
			NVN_FREE(message);
		} else {
			trim_right(message, "\r\n ");
		}
	}

	return NULL != message ? message : eventlog_fallback_message(&event->record);
}

}

const eventlog_channel_reader *eventlog_use_channel_reader(const eventlog_channel_reader *r)
{
	const eventlog_channel_reader *previous = reader();

	reader_in_use = r;

	return previous;
}

unsigned long eventlog_classic_key(const char *log_name)
{
	return reader()->classic_key(log_name);
}

int process_eventlog_channel(eventlog_pass *pass, const char *channel, uint64_t *lastlogsize, uint32_t *timestamp,
                             char **source, uint16_t *type, char **message, uint32_t *event_id,
                             unsigned char skip_old)
{
	eventlog_channel_pass *p = part_of(pass);
	eventlog_channel_event event;
	void *handle;

	*timestamp = 0;
	*source = NULL;
	*type = 0;
	*message = NULL;
	*event_id = 0;

	/* The pass's query goes on only from where it stands; anything else starts anew. */
	if (NULL == p->query || 0 != strcmp(p->channel, channel) || p->position != *lastlogsize || 1 == skip_old) {
		if (SUCCEED != open_query(p, channel, lastlogsize, skip_old))
			return FAIL;
	}

	if (NULL == p->query || !next_event(p, &event, &handle))
		goto out;

	*message = event_message(p, handle, &event);
	reader()->close(handle);
	*timestamp = event.record.time_generated;
	*type = event.record.event_type;
	*event_id = event.record.event_id;
	*source = NULL != event.record.source ? event.record.source : NVN_STRDUP(NULL, "");
	event.record.source = NULL;
	eventlog_channel_event_free(&event);
	*lastlogsize = p->position = event.record_id;
out:
	nvn_log(LOGLEVEL_DEBUG, "End of %s():%s lastlogsize:%" PRIu64, __func__, result_code_name(SUCCEED),
			*lastlogsize);

	return SUCCEED;
}

void eventlog_channel_pass_free(eventlog_channel_pass *p)
{
	if (NULL == p)
		return;

	close_query(p);

	for (size_t i = 0; i < p->publisher_count; i++)
		release_publisher(&p->publishers[i]);

	free(p);
}
