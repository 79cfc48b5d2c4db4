/* Running a command into an item result: the common step of system.run and the
 * UserParameter items. */
#ifndef NVN_RUN_H
#define NVN_RUN_H

#include "nvnsysinfo/sysinfo.h"

int run_command_to_result(const char *key, const char *command, unsigned flags, item_result *result);

#endif
