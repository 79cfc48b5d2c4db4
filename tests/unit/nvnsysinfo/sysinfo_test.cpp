/* The item registry, process_item, result conversions and the -t/-p output lines. */
#include "nvnsysinfo/sysinfo.h"
#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/item_settings.h"
#include "nvncommon/version.h"
#include "nvncommon/alias.h"
#include "nvncommon/key.h"

#include <gtest/gtest.h>

#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <set>
#include <string>

namespace {

/* What the last call of a test handler was given. */
std::string seen_key, seen_params;
unsigned seen_flags;

// Copies its arguments into the seen_ strings, so they stay readable after process_item has
// returned. Giving params back as the string result lets a printed line show what the handler was
// handed.
int echo_handler(const char *key, const char *params, unsigned flags, item_result *result)
{
	seen_key = key;
	seen_params = params;
	seen_flags = flags;
	result_set_string(result, params);
	return ITEM_OK;
}

// Fails with both a value and a message set, so a test can tell which of the two process_item
// keeps: the 7 survives, "own reason" does not.
int failing_handler(const char *key, const char *params, unsigned flags, item_result *result)
{
	result_set_uint64(result, 7);
	result_set_message(result, "own reason");
	return ITEM_FAIL;
}

// Leaves the seen_ variables alone; it serves the rows where only the result or the printed line
// matters.
int one_handler(const char *key, const char *params, unsigned flags, item_result *result)
{
	result_set_uint64(result, 1);
	return ITEM_OK;
}

// Fills all five slots of one result and succeeds, which shows the order and the letters
// test_item_key prints them with: u, d, s, t, m.
int every_type_handler(const char *key, const char *params, unsigned flags, item_result *result)
{
	result_set_uint64(result, 3);
	result_set_double(result, 2.5);
	result_set_string(result, "s");
	result_set_text(result, "t");
	result_set_message(result, "m");
	return ITEM_OK;
}

// Has a line break inside the text, to show that the printed line carries it unchanged.
int two_lines_handler(const char *key, const char *params, unsigned flags, item_result *result)
{
	result_set_text(result, "line1\nline2");
	return ITEM_OK;
}

// The lengths sit on the edge of the 45-column key field of the printed lines: 1 + 43 = 44
// characters leaves one blank of padding, 1 + 44 = 45 leaves none.
const std::string key44 = "k" + std::string(43, 'x');
const std::string key45 = "k" + std::string(44, 'x');

// Gives each test the built-in items plus a set of rows with known handlers. The registry, the
// aliases and item_config are shared by the whole process, so TearDown has to empty or reset what
// a test put there.
class registry : public ::testing::Test {
protected:
	void SetUp() override
	{
		metric_registry_init();
		// The columns are key, flags, handler, command and test parameter. The rows are added
		// after the built-in ones, so a name that a built-in row already has would never reach its
		// handler here.
		const metric_row rows[] = {
			{"test.echo", ITEM_FLAG_PARAMS, echo_handler, NULL, NULL},
			{"test.fail", ITEM_FLAG_PARAMS, failing_handler, NULL, NULL},
			{"test.cmd", 0, echo_handler, "the command", NULL},
			{"test.cmd.params", ITEM_FLAG_PARAMS, echo_handler, "run $1 $2", NULL},
			{"test.all", 0, every_type_handler, NULL, NULL},
			{"test.lines", 0, two_lines_handler, NULL, NULL},
			{key44.c_str(), 0, one_handler, NULL, NULL},
			{key45.c_str(), 0, one_handler, NULL, NULL},
			/* A later row with the same name is never reached. */
			{"test.echo", ITEM_FLAG_PARAMS, failing_handler, NULL, NULL},
		};
		for (const metric_row &row : rows)
			metric_registry_add(&row);
		// Start values that no case expects: "(not called)" and 99 tell a handler that never ran
		// from one that was given empty parameters and flags of 0.
		seen_key.clear();
		seen_params = "(not called)";
		seen_flags = 99;
	}

