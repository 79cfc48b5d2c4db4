/* Regular expression search: one compiled pattern cached per thread, because the callers
 * (log records, file lines) search with the same pattern many times in a row. */
#include "nvncommon/regexp.h"

#include "nvncommon/common.h"

#include <string.h>

namespace {

/* Valid exactly when pattern is not NULL. */
struct regexp_cache {
	char *pattern = nullptr;
	int flags = 0;
	regex_t compiled;

	void release()
	{
		if (nullptr != pattern) {
			regfree(&compiled);
			NVN_FREE(pattern);
		}
	}

	~regexp_cache() { release(); }
};

thread_local regexp_cache cache;

}  // namespace

const char *nvn_regexp_exec(const char *text, const char *pattern, size_t *match_length, int flags)
{
	regmatch_t match;

	if (nullptr != match_length)
		*match_length = 0;

	if (nullptr == text || nullptr == pattern)
		return nullptr;

	if (nullptr == cache.pattern || flags != cache.flags || 0 != strcmp(cache.pattern, pattern)) {
		cache.release();

		/* The result is a position, so REG_NOSUB (which leaves the match slots unset)
		 * is never passed on. A pattern that does not compile never matches and is
		 * tried again on the next call. */
		if (0 != regcomp(&cache.compiled, pattern, flags & ~REG_NOSUB))
			return nullptr;

		cache.pattern = NVN_STRDUP(nullptr, pattern);
		cache.flags = flags;
	}

	if (0 != regexec(&cache.compiled, text, 1, &match, 0) || match.rm_so < 0)
		return nullptr;

	if (nullptr != match_length)
		*match_length = (size_t)(match.rm_eo - match.rm_so);

	return text + match.rm_so;
}

const char *nvn_regexp_search(const char *text, const char *pattern, size_t *match_length)
{
	return nvn_regexp_exec(text, pattern, match_length, REG_EXTENDED | REG_NEWLINE);
}

const char *nvn_regexp_isearch(const char *text, const char *pattern, size_t *match_length)
{
	return nvn_regexp_exec(text, pattern, match_length, REG_EXTENDED | REG_ICASE | REG_NEWLINE);
}
