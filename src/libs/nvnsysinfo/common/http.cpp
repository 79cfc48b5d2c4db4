/* Web page items. */
#include "nvnsysinfo/handlers.h"

/* Not measured yet: these keys are registered and answer "not supported". */
int web_page_get(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int web_page_perf(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int web_page_regexp(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}
