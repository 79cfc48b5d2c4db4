/* Processor items. */
#include "nvnsysinfo/handlers.h"

/* Not measured yet: these keys are registered and answer "not supported". */
int system_cpu_util(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int system_cpu_load(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int system_cpu_num(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}
