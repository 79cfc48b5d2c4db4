/* Process items. */
#include "nvnsysinfo/handlers.h"

/* Not measured yet: these keys are registered and answer "not supported". */
int proc_num(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int proc_info(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}
