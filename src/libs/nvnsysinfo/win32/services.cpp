/* Windows service items. */
#include "nvnsysinfo/handlers.h"

/* Not measured yet: these keys are registered and answer "not supported". */
int service_state(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int services(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}
