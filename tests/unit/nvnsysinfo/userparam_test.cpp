/* UserParameter expansion and argument checks, registration of user parameters, the
 * UserParameter and Alias lines, and alias resolution. */
#include "nvnsysinfo/userparam.h"
#include "nvnsysinfo/sysinfo.h"
#include "nvnsysinfo/item_settings.h"
#include "nvnsysinfo/expand.h"
#include "nvncommon/alias.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// Must match the refusal message character for character, as the tests compare it whole. The line
// feed is listed as 0x0a, so the message itself stays on one line.
const char *const special_refusal =
	"special characters \"\\, ', \", `, *, ?, [, ], {, }, ~, $, !, &, ;, (, ), <, >, |, #, @, 0x0a\""
	" are not allowed in the parameters";

/* exit(-1) as the parent sees it. */
#ifdef _WIN32
const int fatal_status = -1;
#else
// A POSIX exit status keeps only the low eight bits: -1 & 0xff is 255.
const int fatal_status = 255;
#endif

// Starts each test with the built-in items and with the check for special characters switched on.
// Aliases, registry and settings are shared by the process, so TearDown clears or restores them
// all.
class userparam : public ::testing::Test {
protected:
	void SetUp() override
	{
		item_config.unsafe_user_parameters = 0;
		metric_registry_init();
	}

	void TearDown() override
	{
		item_config = saved;
		metric_registry_free();
		alias_free_all();
	}

	/* Put back when the test ends: a test may change any of them. */
	const item_settings saved = item_config;
};

struct expansion {
	int ret;
	std::string output;
	std::string error;
};

// Starts with no buffer and a capacity of 0, so the expansion allocates the output and the caller
// frees it. The error text starts as "not cleared", which proves that a successful call empties
// it.
expansion expand(const char *command, const char *params)
{
	char *output = NULL, error[2048] = "not cleared";
	size_t capacity = 0, length = 0;
	expansion e;

	e.ret = expand_user_parameter(command, params, &output, &capacity, &length, error, sizeof(error));
	e.output = NULL != output ? output : "(null)";
	e.error = error;
	if (NULL != output) {
		EXPECT_EQ(strlen(output), length);
	}
	free(output);
	return e;
}

// Walks the table up to the row with the null key and returns the first match. The registry must
// exist, which SetUp sees to.
const metric_entry *find_row(const char *key)
{
	for (const metric_entry *entry = metric_registry; NULL != entry->key; entry++) {
		if (0 == strcmp(entry->key, key))
			return entry;
	}
	return NULL;
}

// alias_resolve writes an output even when no alias matches, namely the key itself, so the buffer
// can be read without a null test.
std::string resolve(const char *key)
{
	char *output = NULL;
	size_t capacity = 0, length = 0;

	alias_resolve(key, &output, &capacity, &length);
	std::string r = output;
	free(output);
	return r;
}

// The "$0" reference inserts the command as written, and inserted text is not scanned again: the
// first case ends in a literal "$1 $2 $$ $0". In "$$1" the pair "$$" is used up first and gives
// "$", so the "1" after it is plain text.
TEST_F(userparam, expansion_of_dollar_references)
{
	struct {
		const char *command;
		const char *params;
		const char *expected;
	} cases[] = {
		{"echo $1 $2 $$ $0", "a,\"b c\"", "echo a b c $ echo $1 $2 $$ $0"},
		{"echo 5$", "", "echo 5$"},               /* a final "$" stays */
		{"$a$b $", "x", "$a$b $"},                 /* "$" before anything else stays as written */
		{"[$1][$2][$3]", "a,b", "[a][b][]"},       /* a missing parameter gives nothing */
		{"x$9y", "1,2,3,4,5,6,7,8,9", "x9y"},
		{"$10", "a", "a0"},                        /* one digit only */
		{"$$1", "x", "$1"},
		{"$1$1", "ab", "abab"},
		{"<$1>", "", "<>"},
		{"<$1>", "[p,q]", "<p,q>"},                 /* array values keep their commas */
		{"<$1>", " \"a,b\" ", "<a,b>"},
		{"", "x", ""},
		{"no references", "x", "no references"},
	};

	for (const auto &c : cases) {
		expansion e = expand(c.command, c.params);

		EXPECT_EQ(SUCCEED, e.ret) << c.command << " with " << c.params;
		EXPECT_EQ(c.expected, e.output) << c.command << " with " << c.params;
		EXPECT_EQ("", e.error) << c.command;
	}
}

