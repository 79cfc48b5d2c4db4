/* Setting a parameter in a configuration text: which line takes the value, where a new
 * line goes, and that everything else stays byte for byte. */

#include "nvnconf/cfg_edit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct edit_case {
	const char *what;
	const char *text;
	const char *name;
	const char *value;
	const char *expected;
};

// The cases fix an order of choice: the last active line of that name is replaced; without one,
// the new line goes right after the commented example; without that, at the end. A replaced line
// is rewritten whole, so "  Server = a" becomes "Server=b" without its blanks. An inserted line
// takes the text's own kind of break, and a last line that lacks one is given it first, so
// "Timeout=3" does not run into "Hostname=h".
const edit_case edit_cases[] = {
	{"active line replaced", "# Server=\nServer=127.0.0.1\nTimeout=3\n", "Server", "10.0.0.5",
	 "# Server=\nServer=10.0.0.5\nTimeout=3\n"},
	{"last active line wins", "Server=a\nServer=b\n", "Server", "c", "Server=a\nServer=c\n"},
	{"blanks around the name", "  Server = a\n", "Server", "b", "Server=b\n"},
	{"after the commented example", "# Server=\n# more\nX=1\n", "Server", "10.0.0.5",
	 "# Server=\nServer=10.0.0.5\n# more\nX=1\n"},
	{"example without a blank", "#Hostname=\n", "Hostname", "web01", "#Hostname=\nHostname=web01\n"},
	{"a longer name is another parameter", "ServerActive=x\n", "Server", "y",
	 "ServerActive=x\nServer=y\n"},
	{"appended when nowhere", "Timeout=3\n", "ListenPort", "10055", "Timeout=3\nListenPort=10055\n"},
	{"appended after a last line without a break", "Timeout=3", "Hostname", "h",
	 "Timeout=3\nHostname=h\n"},
	{"example on the last line without a break", "# Hostname=", "Hostname", "h",
	 "# Hostname=\nHostname=h\n"},
	{"empty text", "", "Server", "a", "Server=a\n"},
	{"windows line breaks kept", "# Server=\r\nTimeout=3\r\n", "Server", "a",
	 "# Server=\r\nServer=a\r\nTimeout=3\r\n"},
	{"active line with CRLF", "Server=a\r\nX=1\r\n", "Server", "b", "Server=b\r\nX=1\r\n"},
	{"empty value", "Hostname=h\n", "Hostname", "", "Hostname=\n"},
	{"value names are case-sensitive", "server=a\n", "Server", "b", "server=a\nServer=b\n"},
};

TEST(CfgEdit, SetsTheRightLine)
{
	for (const edit_case &c : edit_cases) {
		// The result is a new heap string owned by the caller; the input text is constant.
		char *result = cfg_set_parameter(c.text, c.name, c.value);

		EXPECT_EQ(std::string(c.expected), std::string(result)) << c.what;
		free(result);
	}
}

TEST(CfgEdit, RefusesValuesThatWouldAddLines)
{
	EXPECT_EQ(SUCCEED, cfg_check_value("10.0.0.5,10.0.0.6"));
	EXPECT_EQ(SUCCEED, cfg_check_value(""));
	// Written into the file, this value would end its own line and set AllowRoot on the next one.
	// A lone CR is refused as well, while an empty value is allowed.
	EXPECT_EQ(FAIL, cfg_check_value("a\nAllowRoot=1"));
	EXPECT_EQ(FAIL, cfg_check_value("a\r"));
	EXPECT_EQ(FAIL, cfg_check_value(NULL));
}

} // namespace
