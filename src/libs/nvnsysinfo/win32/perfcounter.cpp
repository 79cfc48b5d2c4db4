/* Performance counter items. */
#include "nvnsysinfo/handlers.h"

/* Not measured yet: these keys are registered and answer "not supported". */
int perf_counter(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int user_perf_counter(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}
