/* Regular expression search: GNU matching rules (the same table in the native and the
 * Windows build), REG_NEWLINE, the per-thread cache, the budget that gives up patterns too
 * complex to compile or to search, and the POSIX interface underneath. */

#include "nvncommon/regexp.h"

#include "nvncommon/common.h"

#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

std::string repeat(const std::string &part, int times)
{
	std::string text;

	for (int i = 0; i < times; i++)
		text += part;

	return text;
}

std::string nested(const std::string &inner, const std::string &open, const std::string &close, int depth)
{
	return repeat(open, depth) + inner + repeat(close, depth);
}

std::string random_ab(int size, unsigned seed = 1)
{
	std::string text;

	for (int i = 0; i < size; i++) {
		seed = seed * 1103515245u + 12345u;
		text += (seed >> 16) & 1 ? 'a' : 'b';
	}

	return text;
}

std::mutex warnings_lock;
std::vector<std::string> warnings;

void keep_warning(int level, const char *line)
{
	std::lock_guard<std::mutex> guard(warnings_lock);

	if (LOGLEVEL_WARNING == level)
		warnings.push_back(line);
}

struct dangerous_case {
	const char *what;
	std::string pattern;
	std::string text;
};

/* Patterns whose compilation or search takes gigabytes or minutes without a budget (the
 * comments say what each took here before), and patterns that overflowed the stack. */
std::vector<dangerous_case> dangerous_cases()
{
	std::string as(1000, 'a'), long_as(65536, 'a');

	return {
		{"stacked +", "a" + repeat("+", 22), "aaa"},                      /* 4.8 GB */
		{"stacked + and *", "a" + repeat("+*", 11), "aaa"},
		{"stacked * and +", "a" + repeat("*+", 11), "aaa"},
		{"stacked ? and +", "a" + repeat("?+", 11), "aaa"},               /* minutes */
		{"stacked + and {2}", "a" + repeat("+{2}", 8), "aaa"},
		{"18 nested +", nested("a", "(", ")+", 18), "aaa"},               /* 4.9 GB */
		{"20 nested +", nested("a", "(", ")+", 20), "aaa"},               /* 19 GB */
		{"20 nested + of stars", nested("a*", "(", ")+", 20), "aaa"},
		{"bounded of bounded", "(a{1,200}){1,200}", "aaa"},               /* 240 MB, 5 s */
		{"bounded of bounded of bounded", "((a{1,100}){1,100}){1,100}", "aaa"},
		{"stacked bounds", "a{1,100}{1,100}", "aaa"},
		{"largest bound", "a{1,32767}", "aaa"},
		{"largest bound of a group", "(ab|cd){32767}", "abcd"},
		{"bounded optional groups", "(a?){1000}", as},
		{"bounded empty groups", "(){32767}", "a"},
		{"many alternatives of a group", "(|a|b|c|d|e|f|g|h|i|j){100}", as},
		{"nested groups past the stack", nested("a", "(", ")", 30000), "a"}, /* segfault */
		{"nested optional groups", nested("a", "(", ")?", 8000), "a"},      /* segfault */
		{"back-reference cycle", "(|)(\\1\\1)*", "aaaa"},               /* segfault */
		{"back-reference cycle, non-empty", "(a|aa)(\\1\\1)*", as},      /* hangs */
		{"back-reference of a starred group", "(a*)*\\1x", as},          /* 700 MB in 9 s, on */
		{"back-reference of an empty group", "(()\\2a)*b", as},          /* minutes */
		{"back-reference of a repeated group", "((a*)\\2)*x", as},       /* 1.9 GB */
		{"back-reference chain", "(a)(\\1){1000}", as},
		{"automaton states", "[ab]*a[ab]{50}c", random_ab(800)},          /* 20 MB a line */
		{"search of a long line", "a.*x", long_as},                       /* 5 s */
	};
}

/* Each is given up: the compilation is refused as too complex, or the search is, and
 * nothing matches. The bound on the time is several times the budget (a tenth of a second,
 * three tenths under the sanitizers), to catch a budget that does not apply rather than to
 * measure it (bench/regexp_bench.cpp does). */
