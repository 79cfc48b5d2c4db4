/* Global expressions: every expression type, the AND of the entries of one name, the
 * splitting of substring lists, case rules, and the list's growth and clearing. */

#include "nvncommon/expression.h"

#include "nvncommon/common.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// Checks expression_match against one fixed list, comparing the verdict for a text and pattern
// with a table. The fixture loads the entries array, in order, through expression_list_add before
// a test runs and releases the list afterwards, so no test sees another's changes. A pattern is
// either a plain regular expression or "@name", which selects the stored entries of that name. The
// second test adds to and empties its own list to show who owns the texts and how the capacity
// moves.
struct entry_row {
	const char *name;
	const char *expression;
	int type;
	char delimiter;
	int case_sensitive;
};

// Row order matters: the second test reads list[1], list[11] and list[21] and expects the "debug"
// exclusion, the '\0' delimiter and the case rule 2 there, so new rows belong at the end. In
// "mixed" the first row accepts "error", yet the case rule -1 of the second fails the whole name.
const entry_row entries[] = {
	{"errors", "error", EXPRESSION_SUBSTRING, ',', MATCH_CASE_SENSITIVE},
	{"errors", "debug", EXPRESSION_NO_SUBSTRING, ',', MATCH_CASE_SENSITIVE},
	{"sub_ci", "ERROR", EXPRESSION_SUBSTRING, ',', MATCH_IGNORE_CASE},
	{"sub_cs", "ERROR", EXPRESSION_SUBSTRING, ',', MATCH_CASE_SENSITIVE},
	{"sub_empty", "", EXPRESSION_SUBSTRING, ',', MATCH_CASE_SENSITIVE},
	{"nosub_ci", "debug", EXPRESSION_NO_SUBSTRING, ',', MATCH_IGNORE_CASE},
	{"any", "foo,bar", EXPRESSION_ANY_SUBSTRING, ',', MATCH_CASE_SENSITIVE},
	{"any_ci", "FOO|BAR", EXPRESSION_ANY_SUBSTRING, '|', MATCH_IGNORE_CASE},
	{"any_trailing", "foo,", EXPRESSION_ANY_SUBSTRING, ',', MATCH_CASE_SENSITIVE},
	{"any_gap", "foo,,bar", EXPRESSION_ANY_SUBSTRING, ',', MATCH_CASE_SENSITIVE},
	{"any_leading", ",foo", EXPRESSION_ANY_SUBSTRING, ',', MATCH_CASE_SENSITIVE},
	{"any_nodelim", "foo,bar", EXPRESSION_ANY_SUBSTRING, '\0', MATCH_CASE_SENSITIVE},
	{"any_empty", "", EXPRESSION_ANY_SUBSTRING, ',', MATCH_CASE_SENSITIVE},
	{"re", "^err[0-9]+$", EXPRESSION_REGEXP_TRUE, ',', MATCH_CASE_SENSITIVE},
	{"re_ci", "^err[0-9]+$", EXPRESSION_REGEXP_TRUE, ',', MATCH_IGNORE_CASE},
	{"re_false", "debug", EXPRESSION_REGEXP_FALSE, ',', MATCH_CASE_SENSITIVE},
	{"re_false_ci", "debug", EXPRESSION_REGEXP_FALSE, ',', MATCH_IGNORE_CASE},
	{"re_bad", "(", EXPRESSION_REGEXP_TRUE, ',', MATCH_CASE_SENSITIVE},
	{"re_bad_false", "(", EXPRESSION_REGEXP_FALSE, ',', MATCH_CASE_SENSITIVE},
	{"type7", "error", 7, ',', MATCH_CASE_SENSITIVE},
	{"type_negative", "error", -1, ',', MATCH_CASE_SENSITIVE},
	{"cs2_0", "error", EXPRESSION_SUBSTRING, ',', 2},
	{"cs2_1", "error,x", EXPRESSION_ANY_SUBSTRING, ',', 2},
	{"cs2_2", "debug", EXPRESSION_NO_SUBSTRING, ',', 2},
	{"cs2_3", "error", EXPRESSION_REGEXP_TRUE, ',', 2},
	{"cs2_4", "debug", EXPRESSION_REGEXP_FALSE, ',', 2},
	{"mixed", "error", EXPRESSION_SUBSTRING, ',', MATCH_CASE_SENSITIVE},
	{"mixed", "debug", EXPRESSION_NO_SUBSTRING, ',', -1},
	{"", "blank", EXPRESSION_SUBSTRING, ',', MATCH_CASE_SENSITIVE},
};

