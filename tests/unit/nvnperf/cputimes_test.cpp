/* Processor utilisation from two readings of the processor times. */

#include "nvnperf/cputimes.h"

#include <gtest/gtest.h>

namespace {

// Checks that utilisation is the growth of the first time over that of the second, in percent:
// {100, 1000} to {1300, 2000} gives 120, capped at 100. It fails when the second stands still or
// either runs backwards.
TEST(ProcessorTimes, Utilisation)
{
	struct util_case {
		processor_time earlier, later;
		int ret;
		double percent;
	};
	const util_case cases[] = {
		{{0, 0}, {50, 100}, SUCCEED, 50},
		{{100, 1000}, {100, 2000}, SUCCEED, 0},
		{{100, 1000}, {1100, 2000}, SUCCEED, 100},
		{{100, 1000}, {1300, 2000}, SUCCEED, 100},
		{{100, 1000}, {150, 1000}, FAIL, 0},
		{{100, 1000}, {50, 2000}, FAIL, 0},
		{{100, 1000}, {200, 900}, FAIL, 0},
	};

	for (const util_case &c : cases) {
		double percent = 0;

		EXPECT_EQ(c.ret, processor_utilisation(&c.earlier, &c.later, &percent));
		if (SUCCEED == c.ret) {
			EXPECT_DOUBLE_EQ(c.percent, percent);
		}
	}
}

} // namespace
