/* A fake event log for the tests and the benchmark: records built byte by byte in the
 * platform's record layout, served through the reader seam with the system's read rules. */
#ifndef NVN_TEST_FAKE_EVENTLOG_H
#define NVN_TEST_FAKE_EVENTLOG_H

#include "norvane_agent/eventlog/eventlog.h"
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace fake_eventlog {

const unsigned long ERROR_NOT_FOUND = 2;
const unsigned long ERROR_BAD_PARAMETER = 87;
const unsigned long ERROR_LOG_CHANGED = 1503;

struct event {
	uint32_t event_id = 1000;
	uint16_t type = 4;
	uint32_t time = 1700000000;
	std::u16string source = u"MyApp";
	std::vector<std::u16string> strings;
	std::vector<unsigned char> sid;
};

inline void put32(std::vector<unsigned char> &b, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b[at + i] = (unsigned char)(v >> (8 * i));
}

inline void put16(std::vector<unsigned char> &b, size_t at, uint16_t v)
{
	b[at] = (unsigned char)v;
	b[at + 1] = (unsigned char)(v >> 8);
}

inline void append_text(std::vector<unsigned char> &b, const std::u16string &text)
{
	for (char16_t c : text) {
		b.push_back((unsigned char)c);
		b.push_back((unsigned char)(c >> 8));
	}
	b.push_back(0);
	b.push_back(0);
}

inline void align4(std::vector<unsigned char> &b)
{
	while (0 != b.size() % 4)
		b.push_back(0);
}

/* The record as the system lays it out: fixed part, source, computer, user SID, insert
 * strings, padding and the length again at the end. */
inline std::vector<unsigned char> build(uint32_t number, const event &e)
{
	std::vector<unsigned char> b(EVENTLOG_RECORD_FIXED_SIZE, 0);

	put32(b, 4, 0x654c664c);
	put32(b, 8, number);
	put32(b, 12, e.time);
	put32(b, 16, e.time);
	put32(b, 20, e.event_id);
	put16(b, 24, e.type);
	put16(b, 26, (uint16_t)e.strings.size());
	append_text(b, e.source);
	append_text(b, u"TESTHOST");
	align4(b);
	put32(b, 40, (uint32_t)e.sid.size());
	put32(b, 44, (uint32_t)b.size());
	b.insert(b.end(), e.sid.begin(), e.sid.end());
	put32(b, 36, (uint32_t)b.size());
	for (const auto &s : e.strings)
		append_text(b, s);
	put32(b, 52, (uint32_t)b.size());
	align4(b);
	b.resize(b.size() + 4);
	put32(b, 0, (uint32_t)b.size());
	put32(b, b.size() - 4, (uint32_t)b.size());

	return b;
}

/* A log whose records are numbered from oldest; tests change it between calls. */
struct log {
	uint32_t oldest = 1;
	std::vector<std::vector<unsigned char>> records;
	std::vector<uint32_t> unreadable;
	unsigned long open_error = 0;
	/* Every read fails as if the log had been cleared after it was opened. */
	bool cleared_while_open = false;
	/* A busy full log: the oldest records dropped between the two calls of every reading
	 * of its count and oldest record number, whichever comes first. */
	uint32_t dropped_between_calls = 0;
	/* A count read while records are overwritten: the first reading is this much short. */
	uint32_t first_count_short = 0;
	int opens = 0, closes = 0, count_reads = 0, bound_calls = 0;
	std::vector<uint32_t> read_sizes;

	void fill(uint32_t first, uint32_t last, const event &e = event())
	{
		oldest = first;
		records.clear();
		for (uint32_t n = first; n <= last; n++)
			records.push_back(build(n, e));
	}

	void append(const event &e)
	{
		records.push_back(build(oldest + (uint32_t)records.size(), e));
	}

	/* After the first call of a reading of the bounds, the log overwrites its oldest. */
	void bound_called()
	{
		uint32_t n = dropped_between_calls < records.size() ? dropped_between_calls : (uint32_t)records.size();

		if (0 == bound_calls++ % 2) {
			records.erase(records.begin(), records.begin() + n);
			oldest += n;
		}
	}
};

inline log *&current()
{
	static log *l = nullptr;
	return l;
}

inline unsigned long fake_open(const wchar_t *, void **handle)
{
	if (0 != current()->open_error)
		return current()->open_error;

	current()->opens++;
	*handle = current();

	return 0;
}

inline unsigned long fake_count(void *handle, uint32_t *count)
{
	log *l = static_cast<log *>(handle);

	*count = (uint32_t)l->records.size();
	if (0 == l->count_reads++)
		*count -= l->first_count_short;
	l->bound_called();

	return 0;
}

inline unsigned long fake_oldest(void *handle, uint32_t *oldest)
{
	log *l = static_cast<log *>(handle);

	*oldest = l->oldest;
	l->bound_called();

	return 0;
}

/* Like the system: seeks to the record, then fills the buffer with as many whole records
 * as fit; needs the size of the first when not even that fits. */
inline unsigned long fake_read(void *handle, uint32_t number, unsigned char *buffer, uint32_t size, uint32_t *got,
                               uint32_t *needed)
{
	log *l = static_cast<log *>(handle);

	l->read_sizes.push_back(size);

	if (l->cleared_while_open)
		return ERROR_LOG_CHANGED;

	if (number < l->oldest || number - l->oldest >= l->records.size())
		return ERROR_BAD_PARAMETER;

	for (uint32_t bad : l->unreadable)
		if (bad == number)
			return ERROR_BAD_PARAMETER;

	size_t i = number - l->oldest, used = 0;

	if (l->records[i].size() > size) {
		*needed = (uint32_t)l->records[i].size();
		return EVENTLOG_ERROR_INSUFFICIENT_BUFFER;
	}

	for (; i < l->records.size() && used + l->records[i].size() <= size; i++) {
		memcpy(buffer + used, l->records[i].data(), l->records[i].size());
		used += l->records[i].size();
	}

	*got = (uint32_t)used;

	return 0;
}

inline void fake_close(void *handle)
{
	static_cast<log *>(handle)->closes++;
}

const eventlog_reader reader = {fake_open, fake_count, fake_oldest, fake_read, fake_close};

/* The fallback text of an event that no message file renders, before the inserts. */
inline std::string fallback(unsigned event_id, const char *source)
{
	return "The description for Event ID (" + std::to_string(event_id) + ") in Source (" + source + ") cannot be"
			" found. The local computer may not have the necessary registry information or message DLL files to"
			" display messages from a remote computer.";
}

/* One call of process_eventlog in a pass (null: a pass of its own), its outputs kept as
 * strings. */
struct result {
	int ret;
	bool got;
	uint32_t time;
	std::string source, message;
	uint16_t type;
	uint32_t event_id;
};

inline result next(const char *name, uint64_t *lastlogsize, unsigned char skip = 0, eventlog_pass *pass = nullptr)
{
	result r;
	char *source = nullptr, *message = nullptr;

	r.ret = process_eventlog(pass, name, lastlogsize, &r.time, &source, &r.type, &message, &r.event_id, skip);
	r.got = nullptr != message;
	r.source = nullptr != source ? source : "";
	r.message = nullptr != message ? message : "";
	free(source);
	free(message);

	return r;
}

}

#endif
