/* Item key grammar: splitting keys, counting and extracting parameters, host names. */
#include "nvncommon/key.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

// Checks the item key functions against tables of texts, with extra tests for exact buffer limits.
// Splitting a key yields its name and the raw text between the brackets; param_count and param_get
// then work on such a parameter text, and the tests feed them theirs directly. The variants that
// fill a caller's buffer and those that allocate are run on the same rows, so the two must agree.
// The character classes behind key and host names are checked last.
struct split_case {
	const char *key;
	int kind;
	const char *name;
	const char *params;
};

// The parameter text runs from the first '[' to a ']' that must be the last character: "a[x]]"
// gives "x]", while "a[x]y" is invalid. Its inner syntax is not judged here. A name needs at least
// one character, so "[x]" and the empty key are invalid.
const split_case split_cases[] = {
	{"agent.ping", KEY_PLAIN, "agent.ping", ""},
	{"agent.ping[]", KEY_BRACKETS, "agent.ping", ""},
	{"vfs.file.size[c:\\windows\\win.ini]", KEY_BRACKETS, "vfs.file.size", "c:\\windows\\win.ini"},
	{"a[x]]", KEY_BRACKETS, "a", "x]"},
	{"A-b_9[[x,y],\"z\"]", KEY_BRACKETS, "A-b_9", "[x,y],\"z\""},
	{"agent.ping [x]", KEY_INVALID, NULL, NULL},
	{"[x]", KEY_INVALID, NULL, NULL},
	{"a[x", KEY_INVALID, NULL, NULL},
	{"a[", KEY_INVALID, NULL, NULL},
	{"a[x]y", KEY_INVALID, NULL, NULL},
	{"a]", KEY_INVALID, NULL, NULL},
	{"", KEY_INVALID, NULL, NULL},
	{" a", KEY_INVALID, NULL, NULL},
	{"a\xc3\xa9", KEY_INVALID, NULL, NULL},
};

TEST(split_item_key, cases)
{
	for (const split_case &c : split_cases) {
		char name[64], params[64];

		SCOPED_TRACE(c.key);
		// Must be an ASSERT: after a wrong kind the local arrays may hold no text to compare.
		ASSERT_EQ(c.kind, split_item_key(c.key, name, sizeof(name), params, sizeof(params)));
		if (c.kind != KEY_INVALID) {
			EXPECT_STREQ(c.name, name);
			EXPECT_STREQ(c.params, params);
		}
		/* Both buffers are optional. */
		EXPECT_EQ(c.kind, split_item_key(c.key, NULL, 0, NULL, 0));

		// Null with capacity 0 is the starting state for both buffers. Keys that are refused may
		// leave them null, which free accepts.
		char *name_alloc = NULL, *params_alloc = NULL;
		size_t name_capacity = 0, params_capacity = 0;
		ASSERT_EQ(c.kind, split_item_key_alloc(c.key, &name_alloc, &name_capacity,
		                                       &params_alloc, &params_capacity));
		if (c.kind != KEY_INVALID) {
			EXPECT_STREQ(c.name, name_alloc);
			EXPECT_STREQ(c.params, params_alloc);
		}
		free(name_alloc);
		free(params_alloc);
	}
}

TEST(split_item_key, buffer_limits)
{
	char name[5], params[4];

	/* name of size - 1 fits; one more does not */
	EXPECT_EQ(KEY_PLAIN, split_item_key("abcd", name, sizeof(name), params, sizeof(params)));
	EXPECT_STREQ("abcd", name);
	EXPECT_STREQ("", params);
	// Five characters and the terminator need six bytes, one more than name has.
	EXPECT_EQ(KEY_INVALID, split_item_key("abcde", name, sizeof(name), NULL, 0));
	EXPECT_EQ(KEY_BRACKETS, split_item_key("a[xyz]", NULL, 0, params, sizeof(params)));
	EXPECT_STREQ("xyz", params);
	EXPECT_EQ(KEY_INVALID, split_item_key("a[wxyz]", NULL, 0, params, sizeof(params)));
}

