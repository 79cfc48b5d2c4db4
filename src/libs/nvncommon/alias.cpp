/* Aliases: second names for item keys, one process-wide list filled at start-up from
 * the Alias lines and only read afterwards. */
#include "nvncommon/alias.h"
#include "nvncommon/error.h"
#include "nvncommon/str.h"

#include <string.h>

namespace {

/* Longer names are cut to this many characters when added. */
const size_t ALIAS_NAME_MAX = 118;

struct alias_entry {
	char name[ALIAS_NAME_MAX + 1];
	char *key;
	alias_entry *next;
};

/* Newest first. */
alias_entry *aliases = NULL;

} // namespace

void alias_add(const char *name, const char *key)
{
	char kept[ALIAS_NAME_MAX + 1];
	alias_entry *alias;

	bounded_copy(kept, name, sizeof(kept));

	for (alias = aliases; NULL != alias; alias = alias->next) {
		if (0 == strcmp(alias->name, kept)) {
			nvn_message(LOGLEVEL_CRITICAL, "failed to add Alias \"%s\": duplicate name", name);
			exit(NVN_EXIT_FATAL);
		}
	}

	alias = (alias_entry *)NVN_MALLOC(NULL, sizeof(alias_entry));
	memcpy(alias->name, kept, sizeof(kept));
	alias->key = NVN_STRDUP(NULL, key);
	alias->next = aliases;
	aliases = alias;

	nvn_message(LOGLEVEL_DEBUG, "Alias added: \"%s\" -> \"%s\"", alias->name, alias->key);
}

/* Whole-key match only; the target is not resolved again. */
const char *alias_target(const char *key)
{
	for (const alias_entry *alias = aliases; NULL != alias; alias = alias->next) {
		if (0 == strcmp(alias->name, key))
			return alias->key;
	}

	return key;
}

void alias_resolve(const char *key, char **output, size_t *capacity, size_t *length)
{
	const char *target = alias_target(key);

	*length = 0;
	if (NULL != *output)
		**output = '\0';
	strbuf_append(output, capacity, length, target);
}

void alias_free_all(void)
{
	while (NULL != aliases) {
		alias_entry *next = aliases->next;

		free(aliases->key);
		free(aliases);
		aliases = next;
	}
}

void apply_alias_lines(char **lines)
{
	for (char **line = lines; NULL != line && NULL != *line; line++) {
		const char *colon = strchr(*line, ':');

		if (NULL == colon) {
			nvn_message(LOGLEVEL_CRITICAL, "Alias \"%s\" FAILED: not colon-separated", *line);
			exit(NVN_EXIT_FATAL);
		}

		char *name = text_head(*line, (size_t)(colon - *line));

		alias_add(name, colon + 1);

		free(name);
	}
}
