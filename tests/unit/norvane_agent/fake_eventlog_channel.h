/* A fake event log channel for the tests and the benchmark: events as the XML the system
 * renders and the messages their providers format, served through the channel reader
 * seam with the system's rules (a query from a record ID on, fetched in batches). */
#ifndef NVN_TEST_FAKE_EVENTLOG_CHANNEL_H
#define NVN_TEST_FAKE_EVENTLOG_CHANNEL_H

#include "norvane_agent/eventlog/eventlog_channel.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace fake_channel {

const unsigned long ERROR_NOT_FOUND = 2;
const unsigned long ERROR_ACCESS_DENIED = 5;
const unsigned long ERROR_PUBLISHER_NOT_FOUND = 15002;
const unsigned long ERROR_MESSAGE_NOT_FOUND = 15027;

struct event {
	uint64_t record_id = 0;
	std::string provider = "Microsoft-Windows-PowerShell";
	unsigned event_id = 4104;
	unsigned level = 4;
	uint64_t keywords = 0;
	std::string time = "2023-11-14T22:13:20.1234567Z";
	std::vector<std::string> data;
	/* The text the provider's metadata formats; empty: it has none for the event. */
	std::string message = "Creating Scriptblock text.";
	/* Used as the whole rendered XML when not empty. */
	std::string xml;
};

inline std::string escape(const std::string &text)
{
	std::string out;

	for (char c : text) {
		switch (c) {
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		case '&': out += "&amp;"; break;
		case '\'': out += "&apos;"; break;
		default: out += c;
		}
	}

	return out;
}

/* The event as the system renders it. */
inline std::string render(const event &e)
{
	char keywords[32];

	if (!e.xml.empty())
		return e.xml;

	snprintf(keywords, sizeof(keywords), "0x%llx", (unsigned long long)e.keywords);

	std::string x = "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"
			"<Provider Name='" + escape(e.provider) + "' Guid='{a0c1853b-5c40-4b15-8766-3cf1c58f985a}'/>"
			"<EventID>" + std::to_string(e.event_id) + "</EventID><Version>1</Version>"
			"<Level>" + std::to_string(e.level) + "</Level><Task>2</Task><Opcode>15</Opcode>"
			"<Keywords>" + keywords + "</Keywords><TimeCreated SystemTime='" + e.time + "'/>"
			"<EventRecordID>" + std::to_string(e.record_id) + "</EventRecordID><Correlation/>"
			"<Execution ProcessID='4' ThreadID='8'/><Channel>Test/Operational</Channel>"
			"<Computer>TESTHOST</Computer><Security UserID='S-1-5-18'/></System><EventData>";

	for (size_t i = 0; i < e.data.size(); i++)
		x += "<Data Name='p" + std::to_string(i + 1) + "'>" + escape(e.data[i]) + "</Data>";

	return x + "</EventData></Event>";
}

/* A channel whose events tests change between calls; record IDs run on from oldest. */
struct channel {
	uint64_t oldest = 1;
	std::vector<event> events;
	std::set<std::string> classic_logs = {"Application", "System", "Security"};
	/* Names whose key cannot be looked at, with the error. */
	std::map<std::string, unsigned long> key_errors;
	std::set<std::string> providers = {"Microsoft-Windows-PowerShell"};
	unsigned long log_error = 0, query_error = 0;
	std::set<uint64_t> unrenderable;
	/* A busy full channel: the oldest events dropped between the two calls of every
	 * reading of its count and oldest record ID, whichever comes first. */
	size_t dropped_between_calls = 0;
	/* A count read while a block is overwritten: the first reading is this much short. */
	uint64_t first_count_short = 0;
	int key_checks = 0, log_opens = 0, count_reads = 0, bound_calls = 0, queries = 0, nexts = 0;
	int publisher_opens = 0, handles = 0;
	std::vector<uint64_t> query_starts;

	void fill(uint64_t first, uint64_t last, const event &e = event())
	{
		oldest = first;
		events.clear();
		for (uint64_t n = first; n <= last; n++)
			append(e);
	}

	void append(event e)
	{
		e.record_id = oldest + events.size();
		events.push_back(e);
	}

