/* Regular expression search: a few compiled patterns cached per thread, because the
 * callers (log records, file lines) search with the same patterns many times in a row,
 * and an event log check alternates between its message, severity and event ID ones. */
#include "nvncommon/regexp.h"

#include "nvncommon/common.h"

#include <string.h>

namespace {

/* Enough for the patterns of one check and the global expressions it names; the least
 * recently used one makes room for a new pattern. */
const size_t CACHE_ENTRIES = 8;

/* Valid exactly when pattern is not NULL. */
struct regexp_entry {
	char *pattern;
	int flags;
	regex_t compiled;
	uint64_t used;
};

struct regexp_cache {
	regexp_entry entries[CACHE_ENTRIES];
	uint64_t clock;
};

void entry_release(regexp_entry *entry)
{
	if (NULL != entry->pattern) {
		regfree(&entry->compiled);
		NVN_FREE(entry->pattern);
	}
}

/* Runs on each thread's entry as the thread ends. */
void cache_destroy(void *value)
{
	regexp_cache *cache = (regexp_cache *)value;

	for (size_t i = 0; i < CACHE_ENTRIES; i++)
		entry_release(&cache->entries[i]);

	free(cache);
}

/* The entry holding the pattern compiled with the flags, compiled into the least
 * recently used entry when none does; NULL when it does not compile. */
regex_t *cache_find(regexp_cache *cache, const char *pattern, int flags)
{
	regexp_entry *entry = &cache->entries[0];

	for (size_t i = 0; i < CACHE_ENTRIES; i++) {
		regexp_entry *e = &cache->entries[i];

		if (NULL != e->pattern && flags == e->flags && 0 == strcmp(e->pattern, pattern)) {
			e->used = ++cache->clock;
			return &e->compiled;
		}

		if (e->used < entry->used)
			entry = e;
	}

	entry_release(entry);
	entry->used = 0;

	if (0 != regcomp(&entry->compiled, pattern, flags))
		return NULL;

	entry->pattern = NVN_STRDUP(NULL, pattern);
	entry->flags = flags;
	entry->used = ++cache->clock;

	return &entry->compiled;
}

void *cache_make(void)
{
	return NVN_CALLOC(NULL, 1, sizeof(regexp_cache));
}

/* The calling thread's cache, or NULL when the system has no per-thread slot to give. */
regexp_cache *thread_cache(void)
{
	static nvn_thread_owned cache = nvn_thread_owned_create(cache_make, cache_destroy);

	return (regexp_cache *)nvn_thread_owned_get(&cache);
}

const char *search(regex_t *compiled, const char *text, size_t *match_length)
{
	regmatch_t match;

	if (0 != regexec(compiled, text, 1, &match, 0) || match.rm_so < 0)
		return NULL;

	if (NULL != match_length)
		*match_length = (size_t)(match.rm_eo - match.rm_so);

	return text + match.rm_so;
}

}  // namespace

const char *nvn_regexp_exec(const char *text, const char *pattern, size_t *match_length, int flags)
{
	regexp_cache *cache;
	regex_t *compiled;

	if (NULL != match_length)
		*match_length = 0;

	if (NULL == text || NULL == pattern)
		return NULL;

	/* The result is a position, so REG_NOSUB (which leaves the match slot unset) is
	 * never passed on. A pattern that does not compile never matches and is tried again
	 * on the next call. */
	flags &= ~REG_NOSUB;

	if (NULL == (cache = thread_cache())) {
		regex_t compiled;
		const char *found;

		if (0 != regcomp(&compiled, pattern, flags))
			return NULL;

		found = search(&compiled, text, match_length);
		regfree(&compiled);

		return found;
	}

	if (NULL == (compiled = cache_find(cache, pattern, flags)))
		return NULL;

	return search(compiled, text, match_length);
}

const char *nvn_regexp_search(const char *text, const char *pattern, size_t *match_length)
{
	return nvn_regexp_exec(text, pattern, match_length, REG_EXTENDED | REG_NEWLINE);
}

const char *nvn_regexp_isearch(const char *text, const char *pattern, size_t *match_length)
{
	return nvn_regexp_exec(text, pattern, match_length, REG_EXTENDED | REG_ICASE | REG_NEWLINE);
}
