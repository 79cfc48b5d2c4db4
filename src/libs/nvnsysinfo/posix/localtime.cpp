/* The C library's local time: broken-down time and the time zone value. */
#include "nvnsysinfo/system.h"

int local_time_parts(int64_t seconds, struct tm *tm, long *seconds_west)
{
	time_t t = static_cast<time_t>(seconds);

	tzset();

	if (NULL == localtime_r(&t, tm))
		return FAIL;

	*seconds_west = timezone;

	return SUCCEED;
}
