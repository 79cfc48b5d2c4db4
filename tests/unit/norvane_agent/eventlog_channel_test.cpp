/* Event log channels over a fake channel: which event comes next across skipped,
 * cleared and overwritten channels, batches of one query per pass, messages with and
 * without their provider, the severities, the failures, the XML taken apart, and the
 * choice between a classic log and a channel by name. */
#include "count_of.h"
#include "eventlog_fixture.h"
#include "fake_eventlog_channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

const char CHANNEL[] = "Microsoft-Windows-PowerShell/Operational";

/* The event ID of a returned event is its record ID's low bits, written by the fill. */
struct position_case {
	const char *what;
	uint64_t first, last;     /* record IDs in the channel; last < first: an empty channel */
	uint64_t lastlogsize;
	unsigned char skip;
	uint64_t unrenderable;    /* 0: none */
	uint64_t returned;        /* 0: nothing */
	uint64_t lastlogsize_after;
	size_t dropped;           /* oldest events overwritten between the count and the oldest */
	uint64_t short_count;     /* the first count read this much short */
};

const position_case position_cases[] = {
	{"skip on a new check",                 101, 150, 0,   1, 0,   0,   150, 0,  0},
	{"continues after the last one",        101, 150, 120, 0, 0,   121, 121, 0,  0},
	{"cleared channel starts again",        1,   10,  500, 0, 0,   1,   1,   0,  0},
	{"kept record is gone",                 101, 150, 50,  0, 0,   101, 101, 0,  0},
	{"nothing newer",                       101, 150, 150, 0, 0,   0,   150, 0,  0},
	{"a new check reads all",               101, 150, 0,   0, 0,   101, 101, 0,  0},
	{"unrenderable event is passed over",   101, 150, 120, 0, 121, 122, 122, 0,  0},
	{"last one unrenderable: nothing",      101, 150, 149, 0, 150, 0,   149, 0,  0},
	{"skip on an empty new channel",        1,   0,   0,   1, 0,   0,   0,   0,  0},
	{"empty channel: nothing",              1,   0,   7,   0, 0,   0,   0,   0,  0},
	{"record IDs past the 32-bit range",    4294967290ull, 4294967310ull, 4294967299ull, 0, 0, 4294967300ull,
	 4294967300ull, 0, 0},
	/* A busy full channel is not taken for a cleared one: neither when it overwrites its
	 * oldest between the two calls of every reading (read oldest first, each would end
	 * below the kept record) nor when one count is read short (a second reading disagrees). */
	{"oldest overwritten between the calls", 101, 150, 145, 0, 0,  146, 146, 10, 0},
	{"one count read short",                101, 150, 145, 0, 0,   146, 146, 0,  10},
};

TEST(eventlog_channel, positions)
{
	for (const position_case &c : position_cases) {
		SCOPED_TRACE(c.what);
		fake_channel::channel ch;

		ch.oldest = c.first;
		for (uint64_t n = c.first; n <= c.last; n++) {
			fake_channel::event e;
			e.event_id = (unsigned)(n & 0xFFFF);
			ch.append(e);
		}
		if (0 != c.unrenderable)
			ch.unrenderable.insert(c.unrenderable);
		ch.dropped_between_calls = c.dropped;
		ch.first_count_short = c.short_count;

		{
			fake_channel::use_channel use(ch);
			uint64_t lastlogsize = c.lastlogsize;
			auto r = fake_eventlog::next(CHANNEL, &lastlogsize, c.skip);

			EXPECT_EQ(SUCCEED, r.ret);
			EXPECT_EQ(0 != c.returned, r.got);
			if (0 != c.returned) {
				EXPECT_EQ(c.returned & 0xFFFF, r.event_id);
			}
			EXPECT_EQ(c.lastlogsize_after, lastlogsize);
		}
		EXPECT_EQ(0, ch.handles);
	}
}

