/* Native stand-in: there are no performance counters to read. */
#include "nvnsysinfo/system.h"

int read_counter_item(const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}
