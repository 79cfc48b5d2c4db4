/* The sampled counter list over a fake counter library: the averages of the ring, the
 * states an entry goes through in the collection passes, and the list's entries. */

#include "nvnperf/fake_pdh.h"
#include "nvnperf/perfstat.h"

#include "nvncommon/alias.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(PerfCounterAverage, OverTheRing)
{
	struct average_case {
		const char *name;
		int interval;
		int values; /* 1, 2, ... values stored */
		int n;
		double mean;
	};
	const average_case cases[] = {
		{"interval 1: the newest value", 1, 5, 0, 5},
		{"interval 1, n 1", 1, 5, 1, 5},
		{"the sum drops the oldest", 3, 4, 0, 3},
		{"n 2 of a wrapped ring", 3, 4, 2, 3.5},
		{"n 3 of a wrapped ring", 3, 4, 3, 3},
		{"n past the interval", 3, 4, 4, 0},
		{"10 values, all", 900, 10, 0, 5.5},
		{"10 values, last 60", 900, 10, 60, 5.5},
		{"one minute of 1000", 900, 1000, 60, 970.5},
		{"five minutes of 1000", 900, 1000, 300, 850.5},
		{"fifteen minutes of 1000", 900, 1000, 0, 550.5},
		{"walk across the wrap", 900, 905, 10, 900.5},
	};

	for (const average_case &c : cases) {
		SCOPED_TRACE(c.name);

		perf_counter_entry *entry = perf_counter_entry_create(NULL, "\\System\\Processes", c.interval);

		EXPECT_EQ(0, perf_counter_average(entry, 0));
		for (int v = 1; v <= c.values; v++)
			perf_counter_store(entry, v);

		EXPECT_EQ(COUNTER_READY, entry->state);
		EXPECT_DOUBLE_EQ(c.mean, perf_counter_average(entry, c.n));

		/* Only a ready entry has a mean. */
		entry->state = COUNTER_ONE_SAMPLE;
		EXPECT_EQ(0, perf_counter_average(entry, c.n));
		perf_counter_entry_free(entry);
	}
}

class collector_list : public ::testing::Test {
protected:
	fake_pdh pdh;

	void SetUp() override
	{
		ASSERT_EQ(SUCCEED, init_perf_collector());
	}

	void TearDown() override
	{
		free_perf_collector();
		EXPECT_EQ(nullptr, perf_counter_list);
		EXPECT_EQ(0, pdh.live_handles());
		alias_free_all();
	}

	int list_length()
	{
		int n = 0;

		for (perf_counter_entry *e = perf_counter_list; NULL != e; e = e->next)
			n++;
		return n;
	}
};

