/* The system.hostname item. */
#include "nvnsysinfo/handlers.h"

/* Not measured yet: these keys are registered and answer "not supported". */
int system_hostname(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}
