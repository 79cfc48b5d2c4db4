/* Line ends and the one-line reader over real files: terminators in 1-, 2- and 4-byte
 * encodings and lines longer than the buffer. */
#include "temp_file.h"
#include "nvncommon/file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct line_end_case {
	std::string data;
	int width;
	long end;   /* offset of the terminator, -1 for none */
	long next;
};

const line_end_case line_end_cases[] = {
	{"ab\ncd", 1, 2, 3},
	{"ab\r\ncd", 1, 2, 4},
	{"ab\rcd", 1, 2, 3},
	{"ab\r", 1, 2, 3},                            /* CR at the end of the data */
	{"\n", 1, 0, 1},
	{"abc", 1, -1, 0},
	{"", 1, -1, 0},
	{std::string("a\0", 2) + U16_CR + U16_LF, 2, 2, 6},
	{std::string("a\0", 2) + U16_LF, 2, 2, 4},
	{std::string("a\0", 2) + U16_CR + "x", 2, 2, 4}, /* no whole unit after the CR */
	{std::string("\0\n", 2), 2, -1, 0},             /* LF byte off the unit grid */
	{std::string("\n", 1), 2, -1, 0},               /* half a unit */
	{std::string("a\0\0\0", 4) + U32_CR + U32_LF, 4, 4, 12},
	{std::string("a\0\0\0", 4) + U32_CR, 4, 4, 8},
};

TEST(find_line_end, terminators)
{
	for (const line_end_case &c : line_end_cases) {
		const std::string &cr = 1 == c.width ? std::string("\r") : 2 == c.width ? U16_CR : U32_CR;
		const std::string &lf = 1 == c.width ? std::string("\n") : 2 == c.width ? U16_LF : U32_LF;
		const char *start = c.data.data(), *next = NULL;
		const char *end = find_line_end(start, &next, start + c.data.size(), cr.data(), lf.data(), c.width);

		SCOPED_TRACE(testing::PrintToString(c.data));

		if (-1 == c.end) {
			EXPECT_EQ(NULL, end);
		} else {
			ASSERT_NE(nullptr, end);
			EXPECT_EQ(c.end, end - start);
			EXPECT_EQ(c.next, next - start);
		}
	}
}

using read_line = temp_file;

TEST_F(read_line, long_line_comes_in_pieces)
{
	write_file(std::string(25, 'x') + "\r\n" + "y");
	char buf[10];

	EXPECT_EQ(10, nvn_read_line(fd, buf, 10, ""));
	EXPECT_EQ(10, nvn_read_line(fd, buf, 10, ""));
	EXPECT_EQ(7, nvn_read_line(fd, buf, 10, ""));  /* 5 bytes and CR LF */
	EXPECT_EQ(1, nvn_read_line(fd, buf, 10, ""));
	EXPECT_EQ(0, nvn_read_line(fd, buf, 10, ""));
}

TEST_F(read_line, wide_units)
{
	write_file(std::string("a\0", 2) + U16_CR + U16_LF + std::string("b\0", 2) + U16_CR + "z");
	char buf[64];

	EXPECT_EQ(6, nvn_read_line(fd, buf, sizeof(buf), "UTF-16"));
	EXPECT_EQ(4, nvn_read_line(fd, buf, sizeof(buf), "UTF-16"));  /* a lone CR */
	EXPECT_EQ(0, nvn_read_line(fd, buf, sizeof(buf), "UTF-16"));  /* one byte is no unit */
	EXPECT_EQ(10, nvn_file_seek(fd, 0, SEEK_CUR));
}

}  // namespace
