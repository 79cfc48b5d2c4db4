/* The C runtime's local time on Windows: broken-down time and the time zone value. */
#include "nvnsysinfo/system.h"

int local_time_parts(int64_t seconds, struct tm *tm, long *seconds_west)
{
	__time64_t t = static_cast<__time64_t>(seconds);

	_tzset();

	if (0 != _localtime64_s(tm, &t))
		return FAIL;

	*seconds_west = _timezone;

	return SUCCEED;
}