TEST(regexp, dangerous_patterns_are_given_up)
{
	for (const dangerous_case &c : dangerous_cases()) {
		char error[256];
		auto start = std::chrono::steady_clock::now();
		nvn_regexp *re = nvn_regexp_compile(c.pattern.c_str(), ERE_NL, error, sizeof(error));
		int rc = REG_ESPACE;

		SCOPED_TRACE(c.what);
		if (NULL == re) {
			EXPECT_STREQ("regular expression is too complex", error);
		} else {
			size_t offset = 1, length = 1;

			rc = nvn_regexp_find(re, c.text.c_str(), &offset, &length);
			EXPECT_EQ(0u, offset);
			EXPECT_EQ(0u, length);
			nvn_regexp_free(re);
		}

		auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
		                                                                  start).count();
		EXPECT_EQ(REG_ESPACE, rc);
		EXPECT_GT(2000, ms);

		/* The search by pattern text, through the cache, gives the same answer. */
		start = std::chrono::steady_clock::now();
		EXPECT_EQ(nullptr, nvn_regexp_search(c.text.c_str(), c.pattern.c_str(), nullptr));
		ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
		                                                             start).count();
		EXPECT_GT(2000, ms);
	}
}

/* A search out of time gives up that text alone: the square of a long line's length is
 * no fault of the pattern, which still serves the next line. */
TEST(regexp, search_out_of_time_gives_up_the_text_only)
{
	std::string line(300000, 'b');

	std::thread([&] {
		warnings.clear();
		set_message_writer(keep_warning);
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(nullptr, nvn_regexp_search(line.c_str(), "b.*y", nullptr));
			EXPECT_STREQ("bby", nvn_regexp_search("-bby", "b.*y", nullptr));
		}
		set_message_writer(NULL);
	}).join();

	ASSERT_EQ(1u, warnings.size());
	EXPECT_NE(std::string::npos, warnings[0].find("cannot search a text of 300000 bytes for regular expression"
	                                              " \"b.*y\" in time")) << warnings[0];
}

/* Patterns of real monitoring, large ones among them: the budget leaves them room. */
TEST(regexp, large_ordinary_patterns_compile)
{
	std::string words;

	for (int i = 0; i < 300; i++)
		words += (0 == i ? "" : "|") + std::string("word") + std::to_string(i);

	const struct {
		std::string pattern;
		std::string text;
		long offset;
	} cases[] = {
		{"^([0-9]{1,3}\\.){3}[0-9]{1,3}$", "10.20.30.40", 0},
		{"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}", "at 2026-12-22 10:00:01", 3},
		{"[0-9a-f]{64}", "h=" + std::string(64, 'e'), 2},
		{"(" + words + ")\\b", "see word299 here", 4},
		{"[^ ]{1,255}x", std::string(254, 'q') + "x", 0},
		{"ba" + repeat("*", 22) + repeat("?", 22) + "c", "xbaac", 1},  /* stacked * and ? collapse */
		{nested("a", "(", ")*", 20) + "b", "aab", 0},
		{".{1000}", std::string(1000, '.'), 0},
		{"((a|b)*c){200}", repeat("abc", 200), 0},
		{nested("a", "(", ")", 200), "a", 0},
		{"(error|warn(ing)?|fail(ed|ure)?)[^:]*: (.*)$", "x: Warning 12: disk", 3},
		{"(ab)\\1(cd)\\2", "ababcdcd", 0},
	};

	for (const auto &c : cases) {
		size_t length = 0;
		const char *found = nvn_regexp_isearch(c.text.c_str(), c.pattern.c_str(), &length);

		SCOPED_TRACE(c.pattern.substr(0, 80));
		ASSERT_NE(nullptr, found);
		EXPECT_EQ(c.offset, found - c.text.c_str());
	}
}

