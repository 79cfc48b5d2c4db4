/* Event log reading over a fake log: which record comes next across skipped, cleared and
 * overwritten logs, records taken apart within their bounds, the fallback message, the
 * open failures and the severity table. */
#include "eventlog_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using fake_eventlog::event;
using fake_eventlog::fallback;

/* The record number of a returned record, written into its event ID by the fill below. */
struct position_case {
	const char *what;
	uint32_t first, last;     /* records in the log; last < first: an empty log */
	uint64_t lastlogsize;
	unsigned char skip;
	uint32_t unreadable;      /* 0: none */
	uint32_t returned;        /* 0: nothing */
	uint64_t lastlogsize_after;
	uint32_t dropped;         /* oldest records overwritten between the count and the oldest */
	uint32_t short_count;     /* the first count read this much short */
};

const position_case position_cases[] = {
	{"skip on a new check",                   101, 150, 0,   1, 0,   0,   150, 0,  0},
	{"continues after the last one",          101, 150, 120, 0, 0,   121, 121, 0,  0},
	{"cleared log starts again",              1,   10,  500, 0, 0,   1,   1,   0,  0},
	{"cleared log ending one past the kept",  1,   10,  12,  0, 0,   1,   1,   0,  0},
	{"cleared log ending at the kept",        1,   10,  11,  0, 0,   1,   1,   0,  0},
	{"kept is the newest: nothing",           1,   10,  10,  0, 0,   0,   10,  0,  0},
	{"overwritten records",                   101, 150, 50,  0, 0,   101, 101, 0,  0},
	{"nothing newer",                         101, 150, 150, 0, 0,   0,   150, 0,  0},
	{"a new check reads all",                 101, 150, 0,   0, 0,   101, 101, 0,  0},
	{"unreadable record is passed over",      101, 150, 120, 0, 121, 122, 122, 0,  0},
	{"last one unreadable: nothing",          101, 150, 149, 0, 150, 0,   149, 0,  0},
	{"skip on an empty new log",              1,   0,   0,   1, 0,   0,   0,   0,  0},
	{"skip on an emptied log",                151, 150, 40,  1, 0,   0,   150, 0,  0},
	{"record numbers near the 32-bit limit",  4294967200u, 4294967295u, 4294967294u, 0, 0, 4294967295u, 4294967295u,
	 0, 0},
	/* A busy full log is not taken for a cleared one: neither when it overwrites its
	 * oldest between the two calls of every reading nor when one count is read short. */
	{"oldest overwritten between the calls",  101, 150, 145, 0, 0,   146, 146, 10, 0},
	{"one count read short",                  101, 150, 145, 0, 0,   146, 146, 0,  10},
};

TEST(process_eventlog, positions)
{
	for (const position_case &c : position_cases) {
		SCOPED_TRACE(c.what);
		fake_eventlog::log log;

		log.oldest = c.first;
		for (uint64_t n = c.first; n <= c.last; n++) {
			event e;
			e.event_id = (uint32_t)(n & 0xFFFF);
			log.records.push_back(fake_eventlog::build((uint32_t)n, e));
		}
		if (0 != c.unreadable)
			log.unreadable.push_back(c.unreadable);
		log.dropped_between_calls = c.dropped;
		log.first_count_short = c.short_count;

		fake_eventlog::use_log use(log);
		uint64_t lastlogsize = c.lastlogsize;
		auto r = fake_eventlog::next("Application", &lastlogsize, c.skip);

		EXPECT_EQ(SUCCEED, r.ret);
		EXPECT_EQ(0 != c.returned, r.got);
		if (0 != c.returned) {
			EXPECT_EQ(c.returned & 0xFFFF, r.event_id);
		}
		EXPECT_EQ(c.lastlogsize_after, lastlogsize);
	}
}

