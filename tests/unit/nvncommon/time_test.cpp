/* Precise time stamps: strictly increasing across threads and aligned with the calendar;
 * the time left before a deadline of the steady clock. */
#include "nvncommon/clock.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <time.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

int64_t as_ns(const timespec_pair &t)
{
	return static_cast<int64_t>(t.sec) * 1000000000 + t.ns;
}

TEST(time_sequence, repeated_raw_times_step_by_one_nanosecond)
{
	struct {
		int32_t raw_sec, raw_ns, sec, ns;
	} steps[] = {
		{100, 500, 100, 500},
		{100, 500, 100, 501},
		{100, 500, 100, 502},
		/* A raw time the steps already passed must not repeat an earlier result. */
		{100, 501, 100, 503},
		{100, 400, 100, 504},
		{100, 900, 100, 900},
		{100, 999999999, 100, 999999999},
		{100, 999999999, 101, 0},
		{101, 0, 101, 1},
		{200, 0, 200, 0},
	};
	time_sequence sequence = {{0, 0}, 0};

	for (const auto &s : steps) {
		timespec_pair t = {s.raw_sec, s.raw_ns};

		time_sequence_next(&sequence, &t);
		EXPECT_EQ(s.sec, t.sec) << s.raw_sec << "." << s.raw_ns;
		EXPECT_EQ(s.ns, t.ns) << s.raw_sec << "." << s.raw_ns;
	}
}

TEST(time_now_precise, strictly_increasing_across_threads)
{
	const int threads = 8, calls = 20000;
	std::vector<std::vector<int64_t>> seen(threads);
	std::vector<std::thread> workers;

	for (int i = 0; i < threads; i++) {
		workers.emplace_back([&seen, i, calls] {
			seen[i].reserve(calls);
			for (int n = 0; n < calls; n++) {
				timespec_pair t;
				time_now_precise(&t);
				EXPECT_LE(0, t.ns);
				EXPECT_GT(1000000000, t.ns);
				seen[i].push_back(as_ns(t));
			}
		});
	}

	for (auto &w : workers)
		w.join();

	std::vector<int64_t> all;

	for (const auto &s : seen) {
		EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
		EXPECT_EQ(s.end(), std::adjacent_find(s.begin(), s.end()));
		all.insert(all.end(), s.begin(), s.end());
	}

	std::sort(all.begin(), all.end());
	EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end())) << "two threads got the same time";
}

TEST(time_now_precise, follows_the_calendar)
{
	const double ntp_offset = 2208988800.0;
	int64_t seconds;
	int32_t milliseconds;

	/* Aligned once to the calendar's millisecond: the stamps stay with the calendar, not a
	 * fraction of a second behind it. Each calendar reading lies between a stamp before and
	 * one after it, but for the calendar's own steps and what the two clocks drift apart. */
	for (int i = 0; i < 3; i++) {
		double before = time_now_seconds();

		clock_calendar(&seconds, &milliseconds);

		double after = time_now_seconds();
		double calendar = static_cast<double>(seconds) + milliseconds / 1000.0;

		EXPECT_LE(before - 0.05, calendar);
		EXPECT_GE(after + 0.05, calendar);
	}

	/* NTP seconds are the same clock from 1900. */
	double before = time_now_seconds();
	double ntp = time_now_ntp();
	double after = time_now_seconds();

	EXPECT_LE(before + ntp_offset, ntp);
	EXPECT_GE(after + ntp_offset, ntp);
}

TEST(nvn_ms_left, counts_down_to_zero_and_fits_an_int)
{
	int64_t now = nvn_steady_ms();

	EXPECT_EQ(0, nvn_ms_left(now - 1));
	EXPECT_EQ(0, nvn_ms_left(INT64_MIN / 2));
	EXPECT_EQ(INT_MAX, nvn_ms_left(now + (int64_t)INT_MAX * 4));

	int left = nvn_ms_left(now + 60000);

	EXPECT_LE(left, 60000);
	EXPECT_GT(left, 50000);
}

}