TEST(split_item_key_alloc, reuses_and_grows_buffers)
{
	char *name = NULL, *params = NULL;
	size_t name_capacity = 0, params_capacity = 0;
	// Far more than a short key needs, so the buffer has to grow to fit; the short key that
	// follows then reuses it with the capacities passed back.
	std::string long_params(5000, 'p');
	std::string key = "k[" + long_params + "]";

	ASSERT_EQ(KEY_BRACKETS, split_item_key_alloc(key.c_str(), &name, &name_capacity,
	                                             &params, &params_capacity));
	EXPECT_EQ(long_params, params);
	/* A second split writes from the start, not after the first text. */
	ASSERT_EQ(KEY_PLAIN, split_item_key_alloc("agent.ping", &name, &name_capacity,
	                                          &params, &params_capacity));
	EXPECT_STREQ("agent.ping", name);
	EXPECT_STREQ("", params);
	free(name);
	free(params);
}

struct count_case {
	const char *text;
	int count;
};

// Commas count only outside quotes and brackets, and the empty text is one empty parameter. In
// "\"a\\\"b\",c" the escaped quote does not close the string, so the comma after the real closing
// quote gives 2. A ']' inside an unquoted parameter is plain text. 0 means malformed, such as an
// unclosed quote or text straight after a closing one.
const count_case count_cases[] = {
	{"", 1},
	{"a", 1},
	{"a,b,c", 3},
	{",,", 3},
	{"a,[b,c],d", 3},
	{"\"a,b\"", 1},
	{"\"a\" ,b", 2},
	{"\"a\\\"b\",c", 2},
	{"[a, \"b c\" ,[d]]", 1},
	{"[[a]] ,b", 2},
	{"[\"a\\\"b\"]", 1},
	{"a]b,c", 2},
	{"\"a", 0},
	{"[a", 0},
	{"[[a]", 0},
	{"\"a\"b", 0},
	{"[a]b", 0},
	{"[\"a\" b]", 0},
	{"a,\"b", 0},
};

TEST(param_count, cases)
{
	for (const count_case &c : count_cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(c.count, param_count(c.text));
	}
	EXPECT_EQ(0, param_count(NULL));
}

struct get_case {
	const char *text;
	int n;
	int ret;
	const char *value;   /* checked when not null */
};

// n counts from 1, and 0 fails. An unquoted value loses its leading blanks but keeps trailing
// ones: " a ,b" gives "a ". A quoted one loses its quotes, and only \" is an escape, so a\b stays.
// An array loses its outer brackets and the blanks around its elements, but inner quotes stay.
// Asking past the last parameter fails and leaves an empty string.
const get_case get_cases[] = {
	{" a ,b", 1, 0, "a "},
	{" a ,b", 2, 0, "b"},
	{"\"a\\\"b\"", 1, 0, "a\"b"},
	{"a\\\"b", 1, 0, "a\\\"b"},
	{"\"a\\b\"", 1, 0, "a\\b"},
	{"\"a,b\" , c", 1, 0, "a,b"},
	{"\"a,b\" , c", 2, 0, "c"},
	{"a,[b, \"c d\" ,[e]],f", 2, 0, "b,\"c d\",[e]"},
	{"a,[b, \"c d\" ,[e]],f", 3, 0, "f"},
	{"[a, \"b c\" ,[d]]", 1, 0, "a,\"b c\",[d]"},
	{"[]", 1, 0, ""},
	{"a]b[c", 1, 0, "a]b[c"},
	{"a,,c", 2, 0, ""},
	{"a,\"b", 1, 0, "a"},
	{"a,\"b", 2, 1, NULL},
	{"a,b", 3, 1, ""},
	{"", 1, 0, ""},
	{"", 2, 1, ""},
	{"[\"a\\\"b\"]", 1, 1, NULL},
	{"\"a\"b", 1, 1, NULL},
	{"[a", 1, 1, NULL},
	{"a,b", 0, 1, NULL},
};