struct match_row {
	const char *pattern;
	const char *text;
	int case_flag;
	int expected;
};

// Empty pieces decide several list rows. "foo,,bar" has an empty middle piece, which is found in
// any text, so "baz" passes; nothing follows the comma of "foo,", so there "baz" fails. With the
// delimiter '\0', "foo,bar" is one substring and "foo" fails. The uncompilable "(" fails as
// REGEXP_TRUE but passes as REGEXP_FALSE, whereas an unknown case rule fails both.
const match_row matches[] = {
	/* An empty filter accepts everything. */
	{nullptr, "anything", MATCH_CASE_SENSITIVE, SUCCEED},
	{"", "", MATCH_CASE_SENSITIVE, SUCCEED},
	{"", "x", 5, SUCCEED},
	/* Plain regular expressions take case_flag. */
	{"err[0-9]", "ERR1", MATCH_CASE_SENSITIVE, FAIL},
	{"err[0-9]", "ERR1", MATCH_IGNORE_CASE, SUCCEED},
	{"err[0-9]", "err1", 2, FAIL},
	{"^b$", "a\nb\nc", MATCH_CASE_SENSITIVE, SUCCEED},
	{"(", "(", MATCH_IGNORE_CASE, FAIL},
	{"x", nullptr, MATCH_CASE_SENSITIVE, FAIL},
	/* All entries of one name must pass. */
	{"@errors", "an error", 0, SUCCEED},
	{"@errors", "debug error", 0, FAIL},
	{"@errors", "warning", 0, FAIL},
	{"@errors", "an ERROR", 0, FAIL},
	{"@Errors", "an error", 0, FAIL},
	{"@missing", "an error", 0, FAIL},
	{"@", "a blank line", 0, SUCCEED},
	{"@", "nothing", 0, FAIL},
	/* Substrings; the entry's own case rule applies, case_flag plays no part. */
	{"@sub_ci", "an error", MATCH_CASE_SENSITIVE, SUCCEED},
	{"@sub_cs", "an error", MATCH_IGNORE_CASE, FAIL},
	{"@sub_cs", "an ERROR", MATCH_IGNORE_CASE, SUCCEED},
	{"@sub_empty", "", 0, SUCCEED},
	{"@nosub_ci", "DEBUG: x", 0, FAIL},
	{"@nosub_ci", "info", 0, SUCCEED},
	/* Lists of substrings. */
	{"@any", "xbarx", 0, SUCCEED},
	{"@any", "xfoo", 0, SUCCEED},
	{"@any", "baz", 0, FAIL},
	{"@any", "FOO", 0, FAIL},
	{"@any_ci", "xBarx", 0, SUCCEED},
	{"@any_ci", "baz", 0, FAIL},
	{"@any_trailing", "foo!", 0, SUCCEED},
	{"@any_trailing", "baz", 0, FAIL},
	{"@any_trailing", "", 0, FAIL},
	{"@any_gap", "baz", 0, SUCCEED},
	{"@any_gap", "", 0, SUCCEED},
	{"@any_leading", "baz", 0, SUCCEED},
	{"@any_nodelim", "foo", 0, FAIL},
	{"@any_nodelim", "a foo,bar b", 0, SUCCEED},
	{"@any_empty", "anything", 0, FAIL},
	/* Regular expressions. */
	{"@re", "x\nerr42\ny", 0, SUCCEED},
	{"@re", "ERR42", 0, FAIL},
	{"@re_ci", "ERR42", 0, SUCCEED},
	{"@re_ci", "err42x", 0, FAIL},
	{"@re_false", "info", 0, SUCCEED},
	{"@re_false", "a debug line", 0, FAIL},
	{"@re_false", "DEBUG", 0, SUCCEED},
	{"@re_false_ci", "DEBUG", 0, FAIL},
	{"@re_bad", "(", 0, FAIL},
	{"@re_bad_false", "(", 0, SUCCEED},
	/* Unknown types and case rules fail every text. */
	{"@type7", "error", 0, FAIL},
	{"@type_negative", "error", 0, FAIL},
	{"@cs2_0", "error", 0, FAIL},
	{"@cs2_1", "error", 0, FAIL},
	{"@cs2_2", "info", 0, FAIL},
	{"@cs2_3", "error", 0, FAIL},
	{"@cs2_4", "info", 0, FAIL},
	{"@mixed", "error", 0, FAIL},
};

