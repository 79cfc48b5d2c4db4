/* UTF-8 and UTF-16 conversions and opening files by UTF-8 path. */

#include "temp_path.h"
#include "nvncommon/wide.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#if defined(_WIN32)
#	include <io.h>
#else
#	include <unistd.h>
#endif

#include <string>

namespace {

/* "Zürich €" plus one character outside the basic plane. */
const char *const MIXED_UTF8 = "Z\xc3\xbcrich \xe2\x82\xac \xf0\x9d\x84\x9e";

TEST(wide_conversion, round_trips_non_ascii_text)
{
	wchar_t *wide = utf8_to_wide(MIXED_UTF8);

	EXPECT_EQ(static_cast<wchar_t>(0x00FC), wide[1]);
	EXPECT_EQ(static_cast<wchar_t>(0x20AC), wide[7]);

	char *back = wide_to_utf8(wide);
	EXPECT_STREQ(MIXED_UTF8, back);

	char buffer[64];
	EXPECT_STREQ(MIXED_UTF8, wide_to_utf8_buffer(wide, buffer, sizeof(buffer)));

	free(back);
	free(wide);
}

TEST(wide_conversion, empty_texts_and_buffers_too_small)
{
	wchar_t *wide = utf8_to_wide("");
	EXPECT_EQ(L'\0', wide[0]);

	char *utf8 = wide_to_utf8(wide);
	EXPECT_STREQ("", utf8);
	free(utf8);
	free(wide);

	wchar_t *ascii = ansi_to_wide("plain");
	EXPECT_EQ(0, wcscmp(L"plain", ascii));
	free(ascii);

	/* "Zürich" needs 8 bytes with its terminator: 7 is too small, and no half text is left. */
	char buffer[16];
	wide = utf8_to_wide("Z\xc3\xbcrich");
	memcpy(buffer, "garbage", 8);
	EXPECT_STREQ("", wide_to_utf8_buffer(wide, buffer, 7));
	EXPECT_STREQ("Z\xc3\xbcrich", wide_to_utf8_buffer(wide, buffer, 8));
	free(wide);
}

TEST(open_utf8_path, opens_files_with_non_ascii_names)
{
	std::string path = test_temp_path("open_\xc3\xa4\xe2\x82\xac.txt");
	int fd = open_utf8_path(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC);

	ASSERT_LE(0, fd) << path;
	ASSERT_EQ(5, write(fd, "hello", 5));
	close(fd);

	fd = open_utf8_path(path.c_str(), O_RDONLY);
	ASSERT_LE(0, fd);
	char buffer[8] = {0};
	EXPECT_EQ(5, read(fd, buffer, sizeof(buffer)));
	EXPECT_STREQ("hello", buffer);
	close(fd);

	EXPECT_EQ(-1, open_utf8_path((test_temp_path("missing_\xc3\xa4") + "/x").c_str(), O_RDONLY));

	/* Removed through the same wide path, since the narrow C runtime cannot name it. */
	wchar_t *wide = utf8_to_wide(path.c_str());
#if defined(_WIN32)
	EXPECT_EQ(0, _wunlink(wide));
#else
	EXPECT_EQ(0, unlink(path.c_str()));
#endif
	free(wide);
}

}
