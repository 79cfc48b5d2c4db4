/* Editing a configuration text in place of hand work: the installer sets the values an
 * administrator passes to it and keeps every other line, comment and blank as it was. */
#ifndef NVN_CFG_EDIT_H
#define NVN_CFG_EDIT_H

#include "nvncommon/common.h"

/* Returns a new heap text: text with parameter name set to value. The last active
 * "name=" line takes the value (the reader keeps the last one too) and earlier active
 * ones are left alone; without one, the line goes after the last commented "# name="
 * example, else at the end. Line breaks keep the text's own style. */
char *cfg_set_parameter(const char *text, const char *name, const char *value);

/* SUCCEED when value can stand on one configuration line (it holds no line break). */
int cfg_check_value(const char *value);

#endif
