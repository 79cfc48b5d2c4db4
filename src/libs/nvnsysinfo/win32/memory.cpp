/* Memory and swap items. */
#include "nvnsysinfo/handlers.h"

/* Not measured yet: these keys are registered and answer "not supported". */
int vm_memory_size(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int system_swap_size(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}
