/* File items. */
#include "nvnsysinfo/handlers.h"

/* Not measured yet: these keys are registered and answer "not supported". */
int vfs_file_size(const char *key, const char *params, unsigned flags, item_result *result)
{
	// Nothing is stored in result, neither a value nor a message, so the return code is the whole
	// answer.
	return ITEM_FAIL;
}

int vfs_file_time(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int vfs_file_exists(const char *key, const char *params, unsigned flags, item_result *result)
{
	// A file that does not exist gets this same answer, not a value of 0.
	return ITEM_FAIL;
}

int vfs_file_contents(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int vfs_file_regexp(const char *key, const char *params, unsigned flags, item_result *result)
{
	// The parameters are not looked at, so a malformed expression and a correct one are answered
	// alike.
	return ITEM_FAIL;
}

int vfs_file_regmatch(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int vfs_file_md5sum(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

int vfs_file_cksum(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}
