/* UserParameter items: administrator-defined commands registered as item keys. */
#ifndef NVN_USERPARAM_H
#define NVN_USERPARAM_H

#include "nvnsysinfo/sysinfo.h"

int expand_user_parameter(const char *command, const char *key_parameters,
                          char **output, size_t *capacity, size_t *length,
                          char *error, size_t error_size);
int check_parameter_chars(const char *value, char *error, size_t error_size);
int register_user_parameter(const char *key, const char *command);
int user_parameter_handler(const char *key, const char *params, unsigned flags, item_result *result);
int run_command_to_result(const char *key, const char *command, unsigned flags, item_result *result);
void apply_user_parameter_lines(char **lines);
void apply_alias_lines(char **lines);

#endif
