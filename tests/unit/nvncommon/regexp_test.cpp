/* Regular expression search: GNU matching rules (the same table in the native and the
 * Windows build), REG_NEWLINE, the per-thread cache and the POSIX interface underneath. */

#include "nvncommon/regexp.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>

namespace {

const int ERE = REG_EXTENDED;
const int ERE_NL = REG_EXTENDED | REG_NEWLINE;
const int ERE_ICASE = REG_EXTENDED | REG_ICASE | REG_NEWLINE;

struct match_case {
	const char *pattern;
	const char *text;
	int flags;
	long offset;   /* -1: no match (or the pattern does not compile) */
	size_t length;
};

/* Expected values follow POSIX leftmost-longest matching with the GNU extensions; both
 * builds must agree on every row. */
const match_case match_cases[] = {
	{"[0-9]+", "abc123", ERE_NL, 3, 3},
	{"b", "abc", ERE_NL, 1, 1},
	{"z", "abc", ERE_NL, -1, 0},
	{"", "abc", ERE_NL, 0, 0},
	{"x*", "abc", ERE_NL, 0, 0},
	{"a|ab|abc", "xabcd", ERE_NL, 1, 3},          /* longest alternative, not the first */
	{"(a|ab)(c|bcd)", "abcd", ERE_NL, 0, 4},
	{"a{2,3}", "caaaaa", ERE_NL, 1, 3},
	{"a{2}", "cab", ERE_NL, -1, 0},
	{"[[:digit:]]+[[:space:]]", "v 42 x", ERE_NL, 2, 3},
	{"[]a]+", "x]a]y", ERE_NL, 1, 3},
	{"[^a-c]", "abcd", ERE_NL, 3, 1},
	{"(ab)\\1", "xababy", ERE_NL, 1, 4},         /* back-reference in ERE (GNU) */
	{"\\<wor", "sword world", ERE_NL, 6, 3},      /* word start (GNU) */
	{"\\bd\\b", "ad d", ERE_NL, 3, 1},
	{"\\w+", "  foo_1-", ERE_NL, 2, 5},
	{"a\\.b", "axb a.b", ERE_NL, 4, 3},
	{"ERROR", "an error", ERE_NL, -1, 0},
	{"ERROR", "an error", ERE_ICASE, 3, 5},
	{"[A-Z]+", "abc", ERE_ICASE, 0, 3},
	{"^b", "a\nb", ERE_NL, 2, 1},
	{"^b", "a\nb", ERE, -1, 0},
	{"a$", "a\nb", ERE_NL, 0, 1},
	{"a$", "a\nb", ERE, -1, 0},
	{"a.b", "a\nb", ERE_NL, -1, 0},
	{"a.b", "a\nb", ERE, 0, 3},
	{"a[^x]b", "a\nb", ERE_NL, -1, 0},
	{"a[^x]b", "a\nb", ERE, 0, 3},
	{"(", "(", ERE_NL, -1, 0},
	{"a)", "a)", ERE_NL, 0, 2},                   /* a lone ')' is literal in GNU ERE */
	{"[a", "[a", ERE_NL, -1, 0},
	{"a{2,1}", "aa", ERE_NL, -1, 0},
	{"(a", "(a", ERE, -1, 0},
	{"^..$", "\xc3\xa9", ERE_NL, 0, 2},           /* bytes, not characters: the C locale */
	{"^.$", "\xc3\xa9", ERE_NL, -1, 0},
	{"\xc3\xa9", "\xc3\x89", ERE_ICASE, -1, 0},    /* only ASCII letters are folded */
	{"a+", "ba+a", 0, 1, 2},                      /* basic syntax: '+' is literal */
	{"a\\{2\\}", "baaa", 0, 1, 2},
};

TEST(regexp, shared_match_table)
{
	for (const match_case &c : match_cases) {
		size_t length = 12345;
		const char *found = nvn_regexp_exec(c.text, c.pattern, &length, c.flags);

		SCOPED_TRACE(std::string("pattern '") + c.pattern + "' flags " + std::to_string(c.flags));
		if (c.offset < 0) {
			EXPECT_EQ(nullptr, found);
			EXPECT_EQ(0u, length);
		} else {
			ASSERT_NE(nullptr, found);
			EXPECT_EQ(c.offset, found - c.text);
			EXPECT_EQ(c.length, length);
		}
	}
}

TEST(regexp, search_and_isearch_use_their_flags)
{
	const char *text = "Line one\nERROR 404 here\n";
	size_t length = 0;

	const char *found = nvn_regexp_search(text, "^[A-Z]+ [0-9]+", &length);
	ASSERT_NE(nullptr, found);
	EXPECT_EQ(9, found - text);
	EXPECT_EQ(9u, length);

	EXPECT_EQ(nullptr, nvn_regexp_search(text, "error", &length));
	EXPECT_EQ(0u, length);

	found = nvn_regexp_isearch(text, "error [0-9]+ here$", &length);
	ASSERT_NE(nullptr, found);
	EXPECT_EQ(9, found - text);
	EXPECT_EQ(14u, length);

	/* No length wanted, no text given. */
	EXPECT_EQ(text + 5, nvn_regexp_search(text, "one", nullptr));
	length = 7;
	EXPECT_EQ(nullptr, nvn_regexp_search(nullptr, "one", &length));
	EXPECT_EQ(0u, length);
	EXPECT_EQ(nullptr, nvn_regexp_search(text, nullptr, &length));
}

/* The cached pattern is reused only for the same flags: switching back and forth between
 * case-sensitive and case-insensitive searches must give each its own answer. */
TEST(regexp, cache_follows_flag_and_pattern_changes)
{
	for (int round = 0; round < 4; round++) {
		size_t length = 0;

		EXPECT_EQ(nullptr, nvn_regexp_search("xABC", "abc", &length));
		EXPECT_STREQ("ABC", nvn_regexp_isearch("xABC", "abc", &length));
		EXPECT_EQ(3u, length);
		EXPECT_EQ(nullptr, nvn_regexp_search("xABC", "abc", &length));
		EXPECT_STREQ("ABC", nvn_regexp_exec("xABC", "abc", &length, REG_EXTENDED | REG_ICASE));

		/* Same flags, another pattern of the same length, then the first one again. */
		EXPECT_STREQ("ABC", nvn_regexp_search("xABC", "ABC", &length));
		EXPECT_EQ(nullptr, nvn_regexp_search("xABC", "ABD", &length));
		EXPECT_STREQ("ABC", nvn_regexp_search("xABC", "ABC", &length));

		/* A pattern that does not compile empties the cache without spoiling the next. */
		EXPECT_EQ(nullptr, nvn_regexp_search("(x", "(", &length));
		EXPECT_EQ(nullptr, nvn_regexp_search("(x", "(", &length));
		EXPECT_STREQ("(x", nvn_regexp_search("(x", "\\(x", &length));
	}
}

/* More patterns than the cache keeps, with both flag sets, cycled: each search answers
 * for its own pattern and flags, whether still cached or compiled again. */
TEST(regexp, more_patterns_than_the_cache_keeps)
{
	for (int round = 0; round < 3; round++) {
		for (int n = 0; n < 20; n++) {
			std::string pattern = "^x{" + std::to_string(n) + "}$", text(n, 'x'), upper(n, 'X');
			size_t length = 0;

			SCOPED_TRACE(pattern);
			EXPECT_STREQ(text.c_str(), nvn_regexp_search(text.c_str(), pattern.c_str(), &length));
			EXPECT_EQ((size_t)n, length);
			EXPECT_EQ(nullptr, nvn_regexp_search((text + "x").c_str(), pattern.c_str(), &length));
			EXPECT_STREQ(upper.c_str(), nvn_regexp_isearch(upper.c_str(), pattern.c_str(), &length));
			EXPECT_EQ(0 == n ? upper.c_str() : nullptr, nvn_regexp_search(upper.c_str(), pattern.c_str(), &length));
		}
	}
}

/* REG_NOSUB would leave the match slot unset; the search must still report the position. */
TEST(regexp, nosub_flag_still_gives_the_position)
{
	size_t length = 0;
	const char *text = "key=value";

	EXPECT_EQ(text + 3, nvn_regexp_exec(text, "=v", &length, REG_EXTENDED | REG_NOSUB));
	EXPECT_EQ(2u, length);
}

/* Each thread keeps its own compiled pattern: two threads alternating their own patterns
 * would corrupt one shared entry. */
TEST(regexp, threads_keep_separate_caches)
{
	int failures[2] = {0, 0};
	auto worker = [&failures](int n) {
		const char *pattern = 0 == n ? "a+" : "y$";
		long offset = 0 == n ? 1 : 4;
		size_t expected = 0 == n ? 3 : 1;

		for (int i = 0; i < 3000; i++) {
			size_t length = 0;
			const char *text = "xaaay";
			const char *found = 0 == i % 2 ? nvn_regexp_search(text, pattern, &length)
			                               : nvn_regexp_isearch(text, pattern, &length);

			if (nullptr == found || offset != found - text || expected != length)
				failures[n]++;
		}
	};

	std::thread first(worker, 0), second(worker, 1);
	first.join();
	second.join();

	EXPECT_EQ(0, failures[0]);
	EXPECT_EQ(0, failures[1]);
}

/* Callers that compile their own patterns see the same regmatch_t as the library: wrong
 * offset widths would scramble the slots after the first. */
TEST(regexp, posix_interface_agrees_with_the_library)
{
	regex_t re;
	regmatch_t slots[4];

	ASSERT_EQ(0, regcomp(&re, "([a-z]+)-([0-9]+)(x)?", REG_EXTENDED));
	EXPECT_EQ(3u, re.re_nsub);
	ASSERT_EQ(0, regexec(&re, "id: abc-42;", 4, slots, 0));
	EXPECT_EQ(4, slots[0].rm_so);
	EXPECT_EQ(10, slots[0].rm_eo);
	EXPECT_EQ(4, slots[1].rm_so);
	EXPECT_EQ(7, slots[1].rm_eo);
	EXPECT_EQ(8, slots[2].rm_so);
	EXPECT_EQ(10, slots[2].rm_eo);
	EXPECT_EQ(-1, slots[3].rm_so);
	EXPECT_EQ(REG_NOMATCH, regexec(&re, "abc-", 0, nullptr, 0));
	regfree(&re);

	int rc = regcomp(&re, "a[", REG_EXTENDED | REG_NEWLINE | REG_NOSUB);
	ASSERT_NE(0, rc);
	char message[2048];
	EXPECT_GT(regerror(rc, &re, message, sizeof(message)), 1u);
	EXPECT_STRNE("", message);

	EXPECT_EQ(1, REG_EXTENDED);
	EXPECT_EQ(2, REG_ICASE);
	EXPECT_EQ(4, REG_NEWLINE);
	EXPECT_EQ(8, REG_NOSUB);
}

}  // namespace
