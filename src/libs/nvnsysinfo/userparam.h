/* UserParameter items: administrator-defined commands registered as item keys. */
#ifndef NVN_USERPARAM_H
#define NVN_USERPARAM_H

#include "nvnsysinfo/sysinfo.h"

int register_user_parameter(const char *key, const char *command);
int user_parameter_handler(const char *key, const char *params, unsigned flags, item_result *result);
void apply_user_parameter_lines(char **lines);

#endif