class expression_test : public ::testing::Test {
protected:
	// The add call takes all three by address, since it may replace the array, raise the capacity
	// and advance the count. Null and zeros mean an empty list.
	global_expression *list = nullptr;
	int capacity = 0;
	int count = 0;

	void SetUp() override
	{
		for (const entry_row &e : entries)
			expression_list_add(&list, &capacity, &count, e.name, e.expression, e.type, e.delimiter,
			                    e.case_sensitive);
	}

	void TearDown() override
	{
		// Clearing must come first, as it works on the array that NVN_FREE then releases; it
		// leaves the array itself allocated.
		expression_list_clear(list, &count);
		NVN_FREE(list);
	}
};

TEST_F(expression_test, match_table)
{
	for (const match_row &m : matches) {
		// Adding a null char pointer to a std::string is undefined, and both fields can be null.
		SCOPED_TRACE(std::string("pattern '") + (m.pattern ? m.pattern : "(null)") + "' text '" +
		             (m.text ? m.text : "(null)") + "'");
		EXPECT_EQ(m.expected, expression_match(list, count, m.text, m.pattern, m.case_flag));
	}

	/* Testing splits a private view: the stored entries are unchanged afterwards. */
	for (int i = 0; i < count; i++) {
		EXPECT_STREQ(entries[i].name, list[i].name);
		EXPECT_STREQ(entries[i].expression, list[i].expression);
	}
}

TEST_F(expression_test, list_copies_grows_by_16_and_clear_keeps_the_array)
{
	const int initial = (int)NVN_ARRAY_SIZE(entries);

	ASSERT_EQ(initial, count);
	// 29 entries give (29 + 15) / 16 * 16 = 2 * 16 = 32.
	EXPECT_EQ((initial + 15) / 16 * 16, capacity);
	EXPECT_EQ(',', list[0].exp_delimiter);
	EXPECT_EQ('\0', list[11].exp_delimiter);
	EXPECT_EQ(EXPRESSION_NO_SUBSTRING, list[1].expression_type);
	EXPECT_EQ(2, list[21].case_sensitive);

	/* The list owns copies of the texts it was given. */
	char name[] = "later", expression[] = "text";
	expression_list_add(&list, &capacity, &count, name, expression, EXPRESSION_SUBSTRING, '\0', 1);
	// Had the list kept the caller's pointers, the stored name would now read "Xater" and "@later"
	// would find nothing.
	name[0] = 'X';
	expression[0] = 'X';
	EXPECT_EQ(SUCCEED, expression_match(list, count, "some text", "@later", 0));
	EXPECT_NE(name, list[count - 1].name);

	global_expression *array = list;
	int grown = capacity;
	expression_list_clear(list, &count);
	EXPECT_EQ(0, count);
	EXPECT_EQ(grown, capacity);
	EXPECT_EQ(array, list);
	EXPECT_EQ(FAIL, expression_match(list, count, "an error", "@errors", 0));

	// The kept array has room for 32, so the 33rd add raises the capacity to 48. Each to_string
	// temporary dies at the end of its statement, so the list must have copied the text by then.
	for (int i = 0; i < 40; i++)
		expression_list_add(&list, &capacity, &count, "n", std::to_string(i).c_str(),
		                    EXPRESSION_NO_SUBSTRING, ',', 1);
	EXPECT_EQ(40, count);
	EXPECT_EQ(48, capacity);
	EXPECT_EQ(SUCCEED, expression_match(list, count, "none", "@n", 0));
	// "39" contains "3", "9" and "39", so three of the forty exclusions reject it; "none" holds no
	// digit and passes them all.
	EXPECT_EQ(FAIL, expression_match(list, count, "39", "@n", 0));
}

}  // namespace
