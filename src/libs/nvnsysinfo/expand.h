/* The $1..$9 references of a UserParameter command and the check of the parameters
 * that fill them. */
#ifndef NVN_EXPAND_H
#define NVN_EXPAND_H

#include "nvncommon/common.h"

int expand_user_parameter(const char *command, const char *key_parameters,
                          char **output, size_t *capacity, size_t *length,
                          char *error, size_t error_size);
int check_parameter_chars(const char *value, char *error, size_t error_size);

#endif