/* A search of a long text goes in parts: the first match is the same wherever it lies. */
TEST(regexp, long_texts_give_the_first_match)
{
	std::string text(300000, '-');
	const size_t at[] = {0, 1, 63, 64, 65, 4095, 4096, 150000, 299990};

	for (size_t where : at) {
		std::string t = text;
		size_t length = 0;

		t.replace(where, 5, "ab\nab");
		t.replace(where + 3, 2, "cd");
		SCOPED_TRACE(where);
		const char *found = nvn_regexp_search(t.c_str(), "(ab)+|^cd-*", &length);
		ASSERT_NE(nullptr, found);
		EXPECT_EQ((long)where, found - t.c_str());
		EXPECT_EQ(2u, length);

		found = nvn_regexp_search(t.c_str(), "^cd-*", &length);
		ASSERT_NE(nullptr, found);
		EXPECT_EQ((long)where + 3, found - t.c_str());
		EXPECT_EQ(text.size() - where - 3, length);
	}

	EXPECT_EQ(nullptr, nvn_regexp_search(text.c_str(), "-x", nullptr));
}

/* A pattern too complex is logged once however often it is searched for, and nothing
 * compiled for it stays in the cache. A thread of its own starts with an empty cache. */
TEST(regexp, too_complex_is_logged_once_and_not_cached)
{
	const std::string stacked = "b" + repeat("+", 24), backref = "(a*)*\\1y";
	const std::string as(500, 'a');

	std::thread([&] {
		EXPECT_STREQ("x", nvn_regexp_search("x", "x", nullptr));
		size_t before = nvn_regexp_cached_bytes();
		EXPECT_LT(0u, before);

		warnings.clear();
		set_message_writer(keep_warning);
		for (int i = 0; i < 5; i++) {
			EXPECT_EQ(nullptr, nvn_regexp_search("bbb", stacked.c_str(), nullptr));
			EXPECT_EQ(before, nvn_regexp_cached_bytes());
			EXPECT_EQ(nullptr, nvn_regexp_search(as.c_str(), backref.c_str(), nullptr));
			EXPECT_EQ(before, nvn_regexp_cached_bytes());
		}
		set_message_writer(NULL);

		EXPECT_STREQ("x", nvn_regexp_search("x", "x", nullptr));
		EXPECT_EQ(before, nvn_regexp_cached_bytes());
	}).join();

	/* Each pattern once. A loaded machine may add a line for a search past its deadline,
	 * which is about the text, not the pattern. */
	auto lines_naming = [&](const std::string &pattern) {
		size_t n = 0;

		for (const std::string &line : warnings) {
			if (std::string::npos != line.find("\"" + pattern + "\"")) {
				EXPECT_NE(std::string::npos, line.find("regular expression is too complex")) << line;
				n++;
			}
		}
		return n;
	};
	EXPECT_EQ(1u, lines_naming(stacked));
	EXPECT_EQ(1u, lines_naming(backref));

	/* A pattern that merely does not compile is not logged. */
	warnings.clear();
	set_message_writer(keep_warning);
	EXPECT_EQ(nullptr, nvn_regexp_search("(", "(", nullptr));
	set_message_writer(NULL);
	EXPECT_TRUE(warnings.empty());
}

/* The states a search builds stay with the compiled pattern; past the pattern's share they
 * are dropped and the pattern compiled again, with the same answers. */
TEST(regexp, states_of_many_searches_stay_bounded)
{
	const char *pattern = "[ab]*a[ab]{12}c";
	size_t last = 0, most = 0;
	bool dropped = false;

	std::thread([&] {
		for (int line = 0; line < 60; line++) {
			std::string text = random_ab(200, line + 1);

			if (0 == line % 7)
				text += "a" + std::string(12, 'b') + "c";

			const char *found = nvn_regexp_search(text.c_str(), pattern, nullptr);
			SCOPED_TRACE(line);
			EXPECT_EQ(0 == line % 7, nullptr != found);

			size_t bytes = nvn_regexp_cached_bytes();
			dropped = dropped || bytes < last;
			most = bytes > most ? bytes : most;
			last = bytes;
		}
	}).join();

	EXPECT_TRUE(dropped);
	EXPECT_GT((size_t)12 * 1024 * 1024, most);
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
