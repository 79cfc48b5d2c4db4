/* The event-log procedure of the active checks over a fake channel: the same filters,
 * severities, budgets, skip mode and stop on a full buffer as for a classic log, and the
 * check that becomes unsupported when the channel cannot be read. */
#include "active_fixture.h"
#include "fake_eventlog_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/* No server listens on the port, so every upload fails and the values stay to be seen. */
const char SERVER[] = "127.0.0.1";
const unsigned short PORT = 1;

// run adds one check and makes one pass over the active checks; the tests then read the buffered
// values and the check's position. next_pass drops both, so that the next case again finds its own
// check at index 0.
class ChannelCheck : public ActiveThreadTest {
protected:
	fake_channel::channel ch;

	void SetUp() override
	{
		config_max_lines_per_second = 100;
		config_hostname = (char *)"h";
		start(1000);
	}

	// Collects the stored values in buffer order; a null argument asks for the first one and a
	// null result ends the walk. The pointers lead into the buffer, so they are good only until
	// next_pass clears it.
	static std::vector<const buffered_value *> values()
	{
		std::vector<const buffered_value *> out;

		for (const buffered_value *v = NULL; NULL != (v = value_buffer_next(&active_data()->buffer, v));)
			out.push_back(v);

		return out;
	}

	void run(const char *key, int refresh = 30, bool skip = false, uint64_t lastlogsize = 0)
	{
		add_check(key, key, refresh, lastlogsize, 0);
		// The check just added is the last one in the array. Its flag is written for both values
		// of skip, so that a test never depends on what add_check left there.
		active_data()->checks[active_data()->check_count - 1].skip_existing = skip ? 1 : 0;
		process_active_checks(SERVER, PORT);
	}

	void next_pass()
	{
		free_active_metrics();
		value_buffer_clear(&active_data()->buffer);
		init_active_metrics();
	}
};

TEST_F(ChannelCheck, filters_and_severities)
{
	const struct {
		unsigned level;
		uint64_t keywords;
		const char *provider, *message;
	} kinds[] = {
		{4, 0, "Microsoft-Windows-PowerShell", "started"},
		{2, 0, "Microsoft-Windows-PowerShell", "disk failed"},
		{3, 0, "Microsoft-Windows-Sysmon", "low space"},
		{0, EVENTLOG_KEYWORD_AUDIT_SUCCESS, "Microsoft-Windows-Security-Auditing", "logon"},
		{0, EVENTLOG_KEYWORD_AUDIT_FAILURE, "Microsoft-Windows-Security-Auditing", "logon failed"},
		{1, 0, "Microsoft-Windows-Sysmon", "critical"},
	};
	// The cases use one filter each. "failed" is found in the messages of 1002 and 1005, and the
	// error filter also takes 1006, because the critical level 1 counts as an error. The
	// expression ^100[36]$ is matched against the event ID.
	const struct {
		const char *key;
		std::vector<uint32_t> event_ids;
	} cases[] = {
		{"eventlog[Test/Operational]", {1001, 1002, 1003, 1004, 1005, 1006}},
		{"eventlog[Test/Operational,failed]", {1002, 1005}},
		{"eventlog[Test/Operational,,error]", {1002, 1006}},
		{"eventlog[Test/Operational,,Failure Audit|Success Audit]", {1004, 1005}},
		{"eventlog[Test/Operational,,,Microsoft-Windows-Sysmon]", {1003, 1006}},
		{"eventlog[Test/Operational,,,,^100[36]$]", {1003, 1006}},
	};
	// Indexed by record ID, which runs from 1 to 6; element 0 only fills the place.
	const uint16_t severity_of[] = {0, 1, 4, 2, 8, 7, 4};

	ch.fill(1, 0);
	ch.providers.insert({"Microsoft-Windows-Sysmon", "Microsoft-Windows-Security-Auditing"});
	for (const auto &k : kinds) {
		fake_channel::event e;
		e.level = k.level;
		e.keywords = k.keywords;
		e.provider = k.provider;
		e.message = k.message;
		// Taken before the event is appended, so record n gets the event ID 1000 + n. The checks
		// below use this to get from an ID back to the record and its kind.
		e.event_id = 1001 + (unsigned)ch.events.size();
		e.time = "2023-11-14T22:13:20Z";
		ch.append(e);
	}
	fake_channel::use_channel use(ch);

	for (const auto &c : cases) {
		SCOPED_TRACE(c.key);
		run(c.key);

		std::vector<uint32_t> got;
		for (const buffered_value *v : values()) {
			got.push_back(v->eventid);
			EXPECT_EQ(1, v->persistent);
			EXPECT_EQ(v->eventid - 1000, v->lastlogsize);
			EXPECT_EQ(severity_of[v->eventid - 1000], v->severity);
			// 2023-11-14T22:13:20Z in seconds since 1970: the value carries the event's own time,
			// not the time of the pass.
			EXPECT_EQ(1700000000u, v->timestamp);
			EXPECT_STREQ(kinds[v->eventid - 1001].message, v->value);
		}
		EXPECT_EQ(c.event_ids, got);
		EXPECT_EQ(CHECK_ACTIVE, active_data()->checks[0].status);
		// Events the filter drops move the position too: with "failed" the last match is record 5,
		// yet the check ends at 6 and does not read record 6 again.
		EXPECT_EQ(6u, active_data()->checks[0].lastlogsize);
		next_pass();
	}

	EXPECT_EQ(0, ch.handles);
}

