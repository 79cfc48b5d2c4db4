/* The CPU items over a collector record built by hand: which entry each parameter
 * selects, which window each mode averages, and when the items fail. */
#include "nvnsysinfo/handlers.h"
#include "nvnperf/perfstat.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

/* The logical processors as the system lists them, found apart from the code under test:
 * the processors of this process's group, or those of every group where there are more. */
unsigned system_processors(void)
{
	WORD groups = GetActiveProcessorGroupCount();
	SYSTEM_INFO info;

	if (1 >= groups) {
		GetSystemInfo(&info);
		return info.dwNumberOfProcessors;
	}

	unsigned count = 0;

	for (WORD group = 0; group < groups; group++)
		count += GetActiveProcessorCount(group);

	return count;
}

/* A collector of two processors: all at 10 + n, processor 0 at 20 + n, processor 1 at
 * 30 + n, the queue at 4, with 1000 samples n = 1 ... 1000. */
class cpu_items : public ::testing::Test {
protected:
	std::vector<perf_counter_entry *> cpus;
	// Slot 0 is the entry for all processors and slot n + 1 the one for processor n, so parameter
	// "1" reads slot 2.
	perf_counter_entry *slots[3] = {};
	collector_data data = {};

	void SetUp() override
	{
		for (int i = 0; i < 3; i++) {
			slots[i] = perf_counter_entry_create(NULL, "cpu", PERF_COUNTER_INTERVAL_MAX);
			for (int n = 1; n <= 1000; n++)
				perf_counter_store(slots[i], 10 * (i + 1) + n);
		}

		// The record only points at the fixture's array. It has three slots for a count of 2,
		// because the entry for all processors is not counted.
		data.cpu_counters = slots;
		data.cpu_count = 2;
		data.queue_counter = perf_counter_entry_create(NULL, "queue", PERF_COUNTER_INTERVAL_MAX);
		perf_counter_store(data.queue_counter, 4);
		data.cpu_ready = 1;
		// The handlers find their data through this global, so it must point at the record before
		// any of them is called.
		collector = &data;
	}

	void TearDown() override
	{
		// The global is cleared before the entries are freed, so it never points at a record with
		// released counters.
		collector = NULL;
		for (int i = 0; i < 3; i++)
			perf_counter_entry_free(slots[i]);
		perf_counter_entry_free(data.queue_counter);
	}
};

struct item_case {
	const char *params;
	int ret;
	double value;
};

// Runs one case. The value is read only after a success, since a failing handler has no number to
// give; the value column of failing rows is therefore unused.
void check(item_handler handler, const item_case &c)
{
	SCOPED_TRACE(c.params);

	item_result result;

	result_init(&result);
	ASSERT_EQ(c.ret, handler("", c.params, 0, &result));
	if (ITEM_OK == c.ret) {
		EXPECT_DOUBLE_EQ(c.value, *(double *)result_get(&result, RESULT_DOUBLE));
	}
	result_free(&result);
}

// With samples 1 to 1000, a window of the last 60 holds 941 to 1000 and averages 970.5. The last
// 300 average 850.5 and the last 900 average 550.5. The first term, 10, 20 or 30, tells which
// entry was read, so a wrong entry and a wrong window both show.
TEST_F(cpu_items, UtilSelectsEntryAndWindow)
{
	// Empty parameters take the defaults: all, system, avg1. Processor "2" is the first number
	// past the count of 2, and modes are matched by exact case.
	const item_case cases[] = {
		{"", ITEM_OK, 10 + 970.5},
		{"all,system,avg1", ITEM_OK, 10 + 970.5},
		{"all,,avg5", ITEM_OK, 10 + 850.5},
		{",,avg15", ITEM_OK, 10 + 550.5},
		{"0", ITEM_OK, 20 + 970.5},
		{" 1 ", ITEM_OK, 30 + 970.5},
		{"1,system,avg15", ITEM_OK, 30 + 550.5},
		{"2", ITEM_FAIL, 0},
		{"-1", ITEM_FAIL, 0},
		{"x", ITEM_FAIL, 0},
		{"all,user", ITEM_FAIL, 0},
		{"all,system,avg2", ITEM_FAIL, 0},
		{"all,system,AVG1", ITEM_FAIL, 0},
		{"all,system,avg1,x", ITEM_FAIL, 0},
	};

	for (const item_case &c : cases)
		check(system_cpu_util, c);
}

TEST_F(cpu_items, LoadAllAndPerProcessor)
{
	const item_case cases[] = {
		{"", ITEM_OK, 4},
		{"all,avg15", ITEM_OK, 4},
		{"percpu,avg5", ITEM_OK, 4.0 / system_processors()},
		{"cpu0", ITEM_FAIL, 0},
		{"all,avg30", ITEM_FAIL, 0},
		{"all,avg1,x", ITEM_FAIL, 0},
	};

	for (const item_case &c : cases)
		check(system_cpu_load, c);
}

TEST_F(cpu_items, FailWithoutValues)
{
	/* An entry without a value yet fails that processor only. */
	slots[2]->state = COUNTER_ONE_SAMPLE;
	// Slot 2 belongs to processor 1, so "1" fails while "0" still reads the full window of slot 1.
	check(system_cpu_util, {"1", ITEM_FAIL, 0});
	check(system_cpu_util, {"0", ITEM_OK, 20 + 970.5});

	// The stored sample of 4 is still there; the state alone makes the item fail.
	data.queue_counter->state = COUNTER_ADDED;
	check(system_cpu_load, {"", ITEM_FAIL, 0});

	/* No collector, or one whose entries were not registered. */
	struct not_started_case {
		collector_data *record;
		item_handler handler;
	};

	data.cpu_ready = 0;
	// The pointer is kept aside while the record shows NULL, so that the entry can still be freed
	// by tear-down.
	perf_counter_entry *queue = data.queue_counter;

	data.queue_counter = NULL;

	const not_started_case cases[] = {
		{NULL, system_cpu_util},
		{NULL, system_cpu_load},
		{&data, system_cpu_util},
		{&data, system_cpu_load},
	};

	for (const not_started_case &c : cases) {
		item_result result;

		// Set for each row, because the first two need no record at all and the last two need one
		// that is present but not ready.
		collector = c.record;
		result_init(&result);
		EXPECT_EQ(ITEM_FAIL, c.handler("", "", 0, &result));
		// This must stop the test on a missing message, as the next line dereferences the pointer.
		ASSERT_NE(nullptr, result_get(&result, RESULT_MESSAGE));
		EXPECT_STREQ("Collector is not started!", *(char **)result_get(&result, RESULT_MESSAGE));
		result_free(&result);
	}

	// Without this, tear-down would be handed NULL and the queue entry would leak.
	data.queue_counter = queue;
}

TEST(CpuNum, WholeHost)
{
	item_result result;

	result_init(&result);
	ASSERT_EQ(ITEM_OK, system_cpu_num("", "online", 0, &result));
	EXPECT_EQ((uint64_t)system_processors(), *(uint64_t *)result_get(&result, RESULT_UINT64));
	EXPECT_LE(1u, *(uint64_t *)result_get(&result, RESULT_UINT64));
	result_free(&result);

	result_init(&result);
	EXPECT_EQ(ITEM_FAIL, system_cpu_num("", "max", 0, &result));
	EXPECT_EQ(ITEM_FAIL, system_cpu_num("", "online,x", 0, &result));
	result_free(&result);
}

} // namespace
