/* Code pages: name lookup in table order, conversion to UTF-8 through the platform's
 * converter (Windows' own calls under Wine, the stand-in natively) and line breaks. */
#include "nvncommon/codepage.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

struct lookup_case {
	const char *name;
	int found;
	uint32_t codepage;
};

const lookup_case lookup_cases[] = {
	{"", SUCCEED, 0},
	{"ANSI", SUCCEED, 0},
	{"0", SUCCEED, 0},
	{"CP0", SUCCEED, 0},
	{"WINDOWS-1251", SUCCEED, 1251},
	{"1251", SUCCEED, 1251},
	{"CP1251", SUCCEED, 1251},
	{"cp1251", SUCCEED, 1251},
	{"EUC-JP", SUCCEED, 20932},        /* the first of two rows of that name */
	{"ISO-2022-JP", SUCCEED, 50220},
	{"51932", SUCCEED, 51932},
	{"709", SUCCEED, 709},             /* rows without a name: by number only */
	{"CP709", SUCCEED, 709},
	{"50229", SUCCEED, 50229},
	{"CP50229", SUCCEED, 50229},
	{"UTF-16", SUCCEED, 1200},
	{"UNICODEFFFE", SUCCEED, 1201},
	{"UTF-8", SUCCEED, 65001},
	{"GB18030", SUCCEED, 54936},
	{"UTF-16LE", FAIL, 0},             /* line breaks only */
	{"UTF-16BE", FAIL, 0},
	{"LATIN1", FAIL, 0},
	{"windows-1251", FAIL, 0},         /* names are compared exactly */
	{"01251", FAIL, 0},
	{"1234", FAIL, 0},
	{"CP", FAIL, 0},
};

TEST(codepage, by_name)
{
	for (const lookup_case &c : lookup_cases) {
		uint32_t codepage = 12345;

		SCOPED_TRACE(c.name);
		ASSERT_EQ(c.found, codepage_by_name(c.name, &codepage));

		if (SUCCEED == c.found) {
			EXPECT_EQ(c.codepage, codepage);
		}
	}
}

struct convert_case {
	std::string input;
	const char *encoding;
	std::string expected;
};

const convert_case convert_cases[] = {
	{std::string("a\0b\xff", 4), "", std::string("a\0b\xff", 4)},     /* copied unchanged */
	{"caf\xe9", "LATIN1", "caf\xe9"},                                    /* unknown name */
	{std::string("A\0B\0C", 5), "UTF-16", "AB"},                        /* odd last byte */
	{std::string("x\0\r\0", 4), "UTF-16LE", std::string("x\0\r\0", 4)}, /* not a code page */
	{std::string("=\xd8\0\xde", 4), "UTF-16", "\xf0\x9f\x98\x80"},     /* surrogate pair */
	{"\xc0\xe1", "WINDOWS-1251", "\xd0\x90\xd0\xb1"},
	{"\xc0\xe1", "CP1251", "\xd0\x90\xd0\xb1"},
	{"caf\xe9", "1252", "caf\xc3\xa9"},
	{"\xc3\xa9t\xc3\xa9", "UTF-8", "\xc3\xa9t\xc3\xa9"},
	{"a\xff" "b", "UTF-8", "a\xef\xbf\xbd" "b"},                        /* invalid byte */
	{"plain", "US-ASCII", "plain"},
	{"", "WINDOWS-1252", ""},
};

TEST(codepage, convert_to_utf8)
{
	for (const convert_case &c : convert_cases) {
		SCOPED_TRACE(c.encoding);
		char *utf8 = convert_to_utf8(c.input.data(), c.input.size(), c.encoding);

		/* A copy keeps its NUL bytes. */
		size_t length = c.expected.size();

		EXPECT_EQ(c.expected, std::string(utf8, length));
		EXPECT_EQ('\0', utf8[length]);
		free(utf8);
	}
}

TEST(codepage, long_input_converts_past_the_local_buffer)
{
	std::string input(4000, '\xe9');
	std::string expected;

	for (int i = 0; i < 4000; i++)
		expected += "\xc3\xa9";

	char *utf8 = convert_to_utf8(input.data(), input.size(), "WINDOWS-1252");

	EXPECT_EQ(expected, utf8);
	free(utf8);

	/* UTF-16 in place from an odd address: the alignment must not matter. */
	std::string wide = std::string(1, 'z') + std::string("h\0i\0", 4);
	utf8 = convert_to_utf8(wide.data() + 1, 4, "UTF-16");
	EXPECT_STREQ("hi", utf8);
	free(utf8);
}

struct break_case {
	const char *encoding;
	std::string cr, lf;
};

const break_case break_cases[] = {
	{"", "\r", "\n"},
	{"UTF-8", "\r", "\n"},
	{"utf-16", "\r", "\n"},  /* exact comparison */
	{"UNICODE", std::string("\r\0", 2), std::string("\n\0", 2)},
	{"UTF16LE", std::string("\r\0", 2), std::string("\n\0", 2)},
	{"UTF-16", std::string("\r\0", 2), std::string("\n\0", 2)},
	{"UNICODEBIG", std::string("\0\r", 2), std::string("\0\n", 2)},
	{"UTF16BE", std::string("\0\r", 2), std::string("\0\n", 2)},
	{"UTF-32", std::string("\r\0\0\0", 4), std::string("\n\0\0\0", 4)},
	{"UTF32LE", std::string("\r\0\0\0", 4), std::string("\n\0\0\0", 4)},
	{"UTF-32BE", std::string("\0\0\0\r", 4), std::string("\0\0\0\n", 4)},
};

TEST(codepage, line_breaks)
{
	for (const break_case &c : break_cases) {
		const char *cr, *lf;
		int width;

		SCOPED_TRACE(c.encoding);
		encoding_line_breaks(c.encoding, &cr, &lf, &width);
		ASSERT_EQ(c.cr.size(), static_cast<size_t>(width));
		EXPECT_EQ(c.cr, std::string(cr, width));
		EXPECT_EQ(c.lf, std::string(lf, width));
	}
}

}  // namespace
