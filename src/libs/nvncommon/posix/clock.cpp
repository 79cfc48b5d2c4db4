/* Native stand-ins of the clocks: the monotonic clock counts nanoseconds. */
#include "nvncommon/clock.h"

#include <time.h>

// Setting the system time does not make this clock jump, so two counters can be subtracted for
// elapsed time.
int clock_counter(uint64_t *counter, uint64_t *frequency)
{
	struct timespec ts;

	if (0 != clock_gettime(CLOCK_MONOTONIC, &ts))
		return FAIL;

	*counter = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
	*frequency = 1000000000u;

	return SUCCEED;
}

// Nanoseconds are cut to whole milliseconds: 999999999 gives 999, not 1000.
void clock_calendar(int64_t *seconds, int32_t *milliseconds)
{
	struct timespec ts;

	clock_gettime(CLOCK_REALTIME, &ts);
	*seconds = static_cast<int64_t>(ts.tv_sec);
	*milliseconds = static_cast<int32_t>(ts.tv_nsec / 1000000);
}
