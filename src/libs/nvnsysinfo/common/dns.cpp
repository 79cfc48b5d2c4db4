/* DNS items. */
#include "nvnsysinfo/handlers.h"

/* Not measured yet: these keys are registered and answer "not supported". */
int net_dns(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int net_dns_record(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}
