/* Regular expressions within a budget. Compiling doubles the size of the automaton with
 * every stacked or nested repetition, and searching builds the states of that automaton as
 * it steps through the text (back-references make it backtrack), so a short pattern can
 * take all the memory or hours of one thread. Each pattern is therefore given a memory
 * account that the regex library's own allocations are charged to (regexp_alloc.h) and a
 * deadline for each compilation and each search. A compilation past either, or a search
 * past its memory, makes the pattern too complex: it never matches. A search past its
 * deadline gives up that text.
 * A few compiled patterns are cached per thread, because the callers (log records, file
 * lines) search with the same patterns many times in a row, and an event log check
 * alternates between its message, severity and event ID ones. */
#ifndef _GNU_SOURCE
#	define _GNU_SOURCE 1   /* re_search and re_match of <regex.h> */
#endif

#include "nvncommon/regexp.h"

#include "nvncommon/common.h"
#include "nvncommon/hash.h"
#include "nvncommon/regexp_alloc.h"
#include "nvncommon/str.h"

#include <setjmp.h>
#include <string.h>

#include <mutex>

/* regexp_shape.c, built with the regex library. */
extern "C" long nvn_regex_backref_chain(const regex_t *preg);
extern "C" void nvn_regex_abandon(regex_t *preg, int locked);

struct nvn_regexp {
	regex_t compiled;         /* valid when ready */
	regexp_account account;   /* every block of compiled, and the states its searches built */
	char *pattern;
	int flags;
	bool ready;
	bool too_complex;         /* refused for good: nothing compiled is kept */
};

