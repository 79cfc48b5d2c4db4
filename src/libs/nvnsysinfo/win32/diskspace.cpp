/* File system items. */
#include "nvnsysinfo/handlers.h"

/* Not measured yet: these keys are registered and answer "not supported". */
int vfs_fs_size(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int vfs_fs_discovery(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}
