/* The collector's processor entries over a fake counter library, on the native build's
 * one processor without processor times: their paths built from names by index,
 * sharing with configured counters, and what is left when the counters cannot be
 * registered. */

#include "norvane_agent/core/stats.h"

#include "nvncommon/alias.h"
#include "nvnperf/fake_pdh.h"

#include <gtest/gtest.h>

namespace {

class cpu_collector : public ::testing::Test {
protected:
	fake_pdh pdh;

	void SetUp() override
	{
		pdh.names[238] = L"Processor";
		pdh.names[6] = L"% Processor Time";
		pdh.names[2] = L"System";
		pdh.names[44] = L"Processor Queue Length";
		pdh.add(L"\\Processor(_Total)\\% Processor Time", {{10, 0, 0}, {20, 0, 0}}, true);
		pdh.add(L"\\Processor(0)\\% Processor Time", {{30, 0, 0}, {40, 0, 0}}, true);
		pdh.add(L"\\System\\Processor Queue Length", {{2, 0, 0}});
		ASSERT_EQ(SUCCEED, init_perf_collector());
		init_collector_data();
	}

	void TearDown() override
	{
		free_collector_data();
		free_perf_collector();
		alias_free_all();
		EXPECT_EQ(0, pdh.live_handles());
	}
};

TEST_F(cpu_collector, EntriesForAllAndEachProcessor)
{
	/* The native build counts one processor: "_Total" and "0". */
	ASSERT_EQ(1, collector->cpu_count);

	/* Configured first, as at start: the same path and interval is the same entry. */
	perf_counter_entry *configured = add_perf_counter("total", "\\Processor(_Total)\\% Processor Time", 900);

	ASSERT_EQ(SUCCEED, init_cpu_collector(collector));
	EXPECT_EQ(1, collector->cpu_ready);
	EXPECT_EQ(configured, collector->cpu_counters[0]);
	EXPECT_STREQ("\\Processor(0)\\% Processor Time", collector->cpu_counters[1]->counterpath);
	ASSERT_NE(nullptr, collector->queue_counter);
	EXPECT_STREQ("\\System\\Processor Queue Length", collector->queue_counter->counterpath);
	EXPECT_EQ(900, collector->queue_counter->interval);

	collect_perfstat();
	collect_perfstat();
	EXPECT_EQ(20, perf_counter_average(collector->cpu_counters[0], 60));
	EXPECT_EQ(40, perf_counter_average(collector->cpu_counters[1], 60));
	EXPECT_EQ(2, perf_counter_average(collector->queue_counter, 0));

	free_cpu_collector(collector);
	EXPECT_EQ(0, collector->cpu_ready);
	EXPECT_EQ(nullptr, collector->queue_counter);
	EXPECT_EQ(nullptr, collector->cpu_counters[0]);
	EXPECT_EQ(nullptr, collector->cpu_counters[1]);
	EXPECT_EQ(nullptr, perf_counter_list);
}

TEST_F(cpu_collector, MissingProcessorInstanceStaysForLater)
{
	pdh.find(L"\\Processor(0)\\% Processor Time")->validate_status = PDH_CSTATUS_NO_INSTANCE;

	ASSERT_EQ(SUCCEED, init_cpu_collector(collector));
	EXPECT_EQ(COUNTER_INACTIVE, collector->cpu_counters[1]->state);
	EXPECT_EQ(COUNTER_ADDED, collector->cpu_counters[0]->state);
	free_cpu_collector(collector);
}

TEST_F(cpu_collector, QueueLengthMissingLeavesTheProcessors)
{
	pdh.find(L"\\System\\Processor Queue Length")->validate_status = PDH_CSTATUS_NO_COUNTER;

	EXPECT_EQ(FAIL, init_cpu_collector(collector));
	EXPECT_EQ(1, collector->cpu_ready);
	EXPECT_NE(nullptr, collector->cpu_counters[0]);
	EXPECT_EQ(nullptr, collector->queue_counter);
	free_cpu_collector(collector);
}

/* Without the processor counters and without processor times (the native build has
 * none), nothing is left referenced. */
TEST_F(cpu_collector, NoSourceLeavesNothing)
{
	pdh.find(L"\\Processor(0)\\% Processor Time")->add_status = PDH_CSTATUS_NO_OBJECT;

	EXPECT_EQ(FAIL, init_cpu_collector(collector));
	EXPECT_EQ(0, collector->cpu_ready);
	EXPECT_EQ(nullptr, collector->cpu_counters[0]);
	EXPECT_EQ(nullptr, collector->cpu_counters[1]);
	EXPECT_EQ(nullptr, collector->queue_counter);
	free_cpu_collector(collector);
}

} // namespace