TEST(process_eventlog, skipped_log_returns_the_next_record_written)
{
	fake_eventlog::log log;
	fake_eventlog::use_log use(log);
	uint64_t lastlogsize = 0;
	event written;

	log.fill(101, 150);
	// Returns nothing but moves the position to 150, which the next call continues from.
	EXPECT_FALSE(fake_eventlog::next("System", &lastlogsize, 1).got);

	written.event_id = 7036;
	written.type = 2;
	written.time = 1800000000;
	written.source = u"Service Control Manager";
	// Fifty records from 101 are present, so this one becomes number 151.
	log.append(written);

	auto r = fake_eventlog::next("System", &lastlogsize);

	ASSERT_TRUE(r.got);
	EXPECT_EQ(151u, lastlogsize);
	EXPECT_EQ(7036u, r.event_id);
	EXPECT_EQ(2u, r.type);
	EXPECT_EQ(1800000000u, r.time);
	EXPECT_EQ("Service Control Manager", r.source);
	EXPECT_FALSE(fake_eventlog::next("System", &lastlogsize).got);
	EXPECT_EQ(151u, lastlogsize);
}

/* Natively no message file exists, so these are the fallback texts; the Windows tests
 * render through real message files. */
TEST(process_eventlog, fallback_message_without_a_message_file)
{
	std::vector<std::u16string> many;
	std::string many_text;

	// Goes past the insert limit, while the expected text stops at it. Only the last digit is
	// used, so the tenth insert is "s0" and the eleventh "s1" again.
	for (int i = 1; i <= 120; i++) {
		many.push_back(u"s" + std::u16string(1, (char16_t)(u'0' + i % 10)));
		if (i <= EVENTLOG_MAX_INSERTS)
			many_text += std::string(1 == i ? "" : "; ") + "s" + std::to_string(i % 10);
	}

	// 0xC0000401 keeps its low 16 bits, 0x0401, and is reported as 1025. A surrogate pair becomes
	// one four-byte UTF-8 character, and a lone surrogate becomes U+FFFD, the bytes EF BF BD. The
	// literals are split before "b" because a hex escape would otherwise take that letter as
	// another digit.
	const fake_eventlog::render_case cases[] = {
		{"inserts follow", u"MyApp", 1000, {u"a", u"b"}, 1000,
		 fallback(1000, "MyApp") + " The following information is part of the event: a; b"},
		{"no inserts, no tail", u"MyApp", 1000, {}, 1000, fallback(1000, "MyApp")},
		{"the low 16 bits of the ID", u"Disk", 0xC0000401, {}, 1025, fallback(1025, "Disk")},
		{"no source", u"", 5, {u"x"}, 5,
		 fallback(5, "") + " The following information is part of the event: x"},
		{"UTF-16 with a surrogate pair and a lone surrogate", u"Qu\u00e9", 9, {u"\U0001F600", u"a\xD800" "b"}, 9,
		 fallback(9, "Qu\xc3\xa9") + " The following information is part of the event: \xf0\x9f\x98\x80; "
		 "a\xef\xbf\xbd" "b"},
		{"at most a hundred inserts", u"Many", 77, many, 77,
		 fallback(77, "Many") + " The following information is part of the event: " + many_text},
	};

	for (const auto &c : cases)
		fake_eventlog::expect_rendered(c, "Application");
}

TEST(process_eventlog, record_larger_than_the_first_read_buffer)
{
	fake_eventlog::log log;
	fake_eventlog::use_log use(log);
	event e;
	uint64_t lastlogsize = 0;

	// 3000 UTF-16 units take 6000 bytes, far more than the first read offers.
	e.strings = {std::u16string(3000, u'x')};
	log.fill(1, 0);
	log.append(e);

	auto r = fake_eventlog::next("Application", &lastlogsize);

	ASSERT_TRUE(r.got);
	EXPECT_NE(std::string::npos, r.message.find(": " + std::string(3000, 'x')));
	// Exactly two reads: the one of 512 bytes is refused with the size needed, and the second asks
	// for just that size.
	ASSERT_EQ(2u, log.read_sizes.size());
	EXPECT_EQ(512u, log.read_sizes[0]);
	EXPECT_EQ(log.records[0].size(), log.read_sizes[1]);
}

