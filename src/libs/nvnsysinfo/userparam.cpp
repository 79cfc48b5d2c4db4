/* UserParameter items. */
#include "nvnsysinfo/userparam.h"

int expand_user_parameter(const char *command, const char *key_parameters,
                          char **output, size_t *capacity, size_t *length,
                          char *error, size_t error_size)
{
	return FAIL;
}

void apply_user_parameter_lines(char **lines)
{
}

void apply_alias_lines(char **lines)
{
}