	void TearDown() override
	{
		metric_registry_free();
		alias_free_all();
		// agent_items points this setting at an array on its own stack, so the pointer must not
		// outlive the test.
		item_config.hostname = NULL;
	}
};

// Asking for RESULT_MESSAGE yields the address of the message slot, or null when there is no
// message. "(none)" turns that null into a readable mismatch instead of a crash.
std::string message_of(item_result *result)
{
	char **msg = (char **)result_get(result, RESULT_MESSAGE);
	return msg == NULL ? "(none)" : *msg;
}

// Each key fails for its own reason: brackets on an item without parameters (even empty ones), an
// unknown name, wrong letter case, an empty key, a trailing blank, an unclosed bracket. The log,
// logrt and eventlog keys are refused here as well, although their brackets are well formed.
TEST_F(registry, unsupported_keys)
{
	const char *keys[] = {"agent.ping[]", "agent.ping[1]", "nosuch.key", "Agent.Ping", "",
	                      "agent.ping ", "test.echo[a", "log[C:\\x.log]", "logrt[x]", "eventlog[system]"};

	for (const char *key : keys) {
		// Handed over without result_init, as in the other process_item tests: process_item has to
		// set the result up itself, before anything reads its type.
		item_result result;

		SCOPED_TRACE(key);
		EXPECT_EQ(NOTSUPPORTED, process_item(key, 0, &result));
		// Compares the whole mask, not one bit, so a refused key may not leave a value behind next
		// to its message.
		EXPECT_EQ(RESULT_MESSAGE, result.type);
		EXPECT_EQ("NVN_NOTSUPPORTED", message_of(&result));
		result_free(&result);
	}
}

TEST_F(registry, agent_items)
{
	item_result result;

	ASSERT_EQ(SUCCEED, process_item("agent.ping", 0, &result));
	EXPECT_EQ(RESULT_UINT64, result.type);
	EXPECT_EQ(1u, result.uint64);
	result_free(&result);

	ASSERT_EQ(SUCCEED, process_item("agent.version", 0, &result));
	ASSERT_TRUE(result.type & RESULT_STRING);
	EXPECT_STREQ(NVN_VERSION, result.str);
	result_free(&result);

	// Without a configured name the item is unsupported; it does not return an empty string.
	item_config.hostname = NULL;
	EXPECT_EQ(NOTSUPPORTED, process_item("agent.hostname", 0, &result));
	result_free(&result);
	char hostname[] = "Host one";
	item_config.hostname = hostname;
	ASSERT_EQ(SUCCEED, process_item("agent.hostname", 0, &result));
	EXPECT_STREQ("Host one", result.str);
	/* The result owns a copy, not the setting. */
	EXPECT_NE(hostname, result.str);
	result_free(&result);
}

// For a key with brackets the handler gets the text between the first "[" and the final "]", with
// quotes and blanks untouched: "test.echo[x]]" gives "x]". Missing and empty brackets both give
// "". An item with a command but no parameters gets the command in place of the parameters.
TEST_F(registry, handler_receives_key_parameters_and_flags)
{
	struct {
		const char *key;
		unsigned flags;
		const char *params;
	} cases[] = {
		{"test.echo", 0, ""},
		{"test.echo[]", 0, ""},
		{"test.echo[a, \"b\" ,[c]]", PROCESS_INTERNAL, "a, \"b\" ,[c]"},
		{"test.echo[x]]", 0, "x]"},
		{"test.cmd", 0, "the command"},
	};

	for (const auto &c : cases) {
		item_result result;

		SCOPED_TRACE(c.key);
		ASSERT_EQ(SUCCEED, process_item(c.key, c.flags, &result));
		EXPECT_EQ(c.key, seen_key);
		EXPECT_EQ(c.params, seen_params);
		EXPECT_EQ(c.flags, seen_flags);
		EXPECT_EQ(RESULT_STRING, result.type);
		result_free(&result);
	}

	/* Keys of any length are served, on either side of the split's own buffers. */
	for (size_t length : {254, 255, 256, 100000}) {
		// "test.echo[]" is 11 characters, so a length of 254 takes 243 times "z" and the whole key
		// comes out at exactly 254.
		std::string params(length - strlen("test.echo[]"), 'z');
		std::string long_key = "test.echo[" + params + "]";
		item_result result;

		SCOPED_TRACE(length);
		ASSERT_EQ(SUCCEED, process_item(long_key.c_str(), 0, &result));
		EXPECT_EQ(long_key, seen_key);
		EXPECT_EQ(params, seen_params);
		result_free(&result);
	}
}

// With both a command and parameters, the handler receives the expanded command and never the raw
// parameter text. The quotes around "two" are removed on the way, so "run $1 $2" becomes "run one
// two".
TEST_F(registry, user_parameter_command_is_expanded)
{
	item_result result;

	ASSERT_EQ(SUCCEED, process_item("test.cmd.params[one,\"two\"]", 0, &result));
	EXPECT_EQ("run one two", seen_params);
	result_free(&result);

	/* An item without parameters refuses brackets even when it has a command. */
	EXPECT_EQ(NOTSUPPORTED, process_item("test.cmd[]", 0, &result));
	result_free(&result);
}

// On failure process_item puts its fixed message over the handler's own, but does not clear the
// other slots. A caller must therefore go by the return code, not by whether a value is present.
TEST_F(registry, handler_message_is_replaced_and_values_kept)
{
	item_result result;

	EXPECT_EQ(NOTSUPPORTED, process_item("test.fail[x]", 0, &result));
	EXPECT_EQ(RESULT_UINT64 | RESULT_MESSAGE, result.type);
	EXPECT_EQ(7u, result.uint64);
	EXPECT_EQ("NVN_NOTSUPPORTED", message_of(&result));
	result_free(&result);
	// After the free both the type mask and the message pointer are cleared, so nothing still
	// refers to the released text.
	EXPECT_EQ(0u, result.type);
	EXPECT_EQ(nullptr, result.msg);
}

// An alias is matched against the complete key, brackets included. "ping[x]" is thus not the alias
// "ping" with a parameter; it is looked up as it stands and is unknown.
TEST_F(registry, alias_names_the_whole_key)
{
	item_result result;

	alias_add("ping", "agent.ping");
	ASSERT_EQ(SUCCEED, process_item("ping", 0, &result));
	EXPECT_EQ(1u, result.uint64);
	result_free(&result);

	EXPECT_EQ(NOTSUPPORTED, process_item("ping[x]", 0, &result));
	result_free(&result);

	/* The handler sees the target key. */
	alias_add("echo.alias", "test.echo[p]");
	ASSERT_EQ(SUCCEED, process_item("echo.alias", 0, &result));
	EXPECT_EQ("test.echo[p]", seen_key);
	EXPECT_EQ("p", seen_params);
	result_free(&result);
}

/* What must hold of every row, whichever tables a build has: one row per key, a handler,
 * a test parameter only where the key takes parameters, and the key -p prints for the row
 * leading back to it. -p starts with the agent's own items. */
TEST(builtin_registry, rows_are_unique_consistent_and_reachable_from_their_print_key)
{
	// insert().second is false when the key is already in the set, which is how a repeated row
	// shows up.
	std::set<std::string> keys;
	int rows = 0;

	metric_registry_init();

	// The table has no stored count here: a row with a null key ends it.
	for (const metric_entry *row = metric_registry; NULL != row->key; row++, rows++) {
		char name[2048], params[2048];
		std::string key = row->key;

		SCOPED_TRACE(row->key);
		EXPECT_TRUE(keys.insert(row->key).second) << "the key is registered twice";
		EXPECT_NE(nullptr, row->handler);
		if (NULL != row->test_parameter) {
			EXPECT_NE(0u, row->flags & ITEM_FLAG_PARAMS) << "a test parameter for a key without parameters";
		}

		// Builds the same key as print_all_items does: brackets only when the row has both the
		// flag and a test parameter.
		if (0 != (row->flags & ITEM_FLAG_PARAMS) && NULL != row->test_parameter)
			key += std::string("[") + row->test_parameter + "]";

		EXPECT_NE(KEY_INVALID, split_item_key(key.c_str(), name, sizeof(name), params, sizeof(params))) << key;
		// Compares addresses, not names. The lookup stops at the first row with a name, so a row
		// hidden behind an earlier one of the same name would give a different pointer.
		EXPECT_EQ(row, registry_find(name)) << key;
	}

	// An assertion, because the lines below index rows 0 to 2 and must not run past a shorter
	// table.
	ASSERT_LE(3, rows);
	EXPECT_STREQ("agent.hostname", metric_registry[0].key);
	EXPECT_STREQ("agent.ping", metric_registry[1].key);
	EXPECT_STREQ("agent.version", metric_registry[2].key);
	metric_registry_free();
}

// Shows that the registry owns its strings, so callers may reuse or free theirs after adding a
// row.
TEST(registry_lifecycle, add_copies_and_free_empties)
{
	char key[] = "copied.key", command[] = "cmd";
	metric_row row = {key, ITEM_FLAG_PARAMS, one_handler, command, "tp"};

	// Empties the registry first, so that the added row lands at index 0.
	metric_registry_free();
	metric_registry_add(&row);
	// Overwrites the caller's buffers after the add: had only the pointers been stored, the key
	// would now read "Xopied.key".
	key[0] = 'X';
	command[0] = 'X';
	ASSERT_NE(nullptr, metric_registry);
	EXPECT_STREQ("copied.key", metric_registry[0].key);
	EXPECT_STREQ("cmd", metric_registry[0].command);
	EXPECT_STREQ("tp", metric_registry[0].test_parameter);
	// Adding a row also keeps the null key behind the last one, which the loops over the table
	// rely on.
	EXPECT_EQ(nullptr, metric_registry[1].key);
	metric_registry_free();
	EXPECT_EQ(nullptr, metric_registry);

	item_result result;
	// The registry pointer is null at this point, so this also covers a lookup with no table at
	// all.
	EXPECT_EQ(NOTSUPPORTED, process_item("copied.key", 0, &result));
	result_free(&result);
}

// One request to result_get. The fields u, d, s and t count only when their bit is in set; a null
// stored_s means the string slot is not looked at afterwards.
struct conversion_case {
	const char *name;
	uint32_t set;          /* slots filled before the request */
	uint64_t u;
	double d;
	const char *s;
	const char *t;
	uint32_t ask;
	const char *expect;    /* value as text (numbers: %PRIu64 or %.6f); null: no value */
	const char *stored_s;  /* string slot afterwards, when checked */
};

// For an unsigned request a string is trimmed of blanks and quotes, then loses a leading plus and
// a fraction of zeros: " \"+17.000\"" becomes "17", and the slot itself is rewritten. A double
// request only trims, so "3.50" stays. The trimming remains even if the conversion fails. With
// string and text both set the string decides: "abc" fails although the text "5" would convert.
// Size is judged by value, not by digit count, so 23 leading zeros do no harm.
const conversion_case conversion_cases[] = {
	{"first line of text", RESULT_TEXT, 0, 0, NULL, "line1\r\nline2", RESULT_STRING, "line1", "line1"},
	{"text without break", RESULT_TEXT, 0, 0, NULL, "whole", RESULT_STRING, "whole", NULL},
	{"double truncated", RESULT_DOUBLE, 0, 12.7, NULL, NULL, RESULT_UINT64, "12", NULL},
	{"negative double", RESULT_DOUBLE, 0, -1.0, NULL, NULL, RESULT_UINT64, NULL, NULL},
	{"double beyond 64 bits", RESULT_DOUBLE, 0, 1e30, NULL, NULL, RESULT_UINT64, NULL, NULL},
	{"quoted padded plus", RESULT_STRING, 0, 0, " \"+17.000\"", NULL, RESULT_UINT64, "17", "17"},
	{"blanks and quotes", RESULT_STRING, 0, 0, "  \"42\"", NULL, RESULT_UINT64, "42", "42"},
	{"trailing zeros", RESULT_STRING, 0, 0, "+42.000", NULL, RESULT_UINT64, "42", "42"},
	{"fraction", RESULT_STRING, 0, 0, "42.5", NULL, RESULT_UINT64, NULL, "42.5"},
	{"negative", RESULT_STRING, 0, 0, "-1", NULL, RESULT_UINT64, NULL, "-1"},
	{"trim kept on failure", RESULT_STRING, 0, 0, " \"x\" ", NULL, RESULT_UINT64, NULL, "x"},
	{"exponent as uint", RESULT_STRING, 0, 0, "1e3", NULL, RESULT_UINT64, NULL, NULL},
	{"exponent as double", RESULT_STRING, 0, 0, "1e3", NULL, RESULT_DOUBLE, NULL, NULL},
	{"largest uint64", RESULT_STRING, 0, 0, "18446744073709551615", NULL, RESULT_UINT64,
	 "18446744073709551615", NULL},
	{"uint64 overflow", RESULT_STRING, 0, 0, "18446744073709551616", NULL, RESULT_UINT64, NULL, NULL},
	{"long run of zeros", RESULT_STRING, 0, 0, "0000000000000000000000042", NULL, RESULT_UINT64, "42", NULL},
	{"digits then garbage", RESULT_STRING, 0, 0, "000000000000000000000000x", NULL, RESULT_UINT64, NULL, NULL},
	{"uint from text", RESULT_TEXT, 0, 0, NULL, "7 ", RESULT_UINT64, "7", NULL},
	{"string before text", RESULT_STRING | RESULT_TEXT, 0, 0, "abc", "5", RESULT_UINT64, NULL, NULL},
	{"double from string", RESULT_STRING, 0, 0, " -2.5 ", NULL, RESULT_DOUBLE, "-2.500000", "-2.5"},
	{"double keeps zeros", RESULT_STRING, 0, 0, "3.50", NULL, RESULT_DOUBLE, "3.500000", "3.50"},
	{"lone minus", RESULT_STRING, 0, 0, "-", NULL, RESULT_DOUBLE, NULL, NULL},
	{"double from uint", RESULT_UINT64, 5, 0, NULL, NULL, RESULT_DOUBLE, "5.000000", NULL},
	{"string from uint", RESULT_UINT64, 18446744073709551615u, 0, NULL, NULL, RESULT_STRING,
	 "18446744073709551615", NULL},
	{"string from double", RESULT_DOUBLE, 0, 1.5, NULL, NULL, RESULT_STRING, "1.500000", NULL},
	{"text from string", RESULT_STRING, 0, 0, "x\ny", NULL, RESULT_TEXT, "x\ny", NULL},
	{"text from uint", RESULT_UINT64, 9, 0, NULL, NULL, RESULT_TEXT, "9", NULL},
	{"text from double", RESULT_DOUBLE, 0, 0.25, NULL, NULL, RESULT_TEXT, "0.250000", NULL},
	{"string already set", RESULT_STRING | RESULT_UINT64, 1, 0, "abc", NULL, RESULT_STRING, "abc", NULL},
	{"message is never made", RESULT_STRING, 0, 0, "m", NULL, RESULT_MESSAGE, NULL, NULL},
	{"nothing set", 0, 0, 0, NULL, NULL, RESULT_STRING, NULL, NULL},
	{"unknown type", RESULT_STRING, 0, 0, "1", NULL, 0x20, NULL, NULL},
};

// Turns a slot address from result_get into text. The type must be the one that was asked for,
// since it alone decides the cast; string and text slots hold a char pointer, hence the extra
// dereference.
std::string slot_text(uint32_t type, void *slot)
{
	char buffer[64];

	switch (type) {
	case RESULT_UINT64:
		snprintf(buffer, sizeof(buffer), "%" PRIu64, *(uint64_t *)slot);
		return buffer;
	case RESULT_DOUBLE:
		snprintf(buffer, sizeof(buffer), "%.6f", *(double *)slot);
		return buffer;
	default:
		return *(char **)slot;
	}
}

TEST(result_get, conversions)
{
	for (const conversion_case &c : conversion_cases) {
		item_result result;

		SCOPED_TRACE(c.name);
		result_init(&result);
		if (c.set & RESULT_UINT64)
			result_set_uint64(&result, c.u);
		if (c.set & RESULT_DOUBLE)
			result_set_double(&result, c.d);
		if (c.set & RESULT_STRING)
			result_set_string(&result, c.s);
		if (c.set & RESULT_TEXT)
			result_set_text(&result, c.t);

		// The returned pointer leads into the result itself, so it must be used before the
		// result_free at the end of the loop.
		void *slot = result_get(&result, c.ask);
		if (c.expect == NULL) {
			EXPECT_EQ(nullptr, slot);
		} else {
			ASSERT_NE(nullptr, slot);
			EXPECT_EQ(c.expect, slot_text(c.ask, slot));
			/* The conversion is kept alongside the original. */
			EXPECT_EQ(c.set | c.ask, result.type);
			// A second request finds the type already set and returns the same slot, so asking
			// twice does not convert twice.
			EXPECT_EQ(slot, result_get(&result, c.ask));
		}
		if (c.expect == NULL) {
			// A failed conversion adds no bit to the mask, even when it has trimmed the string
			// slot.
			EXPECT_EQ(c.set, result.type);
		}
		if (c.stored_s != NULL) {
			EXPECT_STREQ(c.stored_s, result.str);
		}
		result_free(&result);
	}
}

// Setting a slot twice replaces its value: "first" gives way to "second". Unsetting all but one
// type also resets the other slots to zero or null, so no stale pointer is left for a later free.
TEST(result, unset_except_and_setters_release_old_texts)
{
	item_result result;

	result_init(&result);
	result_set_uint64(&result, 99);
	result_set_double(&result, 1.5);
	result_set_string(&result, "first");
	result_set_string(&result, "second");
	result_set_text(&result, "text");
	result_set_message(&result, "msg");
	EXPECT_STREQ("second", result.str);

	result_unset_except(&result, RESULT_UINT64);
	EXPECT_EQ(RESULT_UINT64, result.type);
	EXPECT_EQ(99u, result.uint64);
	EXPECT_EQ(0.0, result.dbl);
	EXPECT_EQ(nullptr, result.str);
	EXPECT_EQ(nullptr, result.text);
	EXPECT_EQ(nullptr, result.msg);
	result_free(&result);
	EXPECT_EQ(0u, result.type);
	EXPECT_EQ(0u, result.uint64);
}

// Codes outside the list, on either side of zero, give "unknown" rather than null, so the name can
// go straight into a message.
TEST(result_code_name, every_code)
{
	const struct {
		int code;
		const char *name;
	} cases[] = {
		{SUCCEED, "SUCCEED"}, {FAIL, "FAIL"}, {NOTSUPPORTED, "NOTSUPPORTED"},
		{NETWORK_ERROR, "NETWORK_ERROR"}, {TIMEOUT_ERROR, "TIMEOUT_ERROR"},
		{AGENT_ERROR, "AGENT_ERROR"}, {GATEWAY_ERROR, "GATEWAY_ERROR"},
		{-7, "unknown"}, {1, "unknown"},
	};

	for (const auto &c : cases)
		EXPECT_STREQ(c.name, result_code_name(c.code));
}

// test_item_key prints its line instead of returning it, so standard output is captured around the
// call.
std::string test_line(const std::string &key)
{
	testing::internal::CaptureStdout();
	test_item_key(key.c_str());
	return testing::internal::GetCapturedStdout();
}

// The key is padded with blanks to 45 columns and each slot follows as " [letter|value]":
// "agent.ping" has 10 characters and gets 35 blanks. A longer key is not cut, and an empty key
// gets no padding at all. For test.fail only the message appears, although process_item keeps the
// value 7 in the result.
TEST_F(registry, test_item_key_lines)
{
	const struct {
		std::string key;
		std::string line;
	} cases[] = {
		{"agent.ping", "agent.ping" + std::string(35, ' ') + " [u|1]\n"},
		{key44, key44 + " " + " [u|1]\n"},
		{key45, key45 + " [u|1]\n"},
		{"test.all", "test.all" + std::string(37, ' ') +
		             " [u|3] [d|2.500000] [s|s] [t|t] [m|m]\n"},
		{"test.lines", "test.lines" + std::string(35, ' ') + " [t|line1\nline2]\n"},
		{"nosuch.key", "nosuch.key" + std::string(35, ' ') + " [m|NVN_NOTSUPPORTED]\n"},
		{"test.fail", "test.fail" + std::string(36, ' ') + " [m|NVN_NOTSUPPORTED]\n"},
		{"", " [m|NVN_NOTSUPPORTED]\n"},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.key);
		EXPECT_EQ(c.line, test_line(c.key));
	}
}