TEST_F(userparam, expansion_refuses_special_characters_in_used_arguments_only)
{
	expansion e = expand("echo $1", "a;b");

	EXPECT_EQ(FAIL, e.ret);
	EXPECT_EQ(special_refusal, e.error);

	/* Only the arguments the command uses are checked. */
	e = expand("echo $1", "a,b;c");
	EXPECT_EQ(SUCCEED, e.ret);
	EXPECT_EQ("echo a", e.output);

	// With this setting on, the same argument that was refused above goes into the command
	// unchanged.
	item_config.unsafe_user_parameters = 1;
	e = expand("echo $1", "a;b");
	EXPECT_EQ(SUCCEED, e.ret);
	EXPECT_EQ("echo a;b", e.output);
}

TEST_F(userparam, parameter_characters)
{
	const char refused[] = "\\'\"`*?[]{}~$!&;()<>|#@\n";
	char error[2048];

	// Guards the list itself: a wrong escape in the literal would change its length and silently
	// drop a character from the loop.
	ASSERT_EQ(23u, strlen(refused));

	for (const char *p = refused; '\0' != *p; p++) {
		// Puts one refused character between harmless ones, so each is proved to be refused by
		// itself and not only at the start or end.
		std::string value = std::string("ab") + *p + "cd";

		error[0] = '\0';
		EXPECT_EQ(FAIL, check_parameter_chars(value.c_str(), error, sizeof(error))) << (int)*p;
		EXPECT_STREQ(special_refusal, error) << (int)*p;
	}

	// Carriage return and tab pass while the line feed is refused. On success the error buffer is
	// left empty.
	for (const char *value : {"", "plain", "c:/dir/file.txt", "a b,c-d_e.f:g=h+i%j^k/l\r\t"}) {
		error[0] = '\0';
		EXPECT_EQ(SUCCEED, check_parameter_chars(value, error, sizeof(error))) << value;
		EXPECT_STREQ("", error);
	}

	item_config.unsafe_user_parameters = 1;
	EXPECT_EQ(SUCCEED, check_parameter_chars(refused, error, sizeof(error)));

	/* A small buffer gets a cut message, never an overrun. */
	item_config.unsafe_user_parameters = 0;
	char small[16];
	// Filled with "x" so that a missing terminator would show. Of the 16 bytes, 15 hold the start
	// of the message and the last one ends it.
	memset(small, 'x', sizeof(small));
	EXPECT_EQ(FAIL, check_parameter_chars("$", small, sizeof(small)));
	EXPECT_EQ(std::string(special_refusal).substr(0, 15), small);
}

// The "[*]" suffix turns into the parameters flag and is not part of the stored key, so
// "echo.p[*]" is found as "echo.p". The command is stored as given, commas included.
TEST_F(userparam, registration)
{
	ASSERT_EQ(SUCCEED, register_user_parameter("echo.p[*]", "echo $1"));
	ASSERT_EQ(SUCCEED, register_user_parameter("plain.cmd", "echo a,b"));

	const metric_entry *row = find_row("echo.p");
	ASSERT_NE(nullptr, row);
	EXPECT_EQ((uint32_t)ITEM_FLAG_PARAMS, row->flags);
	EXPECT_STREQ("echo $1", row->command);
	EXPECT_EQ(user_parameter_handler, row->handler);
	EXPECT_EQ(nullptr, row->test_parameter);

	row = find_row("plain.cmd");
	ASSERT_NE(nullptr, row);
	EXPECT_EQ(0u, row->flags);
	EXPECT_STREQ("echo a,b", row->command);

	/* Refused keys are skipped without stopping anything. */
	for (const char *key : {"x[a]", "x[]", "x[*,*]", "key ", "", "[*]", "bad key[*]"})
		EXPECT_EQ(FAIL, register_user_parameter(key, "cmd")) << key;
	// Makes sure that "x[a]" and its like were not registered under the bare name after all.
	EXPECT_EQ(nullptr, find_row("x"));
	EXPECT_EQ(nullptr, find_row("key"));
}

