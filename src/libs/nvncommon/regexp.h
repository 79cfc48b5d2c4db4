/* Regular expressions: every pattern of the agent is compiled and searched here, each within
 * a budget of memory and time, with a per-thread cache of the last compiled patterns for
 * the searches by pattern text. */
#ifndef NVN_REGEXP_H
#define NVN_REGEXP_H

#include <stddef.h>

/* The build tree's wrapper around the gnulib implementation: it adds the settings the
 * library was built with (64-bit regoff_t, rpl_ function names), so that the flags and
 * types agree with the library. */
#include <regex.h>

/* A compiled pattern. */
typedef struct nvn_regexp nvn_regexp;

/* The pattern compiled with the POSIX flags, or NULL when it does not compile. A pattern
 * whose compilation needs more memory or time than one pattern is given (a few MB, a
 * tenth of a second) does not compile either: it is too complex, which is logged at
 * warning the first time, and it is refused at once from then on. error, when given,
 * receives the reason. */
nvn_regexp *nvn_regexp_compile(const char *pattern, int flags, char *error, size_t error_size);

/* The first match of the pattern in text: 0 with its offset and length (either may be
 * NULL), REG_NOMATCH, or REG_ESPACE when the search was given up. A search that needs more
 * memory than its budget makes the pattern too complex, like one that does not compile:
 * every later search with it gives REG_ESPACE at once. One that needs more time (a tenth
 * of a second) gives up that text only, which counts as not matching. Either is logged at
 * warning the first time for the pattern. */
int nvn_regexp_find(nvn_regexp *regexp, const char *text, size_t *offset, size_t *length);

void nvn_regexp_free(nvn_regexp *regexp);

/* First match of pattern (compiled with the POSIX flags given) in text, or NULL when
 * there is none, text or pattern is NULL, or the pattern does not compile or is too
 * complex. match_length, when given, is set to 0 and on a match to its length in bytes. */
const char *nvn_regexp_exec(const char *text, const char *pattern, size_t *match_length, int flags);

/* REG_EXTENDED | REG_NEWLINE. */
const char *nvn_regexp_search(const char *text, const char *pattern, size_t *match_length);

/* REG_EXTENDED | REG_ICASE | REG_NEWLINE. */
const char *nvn_regexp_isearch(const char *text, const char *pattern, size_t *match_length);

/* The bytes the calling thread's cache of compiled patterns holds. */
size_t nvn_regexp_cached_bytes(void);

#endif