// A test parameter goes into brackets after the key, and an empty one still gives "p.empty[]",
// while a null one gives the bare key. The "__UserPerfCounter" row is left out of the output. As
// echo_handler returns its parameters, each line also shows what was passed on.
TEST(print_all_items, builds_keys_from_test_parameters)
{
	const metric_row rows[] = {
		{"p.plain", 0, echo_handler, NULL, NULL},
		{"p.with", ITEM_FLAG_PARAMS, echo_handler, NULL, "a,b"},
		{"p.none", ITEM_FLAG_PARAMS, echo_handler, NULL, NULL},
		{"__UserPerfCounter", ITEM_FLAG_PARAMS, echo_handler, NULL, ""},
		{"p.empty", ITEM_FLAG_PARAMS, echo_handler, NULL, ""},
		/* A test parameter without the parameters flag is not used. */
		{"p.flagless", 0, echo_handler, NULL, "unused"},
	};
	// pad.substr(n) leaves 45 - n blanks, with n the length of the printed key: "p.with[a,b]" has
	// 11 characters and gets 34.
	std::string pad(45, ' ');

	// The expected text lists these rows alone, so rows left from elsewhere must go first.
	metric_registry_free();
	for (const metric_row &row : rows)
		metric_registry_add(&row);
	testing::internal::CaptureStdout();
	print_all_items();
	std::string out = testing::internal::GetCapturedStdout();
	metric_registry_free();

	EXPECT_EQ("p.plain" + pad.substr(7) + " [s|]\n" +
	          "p.with[a,b]" + pad.substr(11) + " [s|a,b]\n" +
	          "p.none" + pad.substr(6) + " [s|]\n" +
	          "p.empty[]" + pad.substr(9) + " [s|]\n" +
	          "p.flagless" + pad.substr(10) + " [s|]\n",
	          out);
}

} // namespace
