/* Regular expression search: one compiled pattern cached per thread, because the callers
 * (log records, file lines) search with the same pattern many times in a row. */
#include "nvncommon/regexp.h"

#include "nvncommon/common.h"
#include "nvncommon/thread_slot.h"

#include <string.h>

namespace {

/* Valid exactly when pattern is not NULL. */
struct regexp_cache {
	char *pattern;
	int flags;
	regex_t compiled;
};

void cache_release(regexp_cache *cache)
{
	if (NULL != cache->pattern) {
		regfree(&cache->compiled);
		NVN_FREE(cache->pattern);
	}
}

/* Runs on each thread's entry as the thread ends. */
void cache_destroy(void *value)
{
	regexp_cache *cache = (regexp_cache *)value;

	cache_release(cache);
	free(cache);
}

/* The calling thread's entry, or NULL when the system has no per-thread slot to give. */
regexp_cache *thread_cache(void)
{
	static nvn_thread_slot *slot = nvn_thread_slot_create(cache_destroy);
	regexp_cache *cache;

	if (NULL == slot)
		return NULL;

	if (NULL == (cache = (regexp_cache *)nvn_thread_slot_get(slot))) {
		cache = (regexp_cache *)NVN_CALLOC(NULL, 1, sizeof(regexp_cache));

		if (SUCCEED != nvn_thread_slot_set(slot, cache)) {
			free(cache);
			return NULL;
		}
	}

	return cache;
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

	if (NULL == cache->pattern || flags != cache->flags || 0 != strcmp(cache->pattern, pattern)) {
		cache_release(cache);

		if (0 != regcomp(&cache->compiled, pattern, flags))
			return NULL;

		cache->pattern = NVN_STRDUP(NULL, pattern);
		cache->flags = flags;
	}

	return search(&cache->compiled, text, match_length);
}

const char *nvn_regexp_search(const char *text, const char *pattern, size_t *match_length)
{
	return nvn_regexp_exec(text, pattern, match_length, REG_EXTENDED | REG_NEWLINE);
}

const char *nvn_regexp_isearch(const char *text, const char *pattern, size_t *match_length)
{
	return nvn_regexp_exec(text, pattern, match_length, REG_EXTENDED | REG_ICASE | REG_NEWLINE);
}
