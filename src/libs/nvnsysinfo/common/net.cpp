/* Network service checks. */
#include "nvnsysinfo/handlers.h"

/* Not measured yet: these keys are registered and answer "not supported". */
int net_tcp_port(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int net_tcp_service(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int net_tcp_service_perf(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}
