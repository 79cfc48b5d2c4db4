/* One-shot counter reads of the system items go through the perf_counter item. */
#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/system.h"

int read_counter_item(const char *params, unsigned flags, item_result *result)
{
	return perf_counter("perf_counter", params, flags, result);
}
