/* The system.uptime item: the system's up time counter, or the tick count when the
 * counter cannot be read. */
#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/system.h"

#include "nvncommon/str.h"
#include "nvnlog/log.h"
#include "nvnperf/pdh_api.h"

#include <windows.h>

#include <atomic>

namespace {

/* The System object and its System Up Time counter in the counter name table. */
const int SYSTEM_OBJECT_INDEX = 2;
const int UPTIME_COUNTER_INDEX = 674;

/* Set by the first read that fails, to the counter library's generation plus one: the
 * counter is not asked again of that library, since a missing object or a damaged name
 * table stays so and each attempt logs its own error. 0 while no read failed. */
std::atomic<unsigned> unreadable_in(0);

} // namespace

int system_uptime(const char *key, const char *params, unsigned flags, item_result *result)
{
	char counter[32];
	uint64_t seconds;

	bounded_printf(counter, sizeof(counter), "\\%d\\%d", SYSTEM_OBJECT_INDEX, UPTIME_COUNTER_INDEX);

	const unsigned library = pdh_generation() + 1;

	if (library != unreadable_in.load() && ITEM_OK == read_counter_item(counter, flags, result)) {
		uint64_t *value = (uint64_t *)result_get(result, RESULT_UINT64);

		if (NULL != value) {
			seconds = *value;
			goto out;
		}
	}

	/* The tick count counts the same time since boot. */
	if (library != unreadable_in.exchange(library))
		nvn_log(LOGLEVEL_WARNING, "cannot read the system up time counter, system.uptime is taken from GetTickCount64()");

	seconds = GetTickCount64() / 1000;
out:
	result_free(result);
	result_init(result);
	result_set_uint64(result, seconds);

	return ITEM_OK;
}
