/* The event-log procedure of the active checks over a fake log: the filters, the
 * severities sent, the pass budgets, the stop when the buffer refuses a persistent value
 * or the agent stops, and the checks that become unsupported. */
#include "eventlog_fixture.h"
#include "norvane_agent/active/active.h"
#include "norvane_agent/base/settings.h"
#include "running_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using fake_eventlog::event;

/* No server listens on the port, so every upload fails and the values stay to be seen. */
const char SERVER[] = "127.0.0.1";
const unsigned short PORT = 1;

// The three settings are globals of the whole process, so SetUp keeps their old values and
// TearDown puts them back; a test that changes one itself, as the one with the small buffer does,
// needs no clean-up of its own.
class EventlogCheck : public ::testing::Test {
protected:
	int buffer_size, max_lines;
	char *hostname;
	fake_eventlog::log log;

	void SetUp() override
	{
		buffer_size = config_buffer_size;
		max_lines = config_max_lines_per_second;
		hostname = config_hostname;
		config_buffer_size = 1000;
		config_max_lines_per_second = 100;
		// A string literal behind a cast: nothing may write to it or free it, and TearDown
		// restores the earlier pointer.
		config_hostname = (char *)"h";
		init_active_metrics();
	}

	void TearDown() override
	{
		free_active_metrics();
		// Clearing the flag together with the buffer lets the next init_active_metrics make a new
		// one at the size then configured.
		value_buffer_destroy(&active_data()->buffer);
		active_data()->buffer_created = 0;
		config_buffer_size = buffer_size;
		config_max_lines_per_second = max_lines;
		config_hostname = hostname;
	}

	// Starts from NULL and follows the buffer to its end. The pointers lead into the buffer
	// itself, so use them before it is cleared or destroyed.
	static std::vector<const buffered_value *> values()
	{
		std::vector<const buffered_value *> out;
		const buffered_value *v = NULL;

		while (NULL != (v = value_buffer_next(&active_data()->buffer, v)))
			out.push_back(v);

		return out;
	}

	/* One event of each type, sources and IDs apart: record n has event ID 1000 + n. */
	void fill_mixed()
	{
		const struct {
			uint16_t type;
			std::u16string source, text;
		} kinds[] = {
			{4, u"MyApp", u"started"}, {1, u"MyApp", u"disk failed"}, {2, u"myapp", u"low space"},
			{8, u"Security", u"logon"}, {16, u"Security", u"logon failed"}, {0, u"MyApp2", u"done"},
			{32, u"Odd", u"other type"},
		};

		// With last below first, fill adds nothing but sets the oldest number to 1, so the
		// appended records are numbered from 1.
		log.fill(1, 0);
		for (const auto &k : kinds) {
			event e;
			e.type = k.type;
			e.source = k.source;
			// The size is taken before the append: the first record finds 0 stored and gets 1001,
			// matching record number 1.
			e.event_id = 1000 + (uint32_t)log.records.size() + 1;
			e.strings = {k.text};
			log.append(e);
		}
	}
};

struct filter_case {
	const char *key;
	std::vector<uint32_t> event_ids;  /* the values stored, in order */
};

TEST_F(EventlogCheck, filters_and_severities)
{
	// Texts, severity names and event IDs are matched as patterns: "failed" finds records 2 and 5,
	// and "error" finds "Error" despite its case. The source must be equal, case included, so
	// "MyApp" leaves out "myapp" and "MyApp2". Type 32 has an empty severity name, which is why
	// "^$" selects record 7 alone.
	const filter_case cases[] = {
		{"eventlog[Application]", {1001, 1002, 1003, 1004, 1005, 1006, 1007}},
		{"eventlog[Application,failed]", {1002, 1005}},
		{"eventlog[Application,,error]", {1002}},
		{"eventlog[Application,,Failure Audit|Success Audit]", {1004, 1005}},
		{"eventlog[Application,,,MyApp]", {1001, 1002}},
		{"eventlog[Application,,,,^100[36]$]", {1003, 1006}},
		{"eventlog[Application,logon,audit,Security,1005]", {1005}},
		{"eventlog[Application,,^$]", {1007}},
	};
	// Indexed by record number, so slot 0 is only filler. Record 5 has type 16 and is sent as 7;
	// record 7 keeps its unknown type 32.
	const uint16_t severity_of[] = {0, 1, 4, 2, 8, 7, 1, 32};

	fill_mixed();
	fake_eventlog::use_log use(log);

	for (const filter_case &c : cases) {
		SCOPED_TRACE(c.key);
		add_check(c.key, c.key, 30, 0, 0);
		active_data()->checks[0].skip_existing = 0;
		process_active_checks(SERVER, PORT);

		std::vector<uint32_t> got;
		for (const buffered_value *v : values()) {
			got.push_back(v->eventid);
			EXPECT_EQ(1, v->persistent);
			EXPECT_EQ(v->eventid - 1000, v->lastlogsize);
			EXPECT_EQ(severity_of[v->eventid - 1000], v->severity);
			EXPECT_EQ(1700000000u, v->timestamp);
			EXPECT_STREQ(c.key, v->key);
		}
		EXPECT_EQ(c.event_ids, got);
		EXPECT_EQ(CHECK_ACTIVE, active_data()->checks[0].status);
		// The position reaches the last record even when the filter lets only one through, so
		// rejected records are not read again.
		EXPECT_EQ(7u, active_data()->checks[0].lastlogsize);

		// The next key must again be checks[0] and find no values left from this one.
		free_active_metrics();
		value_buffer_clear(&active_data()->buffer);
		init_active_metrics();
	}
}