TEST_F(collector_list, RateCounterGivesValuesFromTheSecondPass)
{
	pdh.add(L"\\Processor(_Total)\\% Processor Time", {{10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {40, 0, 0}}, true);

	perf_counter_entry *entry = add_perf_counter(NULL, "\\Processor(_Total)\\% Processor Time", 3);

	ASSERT_NE(nullptr, entry);
	EXPECT_EQ(COUNTER_ADDED, entry->state);

	collect_perfstat();
	EXPECT_EQ(COUNTER_ONE_SAMPLE, entry->state);
	EXPECT_EQ(0, entry->count);

	collect_perfstat();
	EXPECT_EQ(COUNTER_READY, entry->state);
	EXPECT_EQ(20, perf_counter_average(entry, 0));

	collect_perfstat();
	collect_perfstat();
	EXPECT_EQ(3, entry->count);
	EXPECT_DOUBLE_EQ(30, perf_counter_average(entry, 0));
}

TEST_F(collector_list, SkippedValuesKeepTheEntry)
{
	pdh.add(L"\\System\\Processes",
			{{5, 0, 0}, {6, 0, PDH_CALC_NEGATIVE_DENOMINATOR}, {7, 0, PDH_CALC_NEGATIVE_TIMEBASE},
					{8, 0, PDH_CALC_NEGATIVE_VALUE}, {9, 0, PDH_CSTATUS_INVALID_DATA}, {10, 0, 0}});

	perf_counter_entry *entry = add_perf_counter(NULL, "\\System\\Processes", 10);

	ASSERT_NE(nullptr, entry);
	collect_perfstat();
	EXPECT_EQ(COUNTER_READY, entry->state);

	for (int pass = 0; pass < 3; pass++) {
		collect_perfstat();
		EXPECT_EQ(COUNTER_READY, entry->state);
		EXPECT_EQ(1, entry->count);
	}

	/* A second sample is needed: the ring stays, the mean waits for the next value. */
	collect_perfstat();
	EXPECT_EQ(COUNTER_ONE_SAMPLE, entry->state);
	EXPECT_EQ(1, entry->count);

	collect_perfstat();
	EXPECT_EQ(COUNTER_READY, entry->state);
	EXPECT_DOUBLE_EQ(7.5, perf_counter_average(entry, 0));
}

TEST_F(collector_list, FailuresDeactivateAndReattach)
{
	pdh.add(L"\\System\\Processes", {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
	pdh.add(L"\\System\\Threads", {{1, 0, 0}, {1, PDH_CSTATUS_NO_INSTANCE, 0}, {5, 0, 0}});
	pdh.add(L"\\Processor(7)\\% Processor Time", {{50, 0, 0}}).validate_status = PDH_CSTATUS_NO_INSTANCE;

	perf_counter_entry *procs = add_perf_counter(NULL, "\\System\\Processes", 60);
	perf_counter_entry *threads = add_perf_counter(NULL, "\\System\\Threads", 60);

	/* A missing instance gives the entry back, inactive, to be attached later. */
	perf_counter_entry *cpu7 = add_perf_counter(NULL, "\\Processor(7)\\% Processor Time", 60);

	ASSERT_NE(nullptr, cpu7);
	EXPECT_EQ(COUNTER_INACTIVE, cpu7->state);

	/* An unknown counter is refused, and kept in the list inactive. */
	EXPECT_EQ(nullptr, add_perf_counter(NULL, "\\Nothing\\Here", 60));
	EXPECT_EQ(4, list_length());

	collect_perfstat();
	EXPECT_EQ(COUNTER_READY, procs->state);
	EXPECT_EQ(COUNTER_READY, threads->state);

	/* A raw sample that cannot be read deactivates that entry only. */
	collect_perfstat();
	EXPECT_EQ(COUNTER_READY, procs->state);
	EXPECT_EQ(COUNTER_INACTIVE, threads->state);
	EXPECT_EQ(0, threads->count);
	EXPECT_EQ(-1, threads->last);

	/* No re-attachment before its time, even once the instance exists. */
	pdh.find(L"\\Processor(7)\\% Processor Time")->validate_status = 0;
	collect_perfstat();
	EXPECT_EQ(COUNTER_INACTIVE, cpu7->state);
	EXPECT_EQ(COUNTER_INACTIVE, threads->state);

	schedule_perf_reactivation(0);
	collect_perfstat();
	EXPECT_EQ(COUNTER_READY, cpu7->state);
	EXPECT_EQ(50, perf_counter_average(cpu7, 0));
	EXPECT_EQ(COUNTER_READY, threads->state);
	EXPECT_EQ(5, perf_counter_average(threads, 0));
	EXPECT_EQ(4, procs->count);
}

TEST_F(collector_list, FailedCollectionEmptiesEveryRingOnce)
{
	pdh.add(L"\\System\\Processes", {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});

	perf_counter_entry *entry = add_perf_counter(NULL, "\\System\\Processes", 60);

	collect_perfstat();
	collect_perfstat();
	EXPECT_EQ(2, entry->count);

	pdh.collect_status = PDH_CSTATUS_NO_MACHINE;
	collect_perfstat();
	EXPECT_EQ(COUNTER_INACTIVE, entry->state);
	EXPECT_EQ(0, entry->count);
	EXPECT_EQ(0, perf_counter_average(entry, 0));

	/* The next good pass attaches the counters again and stores a value. */
	pdh.collect_status = 0;
	collect_perfstat();
	EXPECT_EQ(COUNTER_READY, entry->state);
	EXPECT_EQ(1, entry->count);
	EXPECT_EQ(3, perf_counter_average(entry, 0));
}

TEST_F(collector_list, EntriesAreSharedOrSeparate)
{
	pdh.add(L"\\System\\Processes", {{1, 0, 0}});

	perf_counter_entry *named = add_perf_counter("procs", "\\System\\Processes", 900);
	perf_counter_entry *unnamed = add_perf_counter(NULL, "\\System\\Processes", 900);
	perf_counter_entry *other = add_perf_counter(NULL, "\\System\\Processes", 30);

	/* Unnamed requests share a named entry of equal path and interval; a second name
	 * gets the first entry whatever it asks for, and adds no alias. */
	EXPECT_EQ(named, unnamed);
	EXPECT_NE(named, other);
	EXPECT_EQ(named, add_perf_counter("procs", "\\Other\\Path", 5));
	EXPECT_EQ(900, named->interval);
	EXPECT_EQ(2, list_length());

	/* Names never match unnamed entries. */
	EXPECT_EQ(nullptr, find_perf_counter("\\System\\Processes", NULL, 0));
	EXPECT_EQ(other, find_perf_counter(NULL, "\\System\\Processes", 30));

	EXPECT_EQ(nullptr, add_perf_counter(NULL, "\\System\\Processes", 0));
	EXPECT_EQ(nullptr, add_perf_counter(NULL, "\\System\\Processes", 901));
	EXPECT_EQ(2, list_length());

	remove_perf_counter(named);
	EXPECT_EQ(1, list_length());
	EXPECT_EQ(other, perf_counter_list);
	remove_perf_counter(NULL);
	EXPECT_EQ(1, pdh.live_handles());
}

/* Threads that ask together for one new counter get one entry and one counter of the
 * query between them. */
TEST_F(collector_list, ConcurrentFirstRequestsShareOneEntry)
{
	const int THREADS = 16;
	std::vector<std::thread> threads;
	std::vector<perf_counter_entry *> got(THREADS, nullptr);
	std::atomic<int> waiting{THREADS};

	pdh.add(L"\\System\\Processes", {{1, 0, 0}});
	pdh.query_call_us = 2000;

	for (int i = 0; i < THREADS; i++) {
		threads.emplace_back([&, i] {
			waiting--;
			while (0 < waiting.load())
				std::this_thread::yield();
			got[i] = add_perf_counter(NULL, "\\System\\Processes", 60);
		});
	}
	for (std::thread &t : threads)
		t.join();

	EXPECT_EQ(1, list_length());
	EXPECT_EQ(1, pdh.live_handles());
	for (perf_counter_entry *entry : got)
		EXPECT_EQ(perf_counter_list, entry);
}

/* The collector runs its passes while other threads add, read and remove entries: no
 * change of the query may overlap a collection, and nothing may be read freed. */
TEST_F(collector_list, EntriesChangeWhileTheCollectorRuns)
{
	const int WORKERS = 4;
	std::atomic<bool> running{true};
	std::vector<std::thread> workers;

	pdh.add(L"\\System\\Processes", {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
	for (int i = 0; i < WORKERS; i++)
		pdh.add(L"\\Worker(" + std::to_wstring(i) + L")\\Count", {{1, 0, 0}, {2, 0, 0}}, 0 != i % 2);
	pdh.query_call_us = 200;

	perf_counter_entry *kept = add_perf_counter(NULL, "\\System\\Processes", 5);

	std::thread collector([&] {
		while (running.load()) {
			collect_perfstat();
			std::this_thread::sleep_for(std::chrono::microseconds(100));
		}
	});

	for (int i = 0; i < WORKERS; i++) {
		workers.emplace_back([&, i] {
			std::string path = "\\Worker(" + std::to_string(i) + ")\\Count";

			for (int round = 0; round < 40; round++) {
				perf_counter_entry *entry = add_perf_counter(NULL, path.c_str(), 2 + round % 3);

				ASSERT_NE(nullptr, entry);
				std::this_thread::sleep_for(std::chrono::microseconds(300));
				double mean = 0;

				if (PERF_MEAN_READY == perf_counter_ready_mean(entry, 0, &mean)) {
					EXPECT_LE(1, mean);
				}
				perf_counter_average(kept, 2);
				remove_perf_counter(entry);
			}
		});
	}
	for (std::thread &t : workers)
		t.join();
	running = false;
	collector.join();

	EXPECT_EQ(0, pdh.overlaps);
	EXPECT_EQ(1, list_length());
	EXPECT_EQ(1, pdh.live_handles());
	EXPECT_EQ(COUNTER_READY, kept->state);
}

TEST(PerfCollector, NotStarted)
{
	fake_pdh pdh;

	pdh.open_status = PDH_INVALID_ARGUMENT;
	pdh.add(L"\\System\\Processes", {{1, 0, 0}});

	EXPECT_EQ(FAIL, init_perf_collector());
	EXPECT_EQ(FAIL, perf_collector_ready());

	testing::internal::CaptureStderr();
	EXPECT_EQ(nullptr, add_perf_counter(NULL, "\\System\\Processes", 60));
	EXPECT_NE(std::string::npos,
			testing::internal::GetCapturedStderr().find("PerfCounter '\\System\\Processes' FAILED: collector is not started!"));

	/* A pass over nothing does nothing, and releasing nothing is harmless. */
	collect_perfstat();
	free_perf_collector();
	EXPECT_EQ(0, pdh.collects);
}

} // namespace
