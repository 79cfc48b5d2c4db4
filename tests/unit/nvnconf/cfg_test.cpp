/* Configuration reader tests: small files written into a per-test directory, read into
 * a table with one row of each type; the fatal paths run as death tests. */

#include "temp_path.h"
#include "nvnconf/cfg.h"

#include "nvncommon/str.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

/* Destinations of the test table; reset before every load. */
int32_t number_value;
// Limited to 10 to 20 by its row in the table.
int32_t ranged_value;
char *text_value;
// Array of strings that ends with a null pointer.
char **item_list;

// The row with a null name ends the table. Number has 0 for both bounds, which leaves it without a
// range of its own: only the limits of a 32-bit integer apply.
const config_param test_table[] = {
	/* name      destination     type               mandatory       min  max */
	{"Number",   &number_value,  PARAM_INT,         PARAM_OPTIONAL, 0,   0},
	{"Ranged",   &ranged_value,  PARAM_INT,         PARAM_OPTIONAL, 10,  20},
	{"Text",     &text_value,    PARAM_STRING,      PARAM_OPTIONAL, 0,   0},
	{"Item",     &item_list,     PARAM_STRING_LIST, PARAM_OPTIONAL, 0,   0},
	{NULL,       NULL,           0,                 0,              0,   0}
};

// Gives each destination a value that shows whether the file set it. The reader refuses negative
// numbers, so -7 can only mean untouched, and 15 lies within the range of Ranged. Cases that
// expect no text rely on the pointer being null after NVN_FREE.
void reset_destinations()
{
	number_value = -7;
	ranged_value = 15;
	NVN_FREE(text_value);
	// Null on the very first call, before a list has been set up.
	if (NULL != item_list)
		text_list_free(&item_list);
	item_list = NULL;
	// Item lines are appended to the list, so it has to be a valid empty one before a load.
	text_list_init(&item_list);
}

std::vector<std::string> items()
{
	std::vector<std::string> out;

	for (char **p = item_list; NULL != p && NULL != *p; p++)
		out.push_back(*p);

	return out;
}

/* Matches a literal text in both regular expression flavours gtest uses. */
std::string literal(const std::string &text)
{
	// The messages are full of brackets, which a regular expression would read as character
	// classes, and Windows paths add backslashes; each special character gets a backslash in
	// front.
	std::string re;

	for (char c : text) {
		if (NULL != strchr(".[]{}()\\*+?^$|", c))
			re += '\\';
		re += c;
	}

	return re;
}

/* The directory is named after the test, so that a death test re-run in a child
 * process (the Windows way) writes the same paths as its parent. */
class CfgTest : public ::testing::Test {
protected:
	fs::path dir;

	void SetUp() override
	{
		const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();

		dir = fs::u8path(test_temp_path(std::string("nvnconf_") + info->name()));
		// Removes what an interrupted earlier run may have left, so that a file meant to be
		// missing really is.
		fs::remove_all(dir);
		fs::create_directories(dir);
		reset_destinations();
	}

	void TearDown() override
	{
		reset_destinations();
		// With an error code, a failed removal is ignored instead of throwing out of TearDown.
		std::error_code ec;
		fs::remove_all(dir, ec);
	}

	// Replaces a file of the same name and returns its path in UTF-8. Binary mode keeps line
	// breaks as given, where Windows text mode would turn "\n" into "\r\n". The stream is a
	// temporary, so the file is flushed and closed before the path is returned.
	std::string write(const std::string &name, const std::string &content)
	{
		fs::path p = dir / name;
		std::ofstream(p, std::ios::binary) << content;
		return p.u8string();
	}

	// Only builds the path and creates nothing, which suits files that must be missing.
	std::string path_of(const std::string &name) { return (dir / name).u8string(); }
};

struct value_case {
	const char *content;
	int32_t number;
	int32_t ranged;
	const char *text; /* null: never set */
	std::vector<std::string> items;
};