TEST_F(EventlogCheck, budgets_of_one_pass)
{
	fake_eventlog::use_log use(log);

	log.fill(1, 100);

	/* maxlines 2, refresh 5: ten values sent... */
	add_check("eventlog[Application,,,,,2]", "sent", 5, 0, 0);
	/* ...and, when nothing passes, forty records examined. */
	add_check("eventlog[Application,nothing matches this,,,,2]", "examined", 5, 0, 0);
	for (int i = 0; i < 2; i++)
		active_data()->checks[i].skip_existing = 0;

	process_active_checks(SERVER, PORT);

	// Both checks share the buffer, so a total of ten also shows that the second sent nothing. Its
	// position is 2 x 5 x 4 = 40: rejected records count against a budget four times that of sent
	// values.
	EXPECT_EQ(10u, values().size());
	EXPECT_EQ(10u, active_data()->checks[0].lastlogsize);
	EXPECT_EQ(40u, active_data()->checks[1].lastlogsize);
}

TEST_F(EventlogCheck, full_buffer_stops_the_pass_and_keeps_the_position)
{
	fake_eventlog::use_log use(log);

	/* A buffer of 4 takes two persistent values. */
	free_active_metrics();
	// SetUp has already made a buffer of 1000; unless it is destroyed and the flag cleared, the
	// new size would not take effect.
	value_buffer_destroy(&active_data()->buffer);
	active_data()->buffer_created = 0;
	config_buffer_size = 4;
	init_active_metrics();

	log.fill(1, 5);
	add_check("eventlog[Application]", "first", 30, 0, 0);
	add_check("agent.ping", "after", 30, 0, 0);
	active_data()->checks[0].skip_existing = 0;

	process_active_checks(SERVER, PORT);

	auto stored = values();
	ASSERT_EQ(2u, stored.size());
	EXPECT_EQ(1u, stored[0]->lastlogsize);
	EXPECT_EQ(2u, stored[1]->lastlogsize);
	// Record 3 was refused, so the position stays at the last stored one and the next pass begins
	// with record 3.
	EXPECT_EQ(2u, active_data()->checks[0].lastlogsize);
	// Neither check is rescheduled: the first is still due, and the pass ended before it reached
	// the second.
	EXPECT_EQ(0, active_data()->checks[0].nextcheck);
	EXPECT_EQ(0, active_data()->checks[1].nextcheck);
	EXPECT_EQ(CHECK_ACTIVE, active_data()->checks[0].status);
}

/* A pass begun after a stop evaluates no check, and a reader's loop ends after the record
 * in hand, with the check's position on it. */
TEST_F(EventlogCheck, stop_ends_the_pass_between_two_records)
{
	agent_running_saved running;
	fake_eventlog::use_log use(log);

	log.fill(1, 100);
	add_check("eventlog[Application]", "events", 30, 0, 0);
	add_check("agent.ping", "after", 30, 0, 0);
	active_data()->checks[0].skip_existing = 0;
	agent_request_stop();

	process_active_checks(SERVER, PORT);
	EXPECT_TRUE(values().empty());
	EXPECT_EQ(0, active_data()->checks[1].nextcheck);

	EXPECT_EQ(SUCCEED, process_eventlog_check(&active_data()->checks[0], SERVER, PORT));
	ASSERT_EQ(1u, values().size());
	EXPECT_EQ(1u, values()[0]->lastlogsize);
	EXPECT_EQ(1u, active_data()->checks[0].lastlogsize);
}

TEST_F(EventlogCheck, skip_mode_starts_after_the_newest_record)
{
	fake_eventlog::use_log use(log);

	log.fill(101, 150);
	add_check("eventlog[System,,,,,,skip]", "skip", 30, 0, 0);
	process_active_checks(SERVER, PORT);

	EXPECT_TRUE(values().empty());
	EXPECT_EQ(150u, active_data()->checks[0].lastlogsize);
	EXPECT_EQ(0, active_data()->checks[0].skip_existing);

	log.append(event());
	// Makes the check due at once instead of after its 30-second interval.
	active_data()->checks[0].nextcheck = 0;
	process_active_checks(SERVER, PORT);

	ASSERT_EQ(1u, values().size());
	EXPECT_EQ(151u, values()[0]->lastlogsize);
}

TEST_F(EventlogCheck, unsupported_checks)
{
	// In order: a missing bracket, an eighth parameter, a zero line limit, an unknown mode, an
	// empty log name, and a log that fails to open. For the first five the fake log would open, so
	// the key alone is the cause.
	const struct {
		const char *key;
		unsigned long open_error;
	} cases[] = {
		{"eventlog[Application", 0},
		{"eventlog[Application,,,,,,,extra]", 0},
		{"eventlog[Application,,,,,0]", 0},
		{"eventlog[Application,,,,,,sometimes]", 0},
		{"eventlog[]", 0},
		{"eventlog[NoSuchLog]", fake_eventlog::ERROR_NOT_FOUND},
	};

	log.fill(1, 3);
	fake_eventlog::use_log use(log);

	for (const auto &c : cases) {
		SCOPED_TRACE(c.key);
		log.open_error = c.open_error;
		add_check(c.key, c.key, 30, 42, 0);
		process_active_checks(SERVER, PORT);

		auto stored = values();
		ASSERT_EQ(1u, stored.size());
		EXPECT_STREQ("NVN_NOTSUPPORTED", stored[0]->value);
		// The notice carries the position given to add_check, so being unsupported does not lose
		// the place in the log.
		EXPECT_EQ(42u, stored[0]->lastlogsize);
		EXPECT_EQ(0, stored[0]->persistent);
		EXPECT_EQ(CHECK_NOTSUPPORTED, active_data()->checks[0].status);

		free_active_metrics();
		value_buffer_clear(&active_data()->buffer);
		init_active_metrics();
	}
}

}