TEST_F(ChannelCheck, budgets_of_one_pass)
{
	fake_channel::use_channel use(ch);

	ch.fill(1, 100);
	/* maxlines 2, refresh 5: ten values sent, and forty events examined when none passes. */
	run("eventlog[Test/Operational,,,,,2]", 5);
	// The 2 in the key takes the place of the general limit of 100 lines per second, which would
	// have let all hundred events through: 2 lines times 5 seconds make 10.
	EXPECT_EQ(10u, values().size());
	EXPECT_EQ(10u, active_data()->checks[0].lastlogsize);
	next_pass();

	run("eventlog[Test/Operational,nothing matches this,,,,2]", 5);
	EXPECT_EQ(40u, active_data()->checks[0].lastlogsize);
	EXPECT_EQ(0, ch.handles);
}

TEST_F(ChannelCheck, full_buffer_stops_the_pass_and_keeps_the_position)
{
	fake_channel::use_channel use(ch);

	/* A buffer of 4 takes two persistent values. */
	free_active_metrics();
	// SetUp has already started with room for 1000 values, so the checks and the buffer are
	// released before the smaller start.
	free_active_buffer();
	start(4);

	ch.fill(1, 5);
	add_check("eventlog[Test/Operational]", "first", 30, 0, 0);
	add_check("agent.ping", "after", 30, 0, 0);
	active_data()->checks[0].skip_existing = 0;
	process_active_checks(SERVER, PORT);

	auto stored = values();
	ASSERT_EQ(2u, stored.size());
	EXPECT_EQ(1u, stored[0]->lastlogsize);
	EXPECT_EQ(2u, stored[1]->lastlogsize);
	// The position stays at the last value that was stored, so events 3 to 5 are still ahead of
	// the check and none is lost.
	EXPECT_EQ(2u, active_data()->checks[0].lastlogsize);
	/* The ping after it waits too: both checks are due again at the next pass. */
	EXPECT_EQ(0, active_data()->checks[0].nextcheck);
	EXPECT_EQ(0, active_data()->checks[1].nextcheck);
	EXPECT_EQ(0, ch.handles);
}

TEST_F(ChannelCheck, skip_mode_then_the_events_written_after)
{
	fake_channel::use_channel use(ch);

	ch.fill(101, 150);
	run("eventlog[Test/Operational,,,,,,skip]", 30, true);
	EXPECT_TRUE(values().empty());
	EXPECT_EQ(150u, active_data()->checks[0].lastlogsize);

	ch.append(fake_channel::event());
	ch.append(fake_channel::event());
	// Makes the check due at once instead of after its 30 seconds. The skip counts for the first
	// pass only: events 151 and 152 are sent now.
	active_data()->checks[0].nextcheck = 0;
	process_active_checks(SERVER, PORT);

	auto stored = values();
	ASSERT_EQ(2u, stored.size());
	EXPECT_EQ(151u, stored[0]->lastlogsize);
	EXPECT_EQ(152u, stored[1]->lastlogsize);
}

TEST_F(ChannelCheck, cleared_channel_is_read_from_its_start)
{
	fake_channel::use_channel use(ch);

	ch.fill(1, 3);
	// Position 500 lies beyond the newest record 3, which can only mean that the channel was
	// cleared, so reading starts again at record 1.
	run("eventlog[Test/Operational]", 30, false, 500);

	std::vector<uint64_t> positions;
	for (const buffered_value *v : values())
		positions.push_back(v->lastlogsize);
	EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), positions);
}

TEST_F(ChannelCheck, unreadable_channel_is_unsupported)
{
	fake_channel::use_channel use(ch);

	ch.fill(1, 3);
	ch.log_error = EVENTLOG_ERROR_CHANNEL_NOT_FOUND;
	run("eventlog[Nvn/NoSuchChannel]", 30, false, 42);

	auto stored = values();
	ASSERT_EQ(1u, stored.size());
	EXPECT_STREQ("NVN_NOTSUPPORTED", stored[0]->value);
	EXPECT_EQ(42u, stored[0]->lastlogsize);
	EXPECT_EQ(CHECK_NOTSUPPORTED, active_data()->checks[0].status);
}

}