namespace {

const size_t MB = 1024 * 1024;

/* What compiling one pattern may allocate. The patterns of monitoring (words, alternatives,
 * classes, bounded repetitions of a few characters) take kilobytes. */
const size_t COMPILE_MEMORY = 4 * MB;
/* What a compiled pattern may keep between searches, with the states they added; past it
 * the states are dropped and the pattern compiled again at the next search. */
const size_t STANDING_MEMORY = 8 * MB;
/* What one search may allocate beyond that: its states and bookkeeping, and per byte of the
 * text the position log that back-references need. */
const size_t SEARCH_MEMORY = 4 * MB;
const size_t SEARCH_MEMORY_PER_BYTE = 16;
/* The time of one compilation, and of one search. The sanitizers' builds run this code a
 * few times slower; they get as much more, so that they decide as the shipped build does. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#	define NVN_SANITIZED 1
#elif defined(__has_feature)
#	if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#		define NVN_SANITIZED 1
#	endif
#endif
#ifdef NVN_SANITIZED
const int64_t BUDGET_US = 300 * 1000;
#else
const int64_t BUDGET_US = 100 * 1000;
#endif

/* A search tries each start position in turn and may step to the end of the text from
 * each, so it is cut into calls over a range of start positions, and the deadline is
 * looked at between them (steps that build no new state allocate nothing). The first call
 * takes as many positions as make a million steps at most; each next one twice as many
 * after a call quicker than half the aim, half as many after one slower than it. */
const size_t FIRST_CALL_STEPS = MB;
const int64_t CALL_AIM_US = 2000;

/* The parser recurses once per level of nested groups; this keeps it far from the end of
 * a thread's stack (2 MB on Windows) whatever the budget allows. */
const int MAX_GROUP_DEPTH = 256;
/* The search recurses along chains of back-references (regexp_shape.c). */
const long MAX_BACKREF_CHAIN = 64;

const char TOO_COMPLEX[] = "regular expression is too complex";

/* The patterns found too complex, by a hash of their text and flags, so that each is
 * logged once and refused without compiling it again: a log check would otherwise pay
 * the whole budget on every record. The patterns whose search of a text was cut short are
 * kept too, to be logged once. The oldest are forgotten first. */
const size_t NOTED_ENTRIES = 64;

enum note_kind {
	NOTE_TOO_COMPLEX = 1,
	NOTE_SEARCH_CUT = 2
};

struct noted_list {
	std::mutex lock;
	uint64_t hashes[NOTED_ENTRIES];
	size_t count;
	size_t next;
};

noted_list noted;

uint64_t pattern_hash(const char *pattern, int flags, note_kind kind)
{
	/* The text's hash, told apart by kind and flags with an odd multiplier's spread. */
	uint64_t prefix = ((uint64_t)kind << 32) | (uint32_t)flags;

	return nvn_hash64(pattern, strlen(pattern)) ^ (prefix * UINT64_C(0x9E3779B97F4A7C15));
}

/* Whether the hash is in the list; the caller holds its lock. */
bool noted_already(uint64_t hash)
{
	for (size_t i = 0; i < noted.count; i++) {
		if (hash == noted.hashes[i])
			return true;
	}

	return false;
}

bool is_noted(const char *pattern, int flags, note_kind kind)
{
	uint64_t hash = pattern_hash(pattern, flags, kind);
	std::lock_guard<std::mutex> guard(noted.lock);

	return noted_already(hash);
}

/* False when it was noted already. */
bool note(const char *pattern, int flags, note_kind kind)
{
	uint64_t hash = pattern_hash(pattern, flags, kind);
	std::lock_guard<std::mutex> guard(noted.lock);

	if (noted_already(hash))
		return false;

	noted.hashes[noted.next] = hash;
	noted.next = (noted.next + 1) % NOTED_ENTRIES;
	if (noted.count < NOTED_ENTRIES)
		noted.count++;

	return true;
}

/* Long patterns are shown by their start. */
const int SHOWN = 256;

const char *cut_mark(const char *pattern)
{
	return strlen(pattern) > (size_t)SHOWN ? "..." : "";
}

void refuse(const char *pattern, int flags)
{
	if (note(pattern, flags, NOTE_TOO_COMPLEX)) {
		nvn_message(LOGLEVEL_WARNING, "cannot use regular expression \"%.*s\"%s: %s", SHOWN, pattern,
		            cut_mark(pattern), TOO_COMPLEX);
	}
}

void search_cut(const char *pattern, int flags, size_t size)
{
	if (note(pattern, flags, NOTE_SEARCH_CUT)) {
		nvn_message(LOGLEVEL_WARNING, "cannot search a text of %zu bytes for regular expression \"%.*s\"%s"
		            " in time, the text is taken as not matching: %s", size, SHOWN, pattern, cut_mark(pattern),
		            TOO_COMPLEX);
	}
}

/* The deepest nesting of groups: parentheses outside bracket expressions, escaped ones in
 * the basic syntax. Counting one too many only refuses a pattern sooner. */
int group_depth(const char *pattern, int flags)
{
	bool extended = 0 != (flags & REG_EXTENDED);
	int depth = 0, deepest = 0;

	for (const char *p = pattern; '\0' != *p; p++) {
		int step = 0;

		if ('[' == *p) {
			p++;
			if ('^' == *p)
				p++;
			if (']' == *p)
				p++;
			for (; '\0' != *p && ']' != *p; p++) {
				if ('[' == p[0] && (':' == p[1] || '=' == p[1] || '.' == p[1])) {
					const char close[3] = {p[1], ']', '\0'};
					const char *end = strstr(p + 2, close);

					if (NULL == end)
						return deepest;
					p = end + 1;
				}
			}
			if ('\0' == *p)
				break;
			continue;
		}

		if ('\\' == *p) {
			if ('\0' == *++p)
				break;
			if (!extended)
				step = '(' == *p ? 1 : ')' == *p ? -1 : 0;
		} else if (extended) {
			step = '(' == *p ? 1 : ')' == *p ? -1 : 0;
		}

		if (0 > (depth += step))
			depth = 0;
		if (depth > deepest)
			deepest = depth;
	}

	return deepest;
}

void drop_compiled(nvn_regexp *re)
{
	if (re->ready)
		regfree(&re->compiled);

	re->ready = false;
	regexp_account_release(&re->account);
}

/* After the budget cut the regex code short: the automaton is not freed through it but by
 * the account, block by block. */
void abandon_compiled(nvn_regexp *re, bool locked)
{
	nvn_regex_abandon(&re->compiled, locked ? 1 : 0);
	re->ready = false;
	regexp_account_release(&re->account);
}

void set_too_complex(nvn_regexp *re)
{
	re->too_complex = true;
	refuse(re->pattern, re->flags);
}

/* REG_NOERROR, or the code of regcomp with its reason in error; REG_ESPACE with
 * too_complex set when the budget refused it. */
int compile_into(nvn_regexp *re, char *error, size_t error_size)
{
	jmp_buf escape;
	volatile long chain = 0;
	volatile int rc = REG_ESPACE;

	memset(&re->compiled, 0, sizeof(re->compiled));

	{
		regexp_scope scope(&re->account, COMPILE_MEMORY, BUDGET_US, &escape);

		if (0 == setjmp(escape)) {
			if (0 == (rc = regcomp(&re->compiled, re->pattern, re->flags)))
				chain = nvn_regex_backref_chain(&re->compiled);
		}
	}

	if (REGEXP_ADMITTED != re->account.refusal) {
		abandon_compiled(re, false);
	} else if (0 != rc) {
		if (NULL != error)
			regerror(rc, &re->compiled, error, error_size);
		drop_compiled(re);
		return rc;
	} else {
		re->ready = true;
		if (0 <= chain && MAX_BACKREF_CHAIN >= chain)
			return REG_NOERROR;
		drop_compiled(re);
	}

	set_too_complex(re);
	if (NULL != error)
		bounded_copy(error, TOO_COMPLEX, error_size);

	return REG_ESPACE;
}

/* Valid exactly when pattern is not NULL. */
struct regexp_entry {
	char *pattern;
	int flags;
	nvn_regexp *compiled;
	uint64_t used;
};

/* Enough for the patterns of one check and the global expressions it names; the least
 * recently used one makes room for a new pattern. */
const size_t CACHE_ENTRIES = 8;

struct regexp_cache {
	regexp_entry entries[CACHE_ENTRIES];
	uint64_t clock;
};

void entry_release(regexp_entry *entry)
{
	if (NULL != entry->pattern) {
		nvn_regexp_free(entry->compiled);
		entry->compiled = NULL;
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
regexp_entry *cache_find(regexp_cache *cache, const char *pattern, int flags)
{
	regexp_entry *entry = &cache->entries[0];

	for (size_t i = 0; i < CACHE_ENTRIES; i++) {
		regexp_entry *e = &cache->entries[i];

		if (NULL != e->pattern && flags == e->flags && 0 == strcmp(e->pattern, pattern)) {
			e->used = ++cache->clock;
			return e;
		}

		if (e->used < entry->used)
			entry = e;
	}

	/* A pattern that does not compile takes the place of none. */
	nvn_regexp *compiled = nvn_regexp_compile(pattern, flags, NULL, 0);

	if (NULL == compiled)
		return NULL;

	entry_release(entry);
	entry->compiled = compiled;
	entry->pattern = NVN_STRDUP(NULL, pattern);
	entry->flags = flags;
	entry->used = ++cache->clock;

	return entry;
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

const char *search(nvn_regexp *compiled, const char *text, size_t *match_length)
{
	size_t offset;

	if (0 != nvn_regexp_find(compiled, text, &offset, match_length))
		return NULL;

	return text + offset;
}

}  // namespace

nvn_regexp *nvn_regexp_compile(const char *pattern, int flags, char *error, size_t error_size)
{
	nvn_regexp *re;

	if (NULL != error && 0 < error_size)
		*error = '\0';

	if (is_noted(pattern, flags, NOTE_TOO_COMPLEX) || MAX_GROUP_DEPTH < group_depth(pattern, flags)) {
		refuse(pattern, flags);
		if (NULL != error)
			bounded_copy(error, TOO_COMPLEX, error_size);
		return NULL;
	}

	re = (nvn_regexp *)NVN_CALLOC(NULL, 1, sizeof(nvn_regexp));
	re->pattern = NVN_STRDUP(NULL, pattern);
	re->flags = flags;

	if (REG_NOERROR != compile_into(re, error, error_size)) {
		nvn_regexp_free(re);
		return NULL;
	}

	return re;
}

int nvn_regexp_find(nvn_regexp *re, const char *text, size_t *offset, size_t *length)
{
	jmp_buf escape;
	size_t size, limit, starts;
	volatile regoff_t at = -1, matched = 0;

	if (NULL != offset)
		*offset = 0;
	if (NULL != length)
		*length = 0;

	if (re->too_complex || (!re->ready && REG_NOERROR != compile_into(re, NULL, 0)))
		return REG_ESPACE;

	size = strlen(text);
	limit = re->account.used + SEARCH_MEMORY;
	limit += size > (SIZE_MAX - limit) / SEARCH_MEMORY_PER_BYTE ? SIZE_MAX - limit : size * SEARCH_MEMORY_PER_BYTE;
	starts = FIRST_CALL_STEPS / (0 == size ? 1 : size);
	if (0 == starts)
		starts = 1;

	{
		regexp_scope scope(&re->account, limit, BUDGET_US, &escape);

		/* The regex code allocates only while it holds the pattern's lock. */
		if (0 == setjmp(escape)) {
			for (size_t start = 0; start <= size;) {
				size_t range = size - start < starts - 1 ? size - start : starts - 1;
				int64_t began = regexp_clock_us();

				at = re_search(&re->compiled, text, (regoff_t)size, (regoff_t)start, (regoff_t)range, NULL);

				if (0 <= at && NULL != length)
					matched = re_match(&re->compiled, text, (regoff_t)size, at, NULL);

				if (-1 != at || scope.expired())
					break;

				int64_t took = regexp_clock_us() - began;

				start += range + 1;
				if (took < CALL_AIM_US / 2 && starts <= size)
					starts *= 2;
				else if (took > CALL_AIM_US && 1 < starts)
					starts /= 2;
			}
		} else {
			abandon_compiled(re, true);
		}
	}

	/* A search that needs more memory than its budget builds an automaton without bound:
	 * the pattern is too complex. One that ran out of time (long texts cost the square of
	 * their length with some patterns) gives up this text only. */
	if (REGEXP_OVER_TIME != re->account.refusal &&
	    (REGEXP_ADMITTED != re->account.refusal || -2 == at || 0 > matched)) {
		drop_compiled(re);
		set_too_complex(re);
		return REG_ESPACE;
	}

	if (STANDING_MEMORY < re->account.used)
		drop_compiled(re);

	if (REGEXP_OVER_TIME == re->account.refusal) {
		search_cut(re->pattern, re->flags, size);
		return REG_ESPACE;
	}

	if (0 > at)
		return REG_NOMATCH;

	if (NULL != offset)
		*offset = (size_t)at;
	if (NULL != length)
		*length = (size_t)matched;

	return 0;
}

void nvn_regexp_free(nvn_regexp *re)
{
	if (NULL == re)
		return;

	drop_compiled(re);
	free(re->pattern);
	free(re);
}

const char *nvn_regexp_exec(const char *text, const char *pattern, size_t *match_length, int flags)
{
	regexp_cache *cache;
	regexp_entry *entry;
	const char *found;

	if (NULL != match_length)
		*match_length = 0;

	if (NULL == text || NULL == pattern)
		return NULL;

	/* The result is a position, so REG_NOSUB (which leaves the match slot unset) is
	 * never passed on. A pattern that does not compile never matches and is tried again
	 * on the next call, unless it was too complex. */
	flags &= ~REG_NOSUB;

	if (NULL == (cache = thread_cache())) {
		nvn_regexp *compiled = nvn_regexp_compile(pattern, flags, NULL, 0);

		if (NULL == compiled)
			return NULL;

		found = search(compiled, text, match_length);
		nvn_regexp_free(compiled);

		return found;
	}

	if (NULL == (entry = cache_find(cache, pattern, flags)))
		return NULL;

	found = search(entry->compiled, text, match_length);

	/* Nothing of a pattern found too complex stays in the cache. */
	if (entry->compiled->too_complex) {
		entry_release(entry);
		entry->used = 0;
	}

	return found;
}

const char *nvn_regexp_search(const char *text, const char *pattern, size_t *match_length)
{
	return nvn_regexp_exec(text, pattern, match_length, REG_EXTENDED | REG_NEWLINE);
}

const char *nvn_regexp_isearch(const char *text, const char *pattern, size_t *match_length)
{
	return nvn_regexp_exec(text, pattern, match_length, REG_EXTENDED | REG_ICASE | REG_NEWLINE);
}

size_t nvn_regexp_cached_bytes(void)
{
	regexp_cache *cache = thread_cache();
	size_t bytes = 0;

	if (NULL == cache)
		return 0;

	for (size_t i = 0; i < CACHE_ENTRIES; i++) {
		if (NULL != cache->entries[i].pattern)
			bytes += cache->entries[i].compiled->account.used;
	}

	return bytes;
}
