/* The Windows clocks behind time stamps: the performance counter and the system time. */
#include "nvncommon/clock.h"

#include <windows.h>

int clock_counter(uint64_t *counter, uint64_t *frequency)
{
	LARGE_INTEGER c, f;

	if (0 == QueryPerformanceFrequency(&f) || 0 == QueryPerformanceCounter(&c))
		return FAIL;

	*counter = static_cast<uint64_t>(c.QuadPart);
	*frequency = static_cast<uint64_t>(f.QuadPart);

	return SUCCEED;
}

void clock_calendar(int64_t *seconds, int32_t *milliseconds)
{
	/* File time: 100 ns units since 1601-01-01; 11644473600 seconds before 1970-01-01. */
	FILETIME ft;
	ULARGE_INTEGER u;

	GetSystemTimeAsFileTime(&ft);
	u.LowPart = ft.dwLowDateTime;
	u.HighPart = ft.dwHighDateTime;

	uint64_t ms = u.QuadPart / 10000;

	*seconds = static_cast<int64_t>(ms / 1000) - INT64_C(11644473600);
	*milliseconds = static_cast<int32_t>(ms % 1000);
}
