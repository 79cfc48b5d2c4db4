/* Aliases: second names for item keys, resolved before a key is split. */
#ifndef NVN_ALIAS_H
#define NVN_ALIAS_H

#include "nvncommon/common.h"

void alias_add(const char *name, const char *key);
/* The key an alias of this name stands for, or the key itself; no copy is made. */
const char *alias_target(const char *key);
void alias_resolve(const char *key, char **output, size_t *capacity, size_t *length);
void alias_free_all(void);
/* Adds each "name:key" line; a line without a colon ends the program. */
void apply_alias_lines(char **lines);

#endif