TEST_F(CfgTest, ValuesOfWellFormedFiles)
{
	// Blanks around names and values are dropped, those inside a value stay. The name ends at the
	// first equals sign, so later ones belong to the value. A # starts a remark only as the first
	// non-blank of a line. Suffixes are powers of 1024: 3M is 3 * 1048576. 2G is 2147483648, one
	// more than fits, and is stored as 2147483647. A repeated text replaces the earlier one, while
	// repeated items add up, duplicates included. A UTF-8 byte order mark before the first name is
	// skipped.
	const value_case cases[] = {
		{"Number=42\n", 42, 15, NULL, {}},
		{" \t Number \t = \t 42 \t \r\n", 42, 15, NULL, {}},
		{"Number=0\n", 0, 15, NULL, {}},
		{"Number=1K\n", 1024, 15, NULL, {}},
		{"Number=3M\n", 3 * 1048576, 15, NULL, {}},
		{"Number=1G\n", 1073741824, 15, NULL, {}},
		{"Number=2G\n", 2147483647, 15, NULL, {}},
		{"Number=2147483647\n", 2147483647, 15, NULL, {}},
		{"Number=007\n", 7, 15, NULL, {}},
		{"Ranged=10\n", -7, 10, NULL, {}},
		{"Ranged=20\n", -7, 20, NULL, {}},
		{"Text=a # not a remark\n", -7, 15, "a # not a remark", {}},
		{"Text=\n", -7, 15, "", {}},
		{"Text=  inner  blanks  and = sign\t\n", -7, 15, "inner  blanks  and = sign", {}},
		{"Text=first\nText=second\n", -7, 15, "second", {}},
		{"Item=a\nItem=b\nItem=a\n", -7, 15, NULL, {"a", "b", "a"}},
		{"\n   \n\t\n# Number=1\n  # Text=x\n", -7, 15, NULL, {}},
		{"Number=1\r\nText=crlf\r\n", 1, 15, "crlf", {}},
		{"Text=no newline at the end", -7, 15, "no newline at the end", {}},
		{"\xEF\xBB\xBFNumber=5\n", 5, 15, NULL, {}},
	};

	for (const value_case &c : cases) {
		SCOPED_TRACE(c.content);
		// Without a reset, values and list items of the previous case would carry over.
		reset_destinations();

		std::string path = write("agent.conf", c.content);

		// The last two arguments say whether the file may be missing (0: no) and whether unknown
		// names are errors (1: yes).
		EXPECT_EQ(SUCCEED, nvn_cfg_load(path.c_str(), test_table, 0, 1));
		EXPECT_EQ(c.number, number_value);
		EXPECT_EQ(c.ranged, ranged_value);
		if (NULL == c.text)
			EXPECT_EQ(NULL, text_value);
		else
			EXPECT_STREQ(c.text, text_value);
		EXPECT_EQ(c.items, items());
	}
}

TEST_F(CfgTest, UnknownNamesIgnoredUnlessStrict)
{
	// Names are case-sensitive, so "number" is as unknown as "Nope" and its 2 never reaches the
	// destination.
	std::string path = write("agent.conf", "Nope=1\nnumber=2\nNumber=3\n");

	EXPECT_EQ(SUCCEED, nvn_cfg_load(path.c_str(), test_table, 0, 0));
	EXPECT_EQ(3, number_value);

	/* Only exactly 1 is strict. */
	EXPECT_EQ(SUCCEED, nvn_cfg_load(path.c_str(), test_table, 0, 2));
}

TEST_F(CfgTest, IncludedLinesTakeEffectInPlace)
{
	std::string inner = write("inner.conf", "Item=inner\nText=inner\n");
	std::string path = write("agent.conf", "Item=before\nText=outer\nInclude = " + inner + "\nItem=after\n");

	// The inner file is read at the Include line: its item lands between the outer two, and its
	// Text replaces the one set before.
	EXPECT_EQ(SUCCEED, nvn_cfg_load(path.c_str(), test_table, 0, 1));
	EXPECT_EQ((std::vector<std::string>{"before", "inner", "after"}), items());
	EXPECT_STREQ("inner", text_value);
}

TEST_F(CfgTest, SelfIncludeStopsAtTenLevels)
{
	std::string path = path_of("agent.conf");

	// Each level adds one x and then includes itself again. When the depth limit is reached the
	// failure passes up through all levels, so no "after" is read and the list holds exactly one x
	// per level. Unlike the bad lines further down, the load returns FAIL and does not exit.
	write("agent.conf", "Item=x\nInclude=" + path + "\nItem=after\n");

	::testing::internal::CaptureStderr();
	int ret = nvn_cfg_load(path.c_str(), test_table, 0, 1);
	std::string err = ::testing::internal::GetCapturedStderr();

	EXPECT_EQ(FAIL, ret);
	EXPECT_EQ(std::vector<std::string>(CFG_MAX_INCLUDE_DEPTH, "x"), items());
	EXPECT_NE(std::string::npos, err.find("Recursion detected! Skipped processing of '" + path + "'.")) << err;
}

