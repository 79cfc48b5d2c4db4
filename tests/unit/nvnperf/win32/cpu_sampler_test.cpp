/* Reading the processor times over readings of the test's own: the times of all and of
 * each processor from the system's records, group by group, and the failures that leave
 * no sampler. */
#include "nvnperf/cputimes.h"
#include "nvnperf/win32/fake_cputimes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct expected_time {
	uint64_t busy, total;
};

void expect_times(const std::vector<expected_time> &expected, const processor_time *times)
{
	for (size_t n = 0; n < expected.size(); n++) {
		SCOPED_TRACE(0 == n ? std::string("all") : "processor " + std::to_string(n - 1));
		EXPECT_EQ(expected[n].busy, times[n].busy);
		EXPECT_EQ(expected[n].total, times[n].total);
	}
}

TEST(cpu_sampler, TimesOfAllAndOfEachProcessorInOneGroup)
{
	fake_cputimes fake({2});

	fake.all = {300, 500, 200};
	fake.each = {{100, 150, 50}, {50, 250, 100}};
	ASSERT_EQ(2, processor_count());

	cpu_sampler *sampler = cpu_sampler_create(2);
	processor_time times[3];

	ASSERT_NE(nullptr, sampler);
	ASSERT_EQ(SUCCEED, cpu_sampler_read(sampler, times));
	/* Total: kernel and user; busy: the total less the idle time within the kernel's. */
	expect_times({{400, 700}, {100, 200}, {300, 350}}, times);
	EXPECT_TRUE(fake.groups_asked.empty());

	/* A processor the system no longer reports counts no time, and the others keep
	 * their places. */
	fake.withheld = 1;
	ASSERT_EQ(SUCCEED, cpu_sampler_read(sampler, times));
	expect_times({{400, 700}, {100, 200}, {0, 0}}, times);
	cpu_sampler_free(sampler);
}

/* Processors of later groups follow those of the earlier ones, each group read by its
 * own number. */
TEST(cpu_sampler, GroupsReadInTurn)
{
	fake_cputimes fake({2, 1});

	fake.all = {1000, 2000, 1000};
	fake.each = {{10, 20, 10}, {30, 60, 30}, {70, 80, 50}};
	ASSERT_EQ(3, processor_count());

	cpu_sampler *sampler = cpu_sampler_create(3);
	processor_time times[4];

	ASSERT_NE(nullptr, sampler);
	fake.groups_asked.clear();
	ASSERT_EQ(SUCCEED, cpu_sampler_read(sampler, times));
	expect_times({{2000, 3000}, {20, 30}, {60, 90}, {60, 130}}, times);
	EXPECT_EQ((std::vector<USHORT>{0, 1}), fake.groups_asked);
	EXPECT_EQ(0, fake.plain_queries);
	cpu_sampler_free(sampler);
}

TEST(cpu_sampler, UnreadableTimesLeaveNoSampler)
{
	fake_cputimes fake({2});

	fake.each = {{1, 2, 1}, {1, 2, 1}};
	fake.times_fail = true;
	EXPECT_EQ(nullptr, cpu_sampler_create(2));

	fake.times_fail = false;
	fake.query_status = (LONG)0xC0000002;
	EXPECT_EQ(nullptr, cpu_sampler_create(2));

	/* A sampler whose source fails later fails that reading. */
	fake.query_status = 0;

	cpu_sampler *sampler = cpu_sampler_create(2);
	processor_time times[3];

	ASSERT_NE(nullptr, sampler);
	fake.times_fail = true;
	EXPECT_EQ(FAIL, cpu_sampler_read(sampler, times));
	fake.times_fail = false;
	fake.query_status = (LONG)0xC0000001;
	EXPECT_EQ(FAIL, cpu_sampler_read(sampler, times));
	cpu_sampler_free(sampler);

	EXPECT_EQ(nullptr, cpu_sampler_create(0));
}

} // namespace