TEST(eventlog_channel, one_query_per_pass_fetched_in_batches)
{
	fake_channel::channel ch;
	uint64_t lastlogsize = 0;

	ch.fill(1, 100);

	{
		fake_channel::use_channel use(ch);
		eventlog_pass *pass = eventlog_pass_begin();

		for (uint64_t n = 1; n <= 100; n++) {
			auto r = fake_eventlog::next(CHANNEL, &lastlogsize, 0, pass);
			ASSERT_TRUE(r.got) << n;
			ASSERT_EQ(n, lastlogsize);
		}
		EXPECT_FALSE(fake_eventlog::next(CHANNEL, &lastlogsize, 0, pass).got);
		EXPECT_EQ(100u, lastlogsize);

		EXPECT_EQ(1, ch.key_checks);
		EXPECT_EQ(1, ch.queries);
		EXPECT_EQ(1, ch.log_opens);
		/* Four batches of 32 and one that finds the end. */
		EXPECT_EQ(5, ch.nexts);
		EXPECT_EQ(1, ch.publisher_opens);

		/* A position the query does not stand at starts a query of its own. */
		lastlogsize = 40;
		auto r = fake_eventlog::next(CHANNEL, &lastlogsize, 0, pass);
		EXPECT_EQ(41u, lastlogsize);
		EXPECT_TRUE(r.got);
		EXPECT_EQ(2, ch.queries);
		EXPECT_EQ(41u, ch.query_starts.back());

		/* Everything the pass kept is released at its end. */
		eventlog_pass_end(pass);
		EXPECT_EQ(0, ch.handles);
	}
}

TEST(eventlog_channel, event_written_after_a_skip)
{
	fake_channel::channel ch;
	uint64_t lastlogsize = 0;
	fake_channel::event written;

	ch.fill(101, 150);
	{
		fake_channel::use_channel use(ch);
		// The skip is a pass of its own. The block ends it, so the read below has to find the new
		// event from lastlogsize alone.
		EXPECT_FALSE(fake_eventlog::next(CHANNEL, &lastlogsize, 1).got);
	}
	EXPECT_EQ(150u, lastlogsize);

	written.provider = "Microsoft-Windows-PowerShell";
	written.event_id = 4105;
	written.level = 3;
	written.time = "2027-01-02T03:04:05Z";
	written.message = "Started invocation of ScriptBlock ID: 1.";
	ch.append(written);

	fake_channel::use_channel use(ch);
	auto r = fake_eventlog::next(CHANNEL, &lastlogsize);

	ASSERT_TRUE(r.got);
	EXPECT_EQ(151u, lastlogsize);
	EXPECT_EQ(4105u, r.event_id);
	// Level 3 is a warning and comes back as the record type 2, which Windows calls
	// EVENTLOG_WARNING_TYPE.
	EXPECT_EQ(2u, r.type);
	// 2027-01-02T03:04:05Z in seconds since 1970: 1798848000 for the start of the day and 11045
	// for the time of day.
	EXPECT_EQ(1798859045u, r.time);
	EXPECT_EQ("Microsoft-Windows-PowerShell", r.source);
	EXPECT_EQ("Started invocation of ScriptBlock ID: 1.", r.message);
}

TEST(eventlog_channel, messages_with_and_without_their_provider)
{
	const struct {
		const char *what;
		std::string provider;
		std::vector<std::string> data;
		std::string message;    /* what the provider formats; empty: nothing */
		std::string expected;
	} cases[] = {
		{"formatted with its inserts", "Microsoft-Windows-PowerShell", {"42", "Get-Date"},
		 "Creating Scriptblock text (1 of 1): Get-Date ScriptBlock ID: 42",
		 "Creating Scriptblock text (1 of 1): Get-Date ScriptBlock ID: 42"},
		{"provider gone: its data listed", "Gone-Provider", {"42", "a <b> & 'c'"}, "unused",
		 fake_eventlog::fallback(4104, "Gone-Provider") + " The following information is part of the event: 42; "
		 "a <b> & 'c'"},
		{"provider without the message", "Microsoft-Windows-PowerShell", {"x"}, "",
		 fake_eventlog::fallback(4104, "Microsoft-Windows-PowerShell") +
		 " The following information is part of the event: x"},
		{"provider gone, no data", "Gone-Provider", {}, "", fake_eventlog::fallback(4104, "Gone-Provider")},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		fake_channel::channel ch;
		fake_channel::event e;

		e.provider = c.provider;
		e.data = c.data;
		e.message = c.message;
		ch.fill(1, 2, e);

		{
			fake_channel::use_channel use(ch);
			eventlog_pass *pass = eventlog_pass_begin();
			uint64_t lastlogsize = 0;

			auto r = fake_eventlog::next(CHANNEL, &lastlogsize, 0, pass);
			EXPECT_TRUE(r.got);
			EXPECT_EQ(c.expected, r.message);
			EXPECT_EQ(c.provider, r.source);
			EXPECT_EQ(c.expected, fake_eventlog::next(CHANNEL, &lastlogsize, 0, pass).message);
			eventlog_pass_end(pass);
		}

		/* One metadata open per provider and pass. */
		EXPECT_EQ(1, ch.publisher_opens);
		EXPECT_EQ(0, ch.handles);
	}
}

