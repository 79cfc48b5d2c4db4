/* The system.run item: remote commands, when the settings allow them. */
#include "nvnsysinfo/handlers.h"

/* Not measured yet: these keys are registered and answer "not supported". */
int system_run(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}