	/* After the first call of a reading of the bounds, the channel overwrites its oldest. */
	void bound_called()
	{
		size_t n = dropped_between_calls < events.size() ? dropped_between_calls : events.size();

		if (0 == bound_calls++ % 2) {
			events.erase(events.begin(), events.begin() + (long)n);
			oldest += n;
		}
	}
};

inline channel *&current()
{
	static channel *c = nullptr;
	return c;
}

/* Handles are small records of their kind; every one given out is counted until closed. */
struct handle {
	enum { LOG, QUERY, EVENT, PUBLISHER } kind;
	size_t index;
	std::string provider;
};

inline handle *give(handle h)
{
	current()->handles++;
	return new handle(h);
}

inline unsigned long fake_classic_key(const char *log_name)
{
	channel *c = current();

	c->key_checks++;
	if (c->key_errors.count(log_name))
		return c->key_errors[log_name];

	return c->classic_logs.count(log_name) ? 0 : ERROR_NOT_FOUND;
}

inline unsigned long fake_open_log(const char *, void **log)
{
	channel *c = current();

	c->log_opens++;
	if (0 != c->log_error)
		return c->log_error;

	*log = give({handle::LOG, 0, ""});

	return 0;
}

inline unsigned long fake_count(void *, uint64_t *count)
{
	channel *c = current();

	*count = c->events.size();
	if (0 == c->count_reads++)
		*count -= c->first_count_short;
	c->bound_called();

	return 0;
}

inline unsigned long fake_oldest(void *, uint64_t *oldest)
{
	channel *c = current();

	*oldest = c->events.empty() ? 0 : c->oldest;
	c->bound_called();

	return 0;
}

inline unsigned long fake_query(const char *, uint64_t first, void **query)
{
	channel *c = current();
	size_t i = 0;

	c->queries++;
	c->query_starts.push_back(first);
	if (0 != c->query_error)
		return c->query_error;

	while (i < c->events.size() && c->events[i].record_id < first)
		i++;

	*query = give({handle::QUERY, i, ""});

	return 0;
}

inline unsigned long fake_next(void *query, void **events, uint32_t size, uint32_t *returned)
{
	channel *c = current();
	handle *q = static_cast<handle *>(query);

	c->nexts++;
	*returned = 0;

	if (q->index >= c->events.size())
		return EVENTLOG_ERROR_NO_MORE_ITEMS;

	for (; *returned < size && q->index < c->events.size(); q->index++)
		events[(*returned)++] = give({handle::EVENT, q->index, ""});

	return 0;
}

inline unsigned long fake_render(void *event, char **xml)
{
	const fake_channel::event &e = current()->events[static_cast<handle *>(event)->index];

	if (current()->unrenderable.count(e.record_id))
		return 13;

	*xml = strdup(render(e).c_str());

	return 0;
}

inline unsigned long fake_open_publisher(const char *provider, void **publisher)
{
	current()->publisher_opens++;

	if (0 == current()->providers.count(provider))
		return ERROR_PUBLISHER_NOT_FOUND;

	*publisher = give({handle::PUBLISHER, 0, provider});

	return 0;
}

inline unsigned long fake_format(void *publisher, void *event, char **message)
{
	const fake_channel::event &e = current()->events[static_cast<handle *>(event)->index];

	if (e.message.empty() || static_cast<handle *>(publisher)->provider != e.provider)
		return ERROR_MESSAGE_NOT_FOUND;

	/* The system's text ends in a line break that the reader trims. */
	*message = strdup((e.message + "\r\n").c_str());

	return 0;
}

inline void fake_close(void *h)
{
	current()->handles--;
	delete static_cast<handle *>(h);
}

const eventlog_channel_reader reader = {fake_classic_key, fake_open_log, fake_count, fake_oldest, fake_query,
                                        fake_next, fake_render, fake_open_publisher, fake_format, fake_close};

/* Puts the channel in place of the system's reader while it lives. */
struct use_channel {
	explicit use_channel(channel &c)
	{
		current() = &c;
		eventlog_use_channel_reader(&reader);
	}

	~use_channel()
	{
		eventlog_use_channel_reader(nullptr);
		current() = nullptr;
	}
};

}

#endif