TEST(eventlog_channel, missing_provider_warned_of_once)
{
	/* A provider this thread has not warned of: the warnings are remembered per thread for
	 * the life of the process, through every run of this test. */
	static int runs = 0;
	const std::string provider = "Nvn-Warned-Once-Provider-" + std::to_string(++runs);
	fake_channel::channel ch;
	fake_channel::event e;

	e.provider = provider;
	ch.fill(1, 4, e);

	for (int pass = 0; pass < 2; pass++) {
		SCOPED_TRACE(pass);
		fake_eventlog::captured_log captured;
		uint64_t lastlogsize = (uint64_t)pass * 2;

		{
			fake_channel::use_channel use(ch);
			eventlog_pass *pass = eventlog_pass_begin();
			EXPECT_TRUE(fake_eventlog::next(CHANNEL, &lastlogsize, 0, pass).got);
			EXPECT_TRUE(fake_eventlog::next(CHANNEL, &lastlogsize, 0, pass).got);
			eventlog_pass_end(pass);
		}

		/* The metadata is tried again at every pass, the warning said at the first only. */
		EXPECT_EQ(pass + 1, ch.publisher_opens);
		std::string text = captured.text();
		EXPECT_EQ(0 == pass ? 1u : 0u, count_of(text, "cannot open the metadata of event provider '" + provider +
				"', its events are sent with their data only: [")) << text;
	}
}

/* A provider's metadata lives only for its pass: one removed since is looked up anew
 * and its events get the fallback text, one that came back is formatted again. */
TEST(eventlog_channel, provider_gone_in_the_next_pass_is_looked_up_anew)
{
	const std::string gone = fake_eventlog::fallback(4104, "Microsoft-Windows-PowerShell");
	const struct {
		bool registered;
		std::string message;
	} passes[] = {
		{true, "Creating Scriptblock text."},
		{false, gone},
		{true, "Creating Scriptblock text."},
	};
	fake_channel::channel ch;
	fake_channel::use_channel use(ch);
	uint64_t lastlogsize = 0;

	ch.fill(1, 6);

	for (const auto &p : passes) {
		SCOPED_TRACE(p.message);
		eventlog_pass *pass = eventlog_pass_begin();
		int opens = ch.publisher_opens;

		if (p.registered)
			ch.providers = {"Microsoft-Windows-PowerShell"};
		else
			ch.providers.clear();

		EXPECT_EQ(p.message, fake_eventlog::next(CHANNEL, &lastlogsize, 0, pass).message);
		EXPECT_EQ(p.message, fake_eventlog::next(CHANNEL, &lastlogsize, 0, pass).message);
		eventlog_pass_end(pass);

		EXPECT_EQ(opens + 1, ch.publisher_opens);
		EXPECT_EQ(0, ch.handles);
	}

	EXPECT_EQ(6u, lastlogsize);
}

TEST(eventlog_channel, channels_that_cannot_be_read)
{
	const struct {
		const char *what;
		unsigned long log_error, query_error;
	} cases[] = {
		{"no such channel", EVENTLOG_ERROR_CHANNEL_NOT_FOUND, 0},
		{"not allowed to read it", fake_channel::ERROR_ACCESS_DENIED, 0},
		{"query refused", 0, fake_channel::ERROR_ACCESS_DENIED},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		fake_channel::channel ch;
		fake_eventlog::captured_log captured;
		uint64_t lastlogsize = 3;

		ch.fill(1, 5);
		ch.log_error = c.log_error;
		ch.query_error = c.query_error;
		{
			fake_channel::use_channel use(ch);
			auto r = fake_eventlog::next("Nvn/NoSuchChannel", &lastlogsize);
			EXPECT_EQ(FAIL, r.ret);
			EXPECT_FALSE(r.got);
		}
		EXPECT_EQ(3u, lastlogsize);
		EXPECT_EQ(0, ch.handles);
		EXPECT_NE(std::string::npos, captured.text().find("cannot open eventlog 'Nvn/NoSuchChannel': ["))
				<< captured.text();
	}
}

/* The log's key decides once per pass: a classic log has one, a channel none; a classic
 * log whose key cannot be read fails as a classic log and is never queried as a channel. */
