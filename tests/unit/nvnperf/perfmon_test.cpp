/* Counter access over a fake counter library: names by index and their cache, index
 * paths rewritten to names, one-shot reads and value computation. */

#include "nvnperf/fake_pdh.h"
#include "nvnperf/perfmon.h"
#include "nvnperf/utf8_text.h"

#include "nvncommon/str.h"
#include "nvncommon/wide.h"
#include "nvnlog/log.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

namespace {

/* Debug lines go to standard error while a test looks at them. */
class debug_log {
public:
	debug_log()
	{
		// The level has to be raised first, since debug lines are dropped by default.
		nvn_log_open(LOGTYPE_CONSOLE, LOGLEVEL_DEBUG, NULL);
		// GoogleTest allows one capture of standard error at a time, so two of these objects must
		// not be alive together; tests that need several put each in its own block.
		testing::internal::CaptureStderr();
	}
	~debug_log()
	{
		// A capture nobody read must still be ended, or the next one could not start.
		if (!taken)
			testing::internal::GetCapturedStderr();
		nvn_log_reset();
	}
	// Call it once per object: reading the text also ends the capture.
	std::string text()
	{
		taken = true;
		return testing::internal::GetCapturedStderr();
	}

private:
	bool taken = false;
};

/* English names of the indexes the agent uses. */
void add_names(fake_pdh &pdh)
{
	pdh.names[2] = L"System";
	pdh.names[6] = L"% Processor Time";
	pdh.names[44] = L"Processor Queue Length";
	pdh.names[238] = L"Processor";
}

TEST(CheckCounterPath, IndexesBecomeNames)
{
	struct check_case {
		const char *path;
		int result;
		const char *after;
	};
	// Object and counter are judged separately: in "\238a\6" the object is no plain number and
	// stays, while 6 becomes a name. Machine, parent, instance and "#1" pass through untouched.
	const check_case cases[] = {
		{"\\2\\44", SUCCEED, "\\System\\Processor Queue Length"},
		{"\\238(_Total)\\6", SUCCEED, "\\Processor(_Total)\\% Processor Time"},
		{"\\\\host\\238(parent/3#1)\\6", SUCCEED, "\\\\host\\Processor(parent/3#1)\\% Processor Time"},
		{"\\238a\\6", SUCCEED, "\\238a\\% Processor Time"},
		{"\\System\\44", SUCCEED, "\\System\\Processor Queue Length"},
		{"\\System\\Processes", SUCCEED, "\\System\\Processes"},
		/* An index not in the table still gives a path, one that names no counter. */
		{"\\9999\\6", SUCCEED, "\\UnknownPerformanceCounter\\% Processor Time"},
		{"System\\Processes", FAIL, "System\\Processes"},
	};

	for (const check_case &c : cases) {
		SCOPED_TRACE(c.path);

		fake_pdh pdh;
		char path[PDH_MAX_COUNTER_PATH];

		add_names(pdh);
		// The check rewrites the path in place, so it gets a writable buffer with room for the
		// longer names.
		bounded_copy(path, c.path, sizeof(path));
		EXPECT_EQ(c.result, check_counter_path(path));
		EXPECT_STREQ(c.after, path);
	}
}

TEST(CheckCounterPath, LogsOnlyAConversion)
{
	fake_pdh pdh;
	char path[PDH_MAX_COUNTER_PATH];

	add_names(pdh);

	{
		debug_log log;

		bounded_copy(path, "\\2\\44", sizeof(path));
		ASSERT_EQ(SUCCEED, check_counter_path(path));
		EXPECT_NE(std::string::npos, log.text().find("counter path converted to '\\System\\Processor Queue Length'"));
	}
	{
		debug_log log;

		bounded_copy(path, "\\System\\Processes", sizeof(path));
		ASSERT_EQ(SUCCEED, check_counter_path(path));
		EXPECT_EQ(std::string::npos, log.text().find("converted"));
	}
	{
		debug_log log;

		// A path without a counter part cannot be parsed, and the failure is logged with the path
		// as given.
		bounded_copy(path, "\\System", sizeof(path));
		ASSERT_EQ(FAIL, check_counter_path(path));
		EXPECT_NE(std::string::npos, log.text().find("cannot get required buffer size for counter path '\\System'"));
	}
}

TEST(CheckCounterPath, RebuiltPathTooLongFails)
{
	fake_pdh pdh;
	char path[PDH_MAX_COUNTER_PATH];
	// As given, the path has 2037 characters and fits the buffer. With "System" and "Processor
	// Queue Length" in place of 2 and 44 it would need 2062, which does not.
	std::string instance(2030, 'i');
	std::string original = "\\2(" + instance + ")\\44";

	add_names(pdh);
	bounded_copy(path, original.c_str(), sizeof(path));

	debug_log log;

	EXPECT_EQ(FAIL, check_counter_path(path));
	// A failed rewrite must leave the caller's path as it was, not half converted.
	EXPECT_EQ(original, path);
	EXPECT_NE(std::string::npos,
			log.text().find("check_counter_path(): cannot make counterpath for \"\\System\\Processor Queue Length\""));
}

TEST(CounterName, LookedUpOncePerIndex)
{
	fake_pdh pdh;

	// No other test here uses this index, so its name cannot have been cached before the lookups
	// are counted.
	pdh.names[4242] = L"Cached Name";

	const wchar_t *first = get_counter_name(4242);
	const wchar_t *second = get_counter_name(4242);

	// The same pointer, not just equal text: the second call returns the stored name.
	EXPECT_EQ(first, second);
	EXPECT_EQ("Cached Name", utf8(first));
	EXPECT_EQ(1, pdh.lookups);

	/* A failed lookup is not kept: the next call asks again. */
	EXPECT_EQ("UnknownPerformanceCounter", utf8(get_counter_name(4343)));
	pdh.names[4343] = L"Late Name";
	EXPECT_EQ("Late Name", utf8(get_counter_name(4343)));
	// One lookup for 4242 and two for 4343, the failed one and the one that found the late name.
	EXPECT_EQ(3, pdh.lookups);
}

TEST(ReadCounterOnce, ValuesAndFailures)
{
	struct once_case {
		const char *name;
		bool rate;
		std::vector<fake_sample> samples;
		const char *path;
		uint32_t status;
		double value;
		int sleeps;
	};
	// A rate counter has no value at its first sample, so it costs one wait and a second
	// collection; the fake then returns the newer sample itself, 20. A negative value is likewise
	// waited out. Other errors end the read at once, without a wait, and leave value at its
	// initial -1.
	const once_case cases[] = {
		{"instant counter", false, {{42.5, 0, 0}}, "\\System\\Processes", 0, 42.5, 0},
		{"rate counter: second sample", true, {{10, 0, 0}, {20, 0, 0}}, "\\System\\Processes", 0, 20, 1},
		{"negative value skipped", false, {{1, 0, PDH_CALC_NEGATIVE_VALUE}, {7, 0, 0}}, "\\System\\Processes", 0, 7, 1},
		{"counter missing: no wait", false, {{1, 0, 0}}, "\\System\\Nothing", PDH_CSTATUS_NO_OBJECT, -1, 0},
		{"raw sample bad", false, {{1, PDH_CSTATUS_NO_INSTANCE, 0}}, "\\System\\Processes", PDH_CSTATUS_NO_INSTANCE,
				-1, 0},
		{"value bad", false, {{1, 0, PDH_CSTATUS_NO_COUNTER}}, "\\System\\Processes", PDH_CSTATUS_NO_COUNTER, -1, 0},
	};

	for (const once_case &c : cases) {
		SCOPED_TRACE(c.name);

		fake_pdh pdh;
		double value = -1;

		pdh.add(L"\\System\\Processes", c.samples, c.rate);
		EXPECT_EQ(c.status, read_counter_once("PERF_COUNTER", c.path, &value));
		EXPECT_EQ(c.value, value);
		EXPECT_EQ(c.sleeps, pdh.sleeps);
		// Success or failure, the read must remove its counter and close its query.
		EXPECT_EQ(0, pdh.live_handles());
		EXPECT_EQ(pdh.opens, pdh.closes);
	}
}

TEST(ReadCounterOnce, GivesUpAfterTimeout)
{
	fake_pdh pdh;
	// The timeout is a global shared with other tests, so it is saved here and put back at the
	// end.
	int saved = counter_read_timeout;
	double value = -1;

	/* A rate counter whose second sample never comes. */
	pdh.add(L"\\System\\Processes", {{5, 0, PDH_CSTATUS_INVALID_DATA}}, true);
	counter_read_timeout = 1;

	debug_log log;

	EXPECT_EQ(PDH_CSTATUS_INVALID_DATA, read_counter_once("PERF_COUNTER", "\\System\\Processes", &value));
	EXPECT_EQ(-1, value);
	// Only a lower bound, as the number of waits before the timeout is not fixed.
	EXPECT_LE(1, pdh.sleeps);
	EXPECT_NE(std::string::npos,
			log.text().find("PERF_COUNTER(): timeout while calculating counter value '\\System\\Processes'"));
	EXPECT_EQ(0, pdh.live_handles());
	counter_read_timeout = saved;
}

TEST(ReadCounterOnce, QueryFailures)
{
	{
		fake_pdh pdh;
		double value = -1;

		pdh.open_status = PDH_INVALID_ARGUMENT;
		EXPECT_EQ(PDH_INVALID_ARGUMENT, read_counter_once("PERF_COUNTER", "\\System\\Processes", &value));
		// No query was opened, so there is none to close.
		EXPECT_EQ(0, pdh.closes);
	}
	{
		fake_pdh pdh;
		double value = -1;

		pdh.add(L"\\System\\Processes", {{1, 0, 0}});
		// Collecting fails after the counter was added, so this path has both a counter and a
		// query to clean up.
		pdh.collect_status = PDH_CSTATUS_NO_MACHINE;
		EXPECT_EQ(PDH_CSTATUS_NO_MACHINE, read_counter_once("PERF_COUNTER", "\\System\\Processes", &value));
		EXPECT_EQ(0, pdh.live_handles());
		EXPECT_EQ(1, pdh.closes);
	}
}

TEST(ComputeCounterValue, PreviousSampleOnlyOnceOneIsThere)
{
	fake_pdh pdh;
	pdh_query query = NULL;
	pdh_counter counter = NULL;
	// Two slots used in turn: slot names the one for the newest sample, and the other holds the
	// sample before it. Each computation below flips slot, from 0 to 1 and back to 0.
	raw_counter raw[2] = {};
	double value = 0;
	int slot = 0;

	pdh.add(L"\\System\\Processes", {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, true);
	ASSERT_EQ(0u, open_counter_query("test", &query));

	int state = COUNTER_INACTIVE;

	ASSERT_EQ(0u, attach_counter("test", &state, query, "\\System\\Processes", &counter));
	EXPECT_EQ(COUNTER_ADDED, state);

	/* Both slots filled before the first computation: still no previous sample. */
	ASSERT_EQ(0u, collect_counter_query("test", "", query));
	// Filling the other slot as well makes it look like an earlier sample; the state, still
	// COUNTER_ADDED, must be what decides that there is none.
	ASSERT_EQ(0u, read_raw_counter("test", "", counter, &raw[1]));
	ASSERT_EQ(0u, read_raw_counter("test", "", counter, &raw[0]));
	EXPECT_EQ(PDH_CSTATUS_INVALID_DATA, compute_counter_value("test", "", &state, counter, raw, &slot, &value));
	EXPECT_FALSE(pdh.previous_passed);
	// Although no value came out, the sample counts: the state advances and slot moves on, so the
	// next reading does not overwrite it.
	EXPECT_EQ(COUNTER_ONE_SAMPLE, state);
	EXPECT_EQ(1, slot);

	ASSERT_EQ(0u, collect_counter_query("test", "", query));
	ASSERT_EQ(0u, read_raw_counter("test", "", counter, &raw[slot]));
	EXPECT_EQ(0u, compute_counter_value("test", "", &state, counter, raw, &slot, &value));
	EXPECT_TRUE(pdh.previous_passed);
	// The second collection takes the sample 2, and the fake returns the newest sample, not a
	// difference.
	EXPECT_EQ(2, value);
	EXPECT_EQ(0, slot);

	/* An attach that fails on a counter already added removes it. */
	pdh.find(L"\\System\\Processes")->validate_status = PDH_CSTATUS_NO_INSTANCE;
	EXPECT_EQ(PDH_CSTATUS_NO_INSTANCE, attach_counter("test", &state, query, "\\System\\Processes", &counter));
	EXPECT_EQ(COUNTER_INACTIVE, state);
	// The handle is cleared along with the state, so the removed counter cannot be used again by
	// mistake.
	EXPECT_EQ(nullptr, counter);
	// The failed attach gave up the counter only; the query still belongs to the caller.
	close_counter_query(query);
}

} // namespace
