/* Regular expression search with a per-thread cache of the last compiled patterns, and
 * the POSIX regcomp/regexec interface (GNU semantics) for callers that compile their own. */
#ifndef NVN_REGEXP_H
#define NVN_REGEXP_H

#include <stddef.h>

/* On Windows this is the build tree's wrapper around the gnulib implementation: it adds
 * the settings libgnu.a was built with (64-bit regoff_t, rpl_ function names), so code
 * that compiles its own patterns gets a regmatch_t that agrees with the library. */
#include <regex.h>

/* First match of pattern (compiled with the POSIX flags given) in text, or NULL when
 * there is none, text or pattern is NULL, or the pattern does not compile.
 * match_length, when given, is set to 0 and on a match to its length in bytes. */
const char *nvn_regexp_exec(const char *text, const char *pattern, size_t *match_length, int flags);

/* REG_EXTENDED | REG_NEWLINE. */
const char *nvn_regexp_search(const char *text, const char *pattern, size_t *match_length);

/* REG_EXTENDED | REG_ICASE | REG_NEWLINE. */
const char *nvn_regexp_isearch(const char *text, const char *pattern, size_t *match_length);

#endif
