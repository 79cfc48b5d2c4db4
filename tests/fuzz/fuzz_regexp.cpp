/* Fuzzes compiling and searching regular expressions: the first byte chooses the flags,
 * the pattern runs to the first NUL and the text follows it. Every pattern must compile
 * or be refused, and every search answer or give up, within the budget of one pattern;
 * the run's memory limit (-rss_limit_mb=256 in scripts/fuzz.sh) and its stack (2 MB,
 * the Windows threads' size) catch one that does not. */
#include "nvncommon/regexp.h"

#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

void check_find(nvn_regexp *re, const std::string &text)
{
	size_t offset = 0, length = 0;
	int rc = nvn_regexp_find(re, text.c_str(), &offset, &length);
	size_t size = strlen(text.c_str());

	if (0 == rc && (offset > size || length > size - offset))
		abort();

	if (0 != rc && (0 != offset || 0 != length))
		abort();

	if (0 != rc && REG_NOMATCH != rc && REG_ESPACE != rc)
		abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (0 == size)
		return 0;

	int flags = (data[0] & 1 ? REG_EXTENDED : 0) | (data[0] & 2 ? REG_ICASE : 0) | (data[0] & 4 ? REG_NEWLINE : 0);
	std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
	size_t split = rest.find('\0');
	std::string pattern = rest.substr(0, split);
	std::string text = std::string::npos == split ? pattern : rest.substr(split + 1);

	char error[256];
	nvn_regexp *re = nvn_regexp_compile(pattern.c_str(), flags, error, sizeof(error));

	if (NULL == re) {
		if ('\0' == *error)
			abort();
	} else {
		check_find(re, text);
		check_find(re, pattern);
		nvn_regexp_free(re);
	}

	/* Through the per-thread cache, as the items search. */
	size_t length = 0;
	const char *found = nvn_regexp_exec(text.c_str(), pattern.c_str(), &length, flags);

	if (NULL != found && (found < text.c_str() || length > strlen(found)))
		abort();

	return 0;
}
