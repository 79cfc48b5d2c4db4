/* Network interface and TCP listen items. */
#include "nvnsysinfo/handlers.h"

/* Not measured yet: these keys are registered and answer "not supported". */
int net_tcp_listen(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int net_if_in(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int net_if_out(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int net_if_total(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int net_if_discovery(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int net_if_list(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}