/* Damaged records, read through the log and also taken apart alone in a heap block of
 * exactly their size, so that the sanitizers see any read past them. */
struct damage_case {
	const char *what;
	// Changes the finished record in place. A case that shortens it also rewrites the length at
	// offset 0, so that the length agrees with the bytes and the intended damage is what the
	// parser meets.
	void (*damage)(std::vector<unsigned char> &record);
	bool readable;
	std::string tail;   /* expected end of the message */
};

// Damage to the length, the fixed part or the source name makes a record unreadable. Damage to the
// strings does not: the strings that end within the record are kept, and with none left the
// message is the plain fallback text.
const damage_case damage_cases[] = {
	{"intact", [](std::vector<unsigned char> &) {}, true, "event: one; two"},
	{"length below the fixed part", [](std::vector<unsigned char> &b) { fake_eventlog::put32(b, 0, 40); },
	 false, ""},
	{"length beyond the bytes read",
	 [](std::vector<unsigned char> &b) { fake_eventlog::put32(b, 0, (uint32_t)b.size() + 64); }, false, ""},
	{"cut inside the fixed part", [](std::vector<unsigned char> &b) {
		b.resize(30);
		fake_eventlog::put32(b, 0, 30);
	 }, false, ""},
	{"source name without its end", [](std::vector<unsigned char> &b) {
		// Leaves three UTF-16 units after the fixed part, none of them zero, so the source name
		// has no terminator before the record ends.
		b.resize(EVENTLOG_RECORD_FIXED_SIZE + 6);
		for (size_t i = EVENTLOG_RECORD_FIXED_SIZE; i < b.size(); i++)
			b[i] = 'A';
		fake_eventlog::put32(b, 0, (uint32_t)b.size());
	 }, false, ""},
	{"string offset outside the record",
	 [](std::vector<unsigned char> &b) { fake_eventlog::put32(b, 36, 0xFFFFFFF0u); }, true, "(MyApp) cannot be found."
	 " The local computer may not have the necessary registry information or message DLL files to display messages"
	 " from a remote computer."},
	{"more strings counted than stored", [](std::vector<unsigned char> &b) {
		/* The record ends right after the terminator of "two". */
		size_t end = b.size() - 4;
		// Drops padding two bytes at a time. It stops while the last four bytes still hold the "o"
		// of "two" and its terminator, so the string stays complete.
		while (0 == b[end - 1] && 0 == b[end - 2] && 0 == b[end - 3] && 0 == b[end - 4])
			end -= 2;
		b.resize(end);
		fake_eventlog::put32(b, 0, (uint32_t)b.size());
		// The count now claims nine strings although two are stored; reading must end with the
		// record, not with the count.
		fake_eventlog::put16(b, 26, 9);
	 }, true, "event: one; two"},
	{"last string runs to the end of the record", [](std::vector<unsigned char> &b) {
		/* The record ends right inside "two": its terminator and the trailer are gone. */
		size_t end = b.size() - 4 - 2;
		// Unlike the case above, one terminator was already subtracted, so the record ends right
		// after the "o" and only "one" is complete.
		while (0 == b[end - 1] && 0 == b[end - 2])
			end -= 2;
		b.resize(end);
		fake_eventlog::put32(b, 0, (uint32_t)b.size());
	 }, true, "event: one"},
};

