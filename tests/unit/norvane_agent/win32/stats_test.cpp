/* The collector's processor entries fed from the processor times, when the processor
 * counters cannot be registered: over readings of the test's own, the utilisation of all
 * processors and of each lands in its own entry and answers its own item. */
#include "norvane_agent/core/stats.h"

#include "nvnperf/fake_pdh.h"
#include "nvnperf/win32/fake_cputimes.h"
#include "nvnsysinfo/handlers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

/* Three processors in two groups, and a counter library without a single counter. */
class cpu_times_collector : public ::testing::Test {
protected:
	fake_pdh pdh;
	fake_cputimes cpus{{2, 1}};

	void SetUp() override
	{
		/* The first reading, which the sampler's probe and the first pass both take. */
		cpus.all = {1000, 2000, 1000};
		cpus.each = {{100, 200, 100}, {100, 200, 100}, {100, 200, 100}};
		ASSERT_EQ(SUCCEED, init_perf_collector());
		init_collector_data();
	}

	void TearDown() override
	{
		free_cpu_collector(collector);
		free_collector_data();
		free_perf_collector();
		EXPECT_EQ(0, pdh.live_handles());
	}

	/* The utilisation that an item gives for one processor parameter, or -1. */
	double util(const char *params)
	{
		item_result result;
		double value = -1;

		result_init(&result);
		if (ITEM_OK == system_cpu_util("", params, 0, &result))
			value = *(double *)result_get(&result, RESULT_DOUBLE);
		result_free(&result);

		return value;
	}
};

TEST_F(cpu_times_collector, EachProcessorInItsOwnEntry)
{
	ASSERT_EQ(3, collector->cpu_count);

	/* Without the queue length the registration fails, but the processors have entries. */
	EXPECT_EQ(FAIL, init_cpu_collector(collector));
	ASSERT_EQ(1, collector->cpu_ready);

	const char *names[] = {"processor times (all)", "processor times (0)", "processor times (1)",
			"processor times (2)"};

	for (int n = 0; n <= 3; n++) {
		ASSERT_NE(nullptr, collector->cpu_counters[n]);
		EXPECT_STREQ(names[n], collector->cpu_counters[n]->counterpath);
	}

	/* One reading gives no utilisation yet. */
	collect_cpu_times(collector);
	for (int n = 0; n <= 3; n++)
		EXPECT_NE(COUNTER_READY, collector->cpu_counters[n]->state) << n;
	EXPECT_EQ(-1, util(""));

	/* Over the next 1000 units: all busy 250 (25 %); processor 0 busy 10 %, processor 1
	 * 50 %, and processor 2, of the second group, 90 %. */
	cpus.all = {1000 + 750, 2000 + 500, 1000 + 500};
	cpus.each = {{100 + 900, 200 + 950, 100 + 50}, {100 + 500, 200 + 700, 100 + 300},
			{100 + 100, 200 + 200, 100 + 800}};
	collect_cpu_times(collector);

	const double expected[] = {25, 10, 50, 90};

	for (int n = 0; n <= 3; n++) {
		SCOPED_TRACE(n);
		ASSERT_EQ(COUNTER_READY, collector->cpu_counters[n]->state);
		EXPECT_DOUBLE_EQ(expected[n], perf_counter_average(collector->cpu_counters[n], 60));
	}

	EXPECT_DOUBLE_EQ(25, util(""));
	EXPECT_DOUBLE_EQ(10, util("0"));
	EXPECT_DOUBLE_EQ(50, util("1"));
	EXPECT_DOUBLE_EQ(90, util("2"));
	EXPECT_EQ(-1, util("3"));

	/* A processor whose times went back (as after a reset of its counters) adds no value;
	 * the others add theirs: all at 0 %, processor 2 at 100 %. */
	cpus.all = {1750 + 1000, 2500 + 1000, 1500};
	cpus.each = {{50, 100, 50}, {600 + 10, 900 + 10, 400}, {200, 400 + 100, 900}};
	collect_cpu_times(collector);
	EXPECT_DOUBLE_EQ((25 + 0) / 2.0, perf_counter_average(collector->cpu_counters[0], 60));
	EXPECT_DOUBLE_EQ(10, perf_counter_average(collector->cpu_counters[1], 60));
	EXPECT_DOUBLE_EQ((50 + 0) / 2.0, perf_counter_average(collector->cpu_counters[2], 60));
	EXPECT_DOUBLE_EQ((90 + 100) / 2.0, perf_counter_average(collector->cpu_counters[3], 60));

	free_cpu_collector(collector);
	EXPECT_EQ(0, collector->cpu_ready);
	for (int n = 0; n <= 3; n++)
		EXPECT_EQ(nullptr, collector->cpu_counters[n]);
}

/* Without processor times either, no entry is left. */
TEST_F(cpu_times_collector, NoTimesLeaveNoEntries)
{
	cpus.times_fail = true;

	EXPECT_EQ(FAIL, init_cpu_collector(collector));
	EXPECT_EQ(0, collector->cpu_ready);
	for (int n = 0; n <= collector->cpu_count; n++)
		EXPECT_EQ(nullptr, collector->cpu_counters[n]);

	/* A pass without a sampler changes nothing. */
	collect_cpu_times(collector);
	EXPECT_EQ(-1, util(""));
}

} // namespace