TEST_F(CfgTest, LongLineIsReadInPieces)
{
	/* The first piece ends 2047 bytes in; what follows is a line of its own. */
	std::string head = "Text=" + std::string(CFG_LINE_SIZE - 1 - 5, 'a');
	// "Text=" takes 5 bytes and the a's fill the other 2042, so the full first piece ends just
	// before "Item=tail", which is then parsed as a setting although no line break precedes it.
	std::string path = write("agent.conf", head + "Item=tail\nNumber=12\n");

	EXPECT_EQ(SUCCEED, nvn_cfg_load(path.c_str(), test_table, 0, 1));
	EXPECT_EQ(std::string(CFG_LINE_SIZE - 1 - 5, 'a'), text_value);
	EXPECT_EQ(std::vector<std::string>{"tail"}, items());
	EXPECT_EQ(12, number_value);
}

TEST_F(CfgTest, OptionalMissingFileSkipsMandatoryCheck)
{
	const config_param table[] = {
		{"Number", &number_value, PARAM_INT, PARAM_MANDATORY, 0, 0},
		{NULL, NULL, 0, 0, 0, 0}
	};

	// Zero is what counts as not set for a mandatory number, so a check that did run would end the
	// program here. The -7 left by SetUp would hide that.
	number_value = 0;
	EXPECT_EQ(SUCCEED, nvn_cfg_load(path_of("missing.conf").c_str(), table, 1, 1));
}

TEST_F(CfgTest, MandatoryRowsSetByTheFile)
{
	const config_param table[] = {
		{"Number", &number_value, PARAM_INT, PARAM_MANDATORY, 0, 0},
		{"Text", &text_value, PARAM_STRING, PARAM_MANDATORY, 0, 0},
		{"Item", &item_list, PARAM_STRING_LIST, PARAM_MANDATORY, 0, 0},
		{NULL, NULL, 0, 0, 0, 0}
	};

	/* An empty text counts as set, an empty list is never missing. */
	std::string path = write("agent.conf", "Number=1\nText=\n");

	// Starts at the value that counts as missing, so that only the file can satisfy the check.
	number_value = 0;
	EXPECT_EQ(SUCCEED, nvn_cfg_load(path.c_str(), table, 0, 1));
	EXPECT_STREQ("", text_value);
}

struct fatal_case {
	const char *content;
	const char *message; /* %s: the file's path */
};

TEST_F(CfgTest, BadLinesEndTheProgram)
{
	// Line numbers include blank lines, and the quoted entry is trimmed: "  stray  " is reported
	// as [stray]. Ranged=1K fails because the suffix is applied before the range check, 1024
	// against 20. 18446744073709551616 is 2^64, the first number beyond 64 bits; 4294967296 is
	// 2^32, whose low 32 bits are all 0.
	const fatal_case cases[] = {
		{"Number=1\nServer\n", "invalid entry [Server] (not following \"parameter=value\" notation) in config file [%s], line 2"},
		{"\n  stray  \n", "invalid entry [stray] (not following \"parameter=value\" notation) in config file [%s], line 2"},
		{"Nope=1\n", "unknown parameter [Nope] in config file [%s], line 1"},
		{"number=1\n", "unknown parameter [number] in config file [%s], line 1"},
		{"=1\n", "unknown parameter [] in config file [%s], line 1"},
		{"Ranged=9\n", "wrong value of [Ranged] in config file [%s], line 1"},
		{"Ranged=21\n", "wrong value of [Ranged] in config file [%s], line 1"},
		{"Ranged=1K\n", "wrong value of [Ranged] in config file [%s], line 1"},
		{"Number=5 # remark\n", "wrong value of [Number] in config file [%s], line 1"},
		{"Number=\n", "wrong value of [Number] in config file [%s], line 1"},
		{"Number=K\n", "wrong value of [Number] in config file [%s], line 1"},
		{"Number=1k\n", "wrong value of [Number] in config file [%s], line 1"},
		{"Number=-1\n", "wrong value of [Number] in config file [%s], line 1"},
		{"Number=+1\n", "wrong value of [Number] in config file [%s], line 1"},
		{"Number=1 2\n", "wrong value of [Number] in config file [%s], line 1"},
		{"Number=0x10\n", "wrong value of [Number] in config file [%s], line 1"},
		{"Number=18446744073709551616\n", "wrong value of [Number] in config file [%s], line 1"},
		/* 2^24 T is 2^64: it must not wrap round to 0. */
		{"Number=16777216T\n", "wrong value of [Number] in config file [%s], line 1"},
		/* Beyond 32 bits with no upper bound: never cut to the low bits. */
		{"Number=4294967296\n", "wrong value of [Number] in config file [%s], line 1"},
		{"Number=2147483649\n", "wrong value of [Number] in config file [%s], line 1"},
	};

	// Written once up front for its path, which stays the same while the loop replaces the
	// content.
	std::string path = write("agent.conf", "");

	for (const fatal_case &c : cases) {
		SCOPED_TRACE(c.content);
		write("agent.conf", c.content);

		char message[4096];

		snprintf(message, sizeof(message), c.message, path.c_str());
		// The load runs in a child process, so its exit does not end the test, and the
		// destinations here stay unchanged from case to case.
		EXPECT_EXIT(nvn_cfg_load(path.c_str(), test_table, 0, 1), ::testing::ExitedWithCode(1),
				literal(message));
	}
}