TEST(process_eventlog, damaged_records_are_read_within_their_bounds)
{
	for (const damage_case &c : damage_cases) {
		SCOPED_TRACE(c.what);
		fake_eventlog::log log;
		event e;

		e.strings = {u"one", u"two"};
		log.fill(1, 0);
		log.append(e);
		c.damage(log.records[0]);

		// A vector shrunk by resize keeps its capacity, so a read past its end could go unnoticed;
		// this block has no spare bytes.
		std::unique_ptr<unsigned char[]> exact(new unsigned char[log.records[0].size()]);
		eventlog_record record;
		memcpy(exact.get(), log.records[0].data(), log.records[0].size());
		EXPECT_EQ(c.readable ? SUCCEED : FAIL, eventlog_parse_record(exact.get(), log.records[0].size(), &record));
		// Runs after a failed parse too, so eventlog_parse_record must leave the record fit to be
		// freed in both outcomes.
		eventlog_record_free(&record);

		fake_eventlog::use_log use(log);
		uint64_t lastlogsize = 0;
		auto r = fake_eventlog::next("Application", &lastlogsize);

		// A damaged record is not an error of the log: the call succeeds, returns nothing and
		// leaves the position at 0.
		EXPECT_EQ(SUCCEED, r.ret);
		EXPECT_EQ(c.readable, r.got);
		if (c.readable) {
			EXPECT_EQ(1u, lastlogsize);
			// Checked first because the subtraction below would wrap around for a shorter message.
			ASSERT_GE(r.message.size(), c.tail.size());
			EXPECT_EQ(c.tail, r.message.substr(r.message.size() - c.tail.size()));
		} else {
			EXPECT_EQ(0u, lastlogsize);
		}
	}
}

TEST(process_eventlog, log_cleared_while_it_is_read)
{
	fake_eventlog::log log;
	fake_eventlog::use_log use(log);
	uint64_t lastlogsize = 120;

	log.fill(101, 150);
	// The log still reports records 101 to 150, but each read fails with ERROR_LOG_CHANGED. The
	// call must succeed without a record and keep 120.
	log.cleared_while_open = true;

	auto r = fake_eventlog::next("Application", &lastlogsize);

	EXPECT_EQ(SUCCEED, r.ret);
	EXPECT_FALSE(r.got);
	EXPECT_EQ(120u, lastlogsize);

	log.cleared_while_open = false;
	// The kept 120 now lies beyond the newest record, 3, so reading starts again at 1.
	log.fill(1, 3);
	r = fake_eventlog::next("Application", &lastlogsize);
	EXPECT_TRUE(r.got);
	EXPECT_EQ(1u, lastlogsize);
}

TEST(process_eventlog, logs_that_cannot_be_opened)
{
	fake_eventlog::log log;
	fake_eventlog::use_log use(log);
	fake_eventlog::captured_log captured;
	uint64_t lastlogsize = 7;

	// A refused open is not counted by the fake, so the check for equal opens and closes still
	// holds.
	log.open_error = fake_eventlog::ERROR_NOT_FOUND;

	auto r = fake_eventlog::next("NoSuchLog", &lastlogsize);
	EXPECT_EQ(FAIL, r.ret);
	EXPECT_FALSE(r.got);
	EXPECT_EQ(7u, lastlogsize);

	// The open error is still set, so the return value alone does not show why these fail; the
	// message about an empty name does.
	EXPECT_EQ(FAIL, fake_eventlog::next("", &lastlogsize).ret);
	EXPECT_EQ(FAIL, fake_eventlog::next(nullptr, &lastlogsize).ret);

	// Read while captured is alive, since its destructor removes the file.
	std::string text = captured.text();
	EXPECT_NE(std::string::npos, text.find("cannot open eventlog 'NoSuchLog': ")) << text;
	EXPECT_NE(std::string::npos, text.find("cannot open eventlog with empty name")) << text;
}

TEST(eventlog_severity, table)
{
	// Types 0 and 4 both give Information. An unknown type keeps its number and gets an empty
	// text; 3 is such a type, not Error and Warning combined.
	const struct {
		uint16_t type, severity;
		const char *text;
	} cases[] = {
		{0, 1, "Information"}, {4, 1, "Information"}, {1, 4, "Error"}, {2, 2, "Warning"},
		{8, 8, "Success Audit"}, {16, 7, "Failure Audit"}, {3, 3, ""}, {32, 32, ""},
	};

	for (const auto &c : cases) {
		uint16_t severity;
		const char *text;

		eventlog_severity(c.type, &severity, &text);
		EXPECT_EQ(c.severity, severity) << c.type;
		EXPECT_STREQ(c.text, text) << c.type;
	}
}

}
