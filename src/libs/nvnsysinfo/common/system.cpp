/* System identity and time items. */
#include "nvnsysinfo/handlers.h"

/* Not measured yet: these keys are registered and answer "not supported". */
int system_localtime(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int system_uname(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int system_users_num(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}