TEST(param_get, cases)
{
	for (const get_case &c : get_cases) {
		char buffer[64];
		size_t length = 12345;

		SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.n));
		// Filling the buffer makes a missing terminator or an unwritten value visible.
		memset(buffer, 'X', sizeof(buffer));
		EXPECT_EQ(c.ret, param_get(c.text, c.n, buffer, sizeof(buffer)));
		if (c.value != NULL) {
			EXPECT_STREQ(c.value, buffer);
		}

		char *value = param_get_alloc(c.text, c.n);
		if (c.ret == 0) {
			ASSERT_NE(nullptr, value);
			EXPECT_STREQ(c.value, value);
			ASSERT_EQ(0, param_length(c.text, c.n, &length));
			// The length leaves out the terminator, so a caller needs one byte more.
			EXPECT_EQ(strlen(c.value), length);
		} else {
			EXPECT_EQ(nullptr, value);
			EXPECT_EQ(1, param_length(c.text, c.n, &length));
		}
		free(value);
	}
}

TEST(param_get, value_must_fit_with_its_terminator)
{
	char buffer[4];

	EXPECT_EQ(0, param_get("x,abc", 2, buffer, sizeof(buffer)));
	EXPECT_STREQ("abc", buffer);
	EXPECT_EQ(1, param_get("x,abcd", 2, buffer, sizeof(buffer)));
	/* Escapes count once resolved: four characters in the text, three in the value. */
	EXPECT_EQ(0, param_get("\"a\\\"b\"", 1, buffer, sizeof(buffer)));
	EXPECT_STREQ("a\"b", buffer);

	/* param_length reports the size needed, whatever buffer a later call gets. */
	size_t length = 0;
	EXPECT_EQ(0, param_length("x,abcd", 2, &length));
	EXPECT_EQ(4u, length);

	/* Size 0 fails at once and writes nothing. */
	buffer[0] = 'Z';
	EXPECT_EQ(1, param_get("a", 1, buffer, 0));
	EXPECT_EQ('Z', buffer[0]);
}

TEST(param_get, checks_text_only_up_to_the_parameter)
{
	char buffer[16];

	/* The tail is broken, yet the earlier parameters are served. */
	EXPECT_EQ(0, param_get("a,b,[c", 2, buffer, sizeof(buffer)));
	EXPECT_STREQ("b", buffer);
	EXPECT_EQ(1, param_get("a,b,[c", 3, buffer, sizeof(buffer)));
	EXPECT_EQ(0, param_count("a,b,[c"));
}

struct hostname_case {
	const char *text;
	int ret;
};

TEST(hostname_valid, cases)
{
	// Both strings must outlive the table, which holds only their c_str() pointers. 64 characters
	// is the longest name accepted.
	std::string len64(64, 'h'), len65(65, 'h');
	const hostname_case cases[] = {
		{"My host_01.example", SUCCEED},
		{"a", SUCCEED},
		{"a-b", SUCCEED},
		{len64.c_str(), SUCCEED},
		{len65.c_str(), FAIL},
		{"", FAIL},
		{"a/b", FAIL},
		{"a:b", FAIL},
		{"a\tb", FAIL},
		{"h\xc3\xa9", FAIL},
	};

	for (const hostname_case &c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(c.ret, hostname_valid(c.text));
	}
	EXPECT_EQ(FAIL, hostname_valid(NULL));
}

TEST(key_chars, classes)
{
	// 0 is left out. From 128 on, ch is negative where char is signed, and both functions must
	// still refuse it.
	for (int c = 1; c < 256; c++) {
		char ch = (char)c;
		bool key = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
		           c == '.' || c == '-' || c == '_';

		SCOPED_TRACE(c);
		EXPECT_EQ(key ? SUCCEED : FAIL, is_item_key_char(ch));
		// The condition reads (key || c == ' '): host names allow the key characters and the
		// blank.
		EXPECT_EQ(key || c == ' ' ? SUCCEED : FAIL, is_host_name_char(ch));
	}
}

} // namespace
