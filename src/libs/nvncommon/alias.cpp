/* Aliases. */
#include "nvncommon/alias.h"
#include "nvncommon/str.h"

void alias_add(const char *name, const char *key)
{
}

void alias_resolve(const char *key, char **output, size_t *capacity, size_t *length)
{
	*length = 0;
	strbuf_append(output, capacity, length, key);
}

void alias_free_all(void)
{
}