TEST(eventlog_channel, classic_logs_and_channels_chosen_by_their_key)
{
	const struct {
		const char *name;
		int ret;
		uint32_t event_id;     /* 0: nothing read */
		int log_opens, channel_opens;
	} cases[] = {
		{"System",          SUCCEED, 7036, 1, 0},
		{CHANNEL,           SUCCEED, 4104, 0, 1},
		{"Application",     SUCCEED, 7036, 1, 0},
		{"ForwardedEvents", SUCCEED, 4104, 0, 1},
		{"Security",        FAIL,    0,    0, 0},
	};
	fake_channel::channel ch;
	fake_eventlog::log log;
	fake_eventlog::event classic;
	fake_channel::event modern;

	classic.event_id = 7036;
	log.fill(1, 3, classic);
	modern.event_id = 4104;
	ch.fill(1, 3, modern);
	ch.key_errors["Security"] = fake_channel::ERROR_ACCESS_DENIED;

	fake_channel::use_channel use_channel(ch);
	fake_eventlog::use_log use_log(log);

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fake_eventlog::captured_log captured;
		eventlog_pass *pass = eventlog_pass_begin();
		int key_checks = ch.key_checks, log_opens = log.opens, channel_opens = ch.log_opens;
		uint64_t lastlogsize = 0;

		/* Three records and the call that finds no more, in one pass. */
		for (int i = 1; i <= 4; i++) {
			auto r = fake_eventlog::next(c.name, &lastlogsize, 0, pass);

			ASSERT_EQ(c.ret, r.ret);
			EXPECT_EQ(0 != c.event_id && i <= 3, r.got);
			if (r.got) {
				EXPECT_EQ(c.event_id, r.event_id);
				EXPECT_EQ((uint64_t)i, lastlogsize);
			}
			if (FAIL == c.ret)
				break;
		}

		eventlog_pass_end(pass);
		EXPECT_EQ(key_checks + 1, ch.key_checks);
		EXPECT_EQ(log_opens + c.log_opens, log.opens);
		EXPECT_EQ(channel_opens + c.channel_opens, ch.log_opens);
		EXPECT_EQ(log.opens, log.closes);
		EXPECT_EQ(0, ch.handles);
		if (FAIL == c.ret) {
			EXPECT_NE(std::string::npos, captured.text().find("cannot open eventlog 'Security': ["))
					<< captured.text();
		}
	}

	EXPECT_EQ(2, ch.queries);
}

TEST(eventlog_channel, severities_from_levels_and_keywords)
{
	// An audit keyword outweighs the level: level 2 alone is an error, but with the failure
	// keyword it is a failure audit. The highest bit, set in two of the rows, does not hide the
	// audit bit beside it. Level 0 without an audit keyword and level 5 both count as information.
	const struct {
		unsigned level;
		uint64_t keywords;
		uint16_t severity;
		const char *text;
	} cases[] = {
		{0, 0, 1, "Information"},
		{1, 0, 4, "Error"},
		{2, 0, 4, "Error"},
		{3, 0, 2, "Warning"},
		{4, 0, 1, "Information"},
		{5, 0, 1, "Information"},
		{0, 0x8020000000000000ull, 8, "Success Audit"},
		{0, 0x8010000000000000ull, 7, "Failure Audit"},
		{2, EVENTLOG_KEYWORD_AUDIT_FAILURE, 7, "Failure Audit"},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.keywords));
		fake_channel::channel ch;
		fake_channel::event e;
		uint16_t severity;
		const char *text;

		e.level = c.level;
		e.keywords = c.keywords;
		ch.fill(1, 1, e);

		fake_channel::use_channel use(ch);
		uint64_t lastlogsize = 0;
		auto r = fake_eventlog::next(CHANNEL, &lastlogsize);

		ASSERT_TRUE(r.got);
		// The severity is made in two steps: reading turns level and keywords into a record type,
		// and this call turns the type into the number and the text.
		eventlog_severity(r.type, &severity, &text);
		EXPECT_EQ(c.severity, severity);
		EXPECT_STREQ(c.text, text);
	}
}

// The fields after readable are compared only for a text that can be read. A part the text does
// not have is expected as an empty string, 0 or an empty list.
struct xml_case {
	const char *what;
	std::string xml;
	bool readable;
	uint64_t record_id;
	std::string provider;
	uint32_t event_id, time;
	std::vector<std::string> data;
};

// The time is one day and 1.5 seconds after the start of 1970; the fraction is dropped, which
// gives 86401. The Qualifiers attribute leaves the event ID at 7036.
const std::string SYSTEM_PART = "<System><Provider Name='P'/><EventID Qualifiers='16384'>7036</EventID>"
		"<Level>4</Level><Keywords>0x8080000000000000</Keywords>"
		"<TimeCreated SystemTime='1970-01-02T00:00:01.5Z'/><EventRecordID>77</EventRecordID></System>";

