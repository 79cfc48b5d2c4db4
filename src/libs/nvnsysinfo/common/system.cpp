/* System identity and time items: system.localtime, system.uname and system.users.num,
 * and the local time text. */
#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/hostname.h"
#include "nvnsysinfo/system.h"

#include "nvncommon/clock.h"
#include "nvncommon/key.h"
#include "nvncommon/str.h"

#include <string.h>

namespace {

const size_t LOCALTIME_TYPE_SIZE = 16;
// The longest usual text, such as "2024-01-02,03:04:05.678,+02:00", is 30 characters and a
// terminator, so 31 bytes are needed.
const size_t LOCALTIME_TEXT_SIZE = 32;

/* Counter indexes of the system's counter name table: the Terminal Services object
 * and its total sessions counter. */
const int USERS_OBJECT_INDEX = 2176;
const int USERS_COUNTER_INDEX = 2178;

} // namespace

// Offset is in seconds east of UTC. Its sign is printed apart from its magnitude, because dividing
// a negative number would put a minus into both hours and minutes: -12600 becomes 12600 and prints
// as "-03:30".
void format_local_time(const struct tm *tm, int milliseconds, long offset, char *buffer, size_t size)
{
	long absolute = offset < 0 ? -offset : offset;

	bounded_printf(buffer, size, "%04d-%02d-%02d,%02d:%02d:%02d.%03d,%c%02ld:%02ld", tm->tm_year + 1900,
			tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, milliseconds,
			offset < 0 ? '-' : '+', absolute / 3600, absolute % 3600 / 60);
}

int system_localtime(const char *key, const char *params, unsigned flags, item_result *result)
{
	char type[LOCALTIME_TYPE_SIZE];

	if (3 < param_count(params) || 0 != param_get(params, 1, type, sizeof(type)))
		return ITEM_FAIL;

	int64_t seconds;
	int32_t milliseconds;

	clock_calendar(&seconds, &milliseconds);

	// Whole seconds only; the milliseconds appear just in the local form.
	if ('\0' == *type || 0 == strcmp(type, "utc")) {
		result_set_uint64(result, static_cast<uint64_t>(seconds));
		return ITEM_OK;
	}

	if (0 != strcmp(type, "local"))
		return ITEM_FAIL;

	struct tm tm;
	long west;

	if (SUCCEED != local_time_parts(seconds, &tm, &west))
		return ITEM_FAIL;

	char text[LOCALTIME_TEXT_SIZE];

	// West counts seconds west of UTC without daylight saving, hence the negation and the added
	// hour: -3600 with tm_isdst 1 gives 3600 + 3600 = 7200, printed "+02:00".
	format_local_time(&tm, milliseconds, -west + (0 < tm.tm_isdst ? 3600 : 0), text, sizeof(text));
	result_set_string(result, text);

	return ITEM_OK;
}

int system_uname(const char *key, const char *params, unsigned flags, item_result *result)
{
	os_version version;

	// A null name does not fail the item, it is reported as empty text; the name is released on
	// both ways out.
	char *name = get_computer_name();

	if (SUCCEED != get_os_version(&version)) {
		free(name);
		result_set_message(result, "Cannot retrieve system version.");
		return ITEM_FAIL;
	}

	os_edition_facts facts;

	read_os_edition_facts(&version, &facts);

	char *text = format_uname(NULL != name ? name : "", &version, &facts);

	result_set_string(result, text);
	free(text);
	free(name);

	return ITEM_OK;
}

int system_users_num(const char *key, const char *params, unsigned flags, item_result *result)
{
	char counter[32];

	// Yields the path "\2176\2178", built from indexes rather than counter names.
	bounded_printf(counter, sizeof(counter), "\\%d\\%d", USERS_OBJECT_INDEX, USERS_COUNTER_INDEX);

	return read_counter_item(counter, flags, result);
}