TEST_F(CfgTest, LineNumbersCountPiecesOfLongLines)
{
	/* 3000 bytes of comment: the second piece is no comment and no setting. */
	std::string path = write("agent.conf", "# " + std::string(3000, 'x') + "\nNumber=1\n");
	std::string piece(3000 - (CFG_LINE_SIZE - 1 - 2), 'x');

	EXPECT_EXIT(nvn_cfg_load(path.c_str(), test_table, 0, 1), ::testing::ExitedWithCode(1),
			literal("invalid entry [" + piece + "] (not following \"parameter=value\" notation) in config file [" +
					path + "], line 2"));
}

TEST_F(CfgTest, ErrorInIncludedFileNamesThatFile)
{
	std::string inner = write("inner.conf", "Number=1\n\nRanged=99\n");
	std::string path = write("agent.conf", "Include=" + inner + "\n");

	EXPECT_EXIT(nvn_cfg_load(path.c_str(), test_table, 0, 1), ::testing::ExitedWithCode(1),
			literal("wrong value of [Ranged] in config file [" + inner + "], line 3"));
}

TEST_F(CfgTest, FilesThatCannotBeOpened)
{
	std::string missing = path_of("missing.conf");
	std::string path = write("agent.conf", "Include=" + missing + "\n");

	// The expected text stops after the colon because the system's error text that follows differs
	// between platforms.
	EXPECT_EXIT(nvn_cfg_load(missing.c_str(), test_table, 0, 1), ::testing::ExitedWithCode(1),
			literal("cannot open config file [" + missing + "]: "));

	/* An included file is never optional. */
	EXPECT_EXIT(nvn_cfg_load(path.c_str(), test_table, 1, 1), ::testing::ExitedWithCode(1),
			literal("cannot open config file [" + missing + "]: "));

	/* Include takes one file, not a directory or a pattern. */
	fs::create_directories(dir / "conf.d");
	std::string sub = path_of("conf.d");

	// Overwrites the same agent.conf, so path still names the file to load.
	write("agent.conf", "Include=" + sub + "\n");
	EXPECT_EXIT(nvn_cfg_load(path.c_str(), test_table, 1, 1), ::testing::ExitedWithCode(1),
			literal("cannot open config file [" + sub + "]: "));

	// agent.conf itself would match this pattern, so a reader that expanded it would find a file
	// to open; the literal name must fail instead.
	std::string pattern = path_of("*.conf");

	write("agent.conf", "Include=" + pattern + "\n");
	EXPECT_EXIT(nvn_cfg_load(path.c_str(), test_table, 1, 1), ::testing::ExitedWithCode(1),
			literal("cannot open config file [" + pattern + "]: "));
}

TEST_F(CfgTest, MissingMandatoryParameter)
{
	// Rows are checked in table order and the first missing one is named. Item stands first with
	// an empty list, so naming Number shows that a list is never reported.
	const config_param table[] = {
		{"Item", &item_list, PARAM_STRING_LIST, PARAM_MANDATORY, 0, 0},
		{"Number", &number_value, PARAM_INT, PARAM_MANDATORY, 0, 0},
		{"Text", &text_value, PARAM_STRING, PARAM_MANDATORY, 0, 0},
		{NULL, NULL, 0, 0, 0, 0}
	};
	std::string path = write("agent.conf", "Number=1\n");

	number_value = 0;
	// A null path means no file is read, yet the mandatory check still runs, unlike for an
	// optional file that is missing.
	EXPECT_EXIT(nvn_cfg_load(NULL, table, 0, 1), ::testing::ExitedWithCode(1),
			literal("missing mandatory parameter [Number] in config file [(null)]"));
	// Now the file supplies Number, so the check moves on to Text, whose pointer is still null.
	EXPECT_EXIT(nvn_cfg_load(path.c_str(), table, 0, 1), ::testing::ExitedWithCode(1),
			literal("missing mandatory parameter [Text] in config file [" + path + "]"));
}

}