// An empty Data element still counts as a value, so that later values keep their place, while
// Binary is not taken. Of user data only the innermost elements give values. Unknown references
// stay as written, and blanks around the record ID are ignored. A text needs a usable record ID to
// be readable, but a bad time only becomes 0. The literal before "A" is split, because the hex
// escape would otherwise take in the letter.
const xml_case xml_cases[] = {
	{"event data", "<Event xmlns='e'>" + SYSTEM_PART + "<EventData><Data Name='a'>x</Data><Data Name='b'/>"
	 "<Binary>00FF</Binary></EventData></Event>", true, 77, "P", 7036, 86401, {"x", ""}},
	{"user data, leaves only", "<?xml version='1.0'?><!-- c --><Event>" + SYSTEM_PART +
	 "<UserData><Log xmlns='u'><Sub><A>1</A><B>2</B></Sub><C>3</C></Log></UserData></Event>", true, 77, "P",
	 7036, 86401, {"1", "2", "3"}},
	{"references, CDATA, double quotes and prefixes",
	 "<e:Event xmlns:e=\"e\"><e:System><e:Provider Name=\"A&amp;B &#x263A;&#65;\"/><e:EventRecordID>"
	 " 5 </e:EventRecordID></e:System><e:EventData><e:Data>&lt;&unknown;&#xZZ;<![CDATA[<raw>]]></e:Data>"
	 "</e:EventData></e:Event>", true, 5, "A&B \xe2\x98\xba" "A", 0, 0, {"<&unknown;&#xZZ;<raw>"}},
	{"no record ID", "<Event><System><Provider Name='P'/></System></Event>", false, 0, "", 0, 0, {}},
	{"record ID not a number", "<Event><System><EventRecordID>x1</EventRecordID></System></Event>", false, 0, "",
	 0, 0, {}},
	{"cut inside a tag", "<Event><System><EventRecordID>1</EventRecordID></System><Event", false, 0, "", 0, 0, {}},
	{"unclosed element", "<Event><System><EventRecordID>1</EventRecordID></System>", false, 0, "", 0, 0, {}},
	{"end tag without a start", "</Event>", false, 0, "", 0, 0, {}},
	{"unquoted attribute", "<Event><System><Provider Name=P/><EventRecordID>1</EventRecordID></System></Event>",
	 false, 0, "", 0, 0, {}},
	{"unterminated comment", "<Event><!-- <System>", false, 0, "", 0, 0, {}},
	{"time that is no time", "<Event><System><TimeCreated SystemTime='2026-13-01T00:00:00Z'/>"
	 "<EventRecordID>1</EventRecordID></System></Event>", true, 1, "", 0, 0, {}},
};

TEST(eventlog_parse_event_xml, cases)
{
	for (const xml_case &c : xml_cases) {
		SCOPED_TRACE(c.what);
		eventlog_channel_event e;
		/* A copy of exactly the text's size, so that the sanitizers see any read past it. */
		std::unique_ptr<char[]> exact(new char[c.xml.size()]);

		// No terminating zero is copied, so the parser has to go by the length it is given.
		memcpy(exact.get(), c.xml.data(), c.xml.size());
		ASSERT_EQ(c.readable ? SUCCEED : FAIL, eventlog_parse_event_xml(exact.get(), c.xml.size(), &e));
		if (!c.readable)
			continue;

		EXPECT_EQ(c.record_id, e.record_id);
		EXPECT_EQ(c.provider, NULL != e.record.source ? e.record.source : "");
		EXPECT_EQ(c.event_id, e.record.event_id);
		EXPECT_EQ(c.time, e.record.time_generated);
		// Ends the test when the counts differ, since the loop below would otherwise index past
		// the parsed strings.
		ASSERT_EQ(c.data.size(), (size_t)e.record.string_count);
		for (size_t i = 0; i < c.data.size(); i++)
			EXPECT_EQ(c.data[i], e.record.strings[i]);
		// Only a parsed event gets here; a refused text has already gone on to the next case.
		eventlog_channel_event_free(&e);
	}
}

TEST(eventlog_parse_event_xml, at_most_a_hundred_data_values)
{
	fake_channel::event e;
	eventlog_channel_event parsed;

	// The parser refuses an event without a record ID, and this one is not appended to a channel.
	e.record_id = 1;
	for (int i = 0; i < 130; i++)
		e.data.push_back(std::to_string(i));

	std::string xml = fake_channel::render(e);

	ASSERT_EQ(SUCCEED, eventlog_parse_event_xml(xml.data(), xml.size(), &parsed));
	// Of the 130 values "0" to "129" the first hundred are kept and the event stays readable, so
	// the last one kept is "99" at index 99.
	ASSERT_EQ(EVENTLOG_MAX_INSERTS, parsed.record.string_count);
	EXPECT_STREQ("99", parsed.record.strings[99]);
	eventlog_channel_event_free(&parsed);
}

}