TEST_F(userparam, lines_split_at_the_first_separator)
{
	// The second line has a blank in its key and is skipped, while the third must still be
	// registered. A null pointer ends each list.
	char line1[] = "a.b,echo 1,2", line2[] = "key ,skipped", line3[] = "c.d[*],echo $1";
	char *user_parameters[] = {line1, line2, line3, NULL};
	// Only the first colon separates, so the one in "c:" stays in the target. Blanks are not
	// trimmed: "a :b" defines the name "a " and leaves "a" without an alias.
	char alias1[] = "ping:agent.ping", alias2[] = "fs:vfs.fs.size[c:,free]", alias3[] = "a :b";
	char *aliases[] = {alias1, alias2, alias3, NULL};

	apply_user_parameter_lines(user_parameters);
	// A null list, as opposed to an empty one, is accepted and does nothing.
	apply_user_parameter_lines(NULL);

	ASSERT_NE(nullptr, find_row("a.b"));
	EXPECT_STREQ("echo 1,2", find_row("a.b")->command);
	ASSERT_NE(nullptr, find_row("c.d"));
	EXPECT_EQ((uint32_t)ITEM_FLAG_PARAMS, find_row("c.d")->flags);

	apply_alias_lines(aliases);
	EXPECT_EQ("agent.ping", resolve("ping"));
	EXPECT_EQ("vfs.fs.size[c:,free]", resolve("fs"));
	EXPECT_EQ("b", resolve("a "));
	EXPECT_EQ("a", resolve("a"));
}

TEST_F(userparam, alias_resolution)
{
	// Longer than the 118 characters kept of a name. The first 118 find the alias, but the full
	// 130 do not, because the key being looked up is not cut.
	std::string long_name(130, 'n');

	alias_add("ping", "agent.ping");
	alias_add("p2", "ping");
	alias_add(long_name.c_str(), "agent.version");

	struct {
		std::string key;
		const char *expected;
	} cases[] = {
		{"ping", "agent.ping"},
		{"ping[]", "ping[]"},          /* no parameter matching */
		{"ping[x]", "ping[x]"},
		{"Ping", "Ping"},
		{"p2", "ping"},                /* no chaining */
		{"agent.ping", "agent.ping"},
		{"", ""},
		{long_name.substr(0, 118), "agent.version"}, /* names are kept to 118 characters */
		{long_name, long_name.c_str()},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.expected, resolve(c.key.c_str())) << c.key;

	/* The output is rewritten from its start when it is reused. */
	char *output = NULL;
	// Both calls share these, so the 21 characters of the first result must not remain: the second
	// has to set the length back to 10.
	size_t capacity = 0, length = 0;
	alias_resolve("something.long.enough", &output, &capacity, &length);
	alias_resolve("ping", &output, &capacity, &length);
	EXPECT_STREQ("agent.ping", output);
	EXPECT_EQ(strlen("agent.ping"), length);
	free(output);

	alias_free_all();
	EXPECT_EQ("ping", resolve("ping"));
}

// The detailed refusal from the expansion does not reach the result: process_item answers with its
// fixed message.
TEST_F(userparam, refused_special_characters_make_the_item_unsupported)
{
	item_result result;

	ASSERT_EQ(SUCCEED, register_user_parameter("echo.p[*]", "echo $1"));
	EXPECT_EQ(NOTSUPPORTED, process_item("echo.p[a;b]", 0, &result));
	EXPECT_STREQ("NVN_NOTSUPPORTED", result.msg);
	result_free(&result);
}

using userparamDeathTest = userparam;

// EXPECT_EXIT runs its statement in a child process and matches the child's standard error. What a
// statement registers is therefore gone afterwards, and "ping" can be added anew. The name ending
// in DeathTest makes GoogleTest run this suite before the others.
TEST_F(userparamDeathTest, duplicates_and_malformed_lines_stop_the_agent)
{
	char no_comma[] = "ping", no_colon[] = "ping=agent.ping";
	char *user_parameters[] = {no_comma, NULL};
	char *aliases[] = {no_colon, NULL};

	EXPECT_EXIT(register_user_parameter("agent.ping", "cmd"), ::testing::ExitedWithCode(fatal_status),
	            "failed to add UserParameter \"agent.ping\": duplicate key");
	// The two keys clash because "[*]" is removed before the comparison. The first call must
	// succeed and only the second may end the process.
	EXPECT_EXIT((register_user_parameter("mine[*]", "a"), register_user_parameter("mine", "b")),
	            ::testing::ExitedWithCode(fatal_status), "failed to add UserParameter \"mine\": duplicate key");
	EXPECT_EXIT(apply_user_parameter_lines(user_parameters), ::testing::ExitedWithCode(fatal_status),
	            "UserParameter \"ping\" FAILED: not comma-separated");
	EXPECT_EXIT((alias_add("ping", "agent.ping"), alias_add("ping", "agent.version")),
	            ::testing::ExitedWithCode(fatal_status), "failed to add Alias \"ping\": duplicate name");
	EXPECT_EXIT(apply_alias_lines(aliases), ::testing::ExitedWithCode(fatal_status),
	            "Alias \"ping=agent.ping\" FAILED: not colon-separated");
}

} // namespace
