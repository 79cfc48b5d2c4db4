/* Channels of the newer event log: the next event after a kept record ID, fetched in
 * batches from one query per check pass, its message formatted with the metadata of its
 * provider (kept for the pass) or else the classic fallback text. */
#include "norvane_agent/eventlog_channel.h"
#include "norvane_agent/eventlog_channel_os.h"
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

/* What one check's pass keeps between the calls that each return one event. */
struct channel_pass {
	char *decided_name;
	bool decided_channel;

	char *channel;
	uint64_t position;      /* the record ID the query stands after */
	void *query;
	void *events[EVENTLOG_CHANNEL_BATCH];
	uint32_t event_count, next_event;

	publisher publishers[MAX_PUBLISHERS];
	size_t publisher_count;
};

const eventlog_channel_reader *reader_in_use = NULL;

/* A plain pointer: every pass ends with eventlog_channel_pass_end, which frees it. */
NVN_THREAD_LOCAL(channel_pass *) current_pass = NULL;

const eventlog_channel_reader *reader(void)
{
	return NULL != reader_in_use ? reader_in_use : eventlog_channel_system_reader();
}

channel_pass *pass(void)
{
	if (NULL == current_pass)
		current_pass = (channel_pass *)NVN_CALLOC(NULL, 1, sizeof(channel_pass));

	return current_pass;
}

void close_events(channel_pass *p)
{
	for (uint32_t i = p->next_event; i < p->event_count; i++)
		reader()->close(p->events[i]);

	p->event_count = 0;
	p->next_event = 0;
}

void close_query(channel_pass *p)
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

/* The metadata of a provider, opened once per pass; null when it cannot be opened. */
void *provider_metadata(channel_pass *p, const char *provider)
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

/* Opens the query that starts after *lastlogsize, following the classic logs' rules for
 * skipped, cleared and overwritten records. FAIL when the channel cannot be read;
 * SUCCEED without a query when it holds nothing newer. */
int open_query(channel_pass *p, const char *channel, uint64_t *lastlogsize, unsigned char skip_old)
{
	uint64_t oldest, count, start, end;
	unsigned long error;

	close_query(p);

	if (0 != (error = reader()->info(channel, &oldest, &count))) {
		nvn_log(LOGLEVEL_ERROR, "cannot open eventlog '%s': %s", channel, nvn_system_error_text(error));
		return FAIL;
	}

	end = oldest + count;
	start = eventlog_first_to_read(lastlogsize, oldest, end, skip_old);
	nvn_log(LOGLEVEL_DEBUG, "%s() oldest:%" PRIu64 " records:%" PRIu64 " from:%" PRIu64, __func__, oldest, count,
			start);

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
bool next_event(channel_pass *p, eventlog_channel_event *event, void **handle)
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

char *event_message(channel_pass *p, void *handle, const eventlog_channel_event *event)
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

bool eventlog_is_channel(const char *log_name)
{
	channel_pass *p = pass();

	if (NULL == p->decided_name || 0 != strcmp(p->decided_name, log_name)) {
		free(p->decided_name);
		p->decided_name = NVN_STRDUP(NULL, log_name);
		p->decided_channel = 0 != reader()->classic_key(log_name);
	}

	return p->decided_channel;
}

int process_eventlog_channel(const char *channel, uint64_t *lastlogsize, uint32_t *timestamp, char **source,
                             uint16_t *type, char **message, uint32_t *event_id, unsigned char skip_old)
{
	channel_pass *p = pass();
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

void eventlog_channel_pass_end(void)
{
	channel_pass *p = current_pass;

	if (NULL == p)
		return;

	close_query(p);

	for (size_t i = 0; i < p->publisher_count; i++)
		release_publisher(&p->publishers[i]);

	free(p->decided_name);
	free(p);
	current_pass = NULL;
}
