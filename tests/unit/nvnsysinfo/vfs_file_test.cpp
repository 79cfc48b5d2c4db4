/* The vfs.file.* items over real files: values, encodings, limits and failures. */
#include "temp_path.h"
#include "nvnsysinfo/handlers.h"

#include "nvnsysinfo/item_settings.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#ifdef _WIN32
#	include <sys/utime.h>
#	include <windows.h>
#else
#	include <utime.h>
#endif

#include <string>

namespace {

// Set-up, the cases and tear-down all build their paths here, so "abc" means the same file
// "vfs_abc" everywhere. A path made another way would miss the files that set-up writes.
std::string temp_path(const std::string &name)
{
	return test_temp_path("vfs_" + name);
}

void write_file(const std::string &path, const std::string &data)
{
	// Binary mode keeps the bytes as given. Text mode on Windows would write "\n" as "\r\n" and so
	// change the sizes, checksums and encodings the cases expect.
	FILE *f = fopen(path.c_str(), "wb");

	ASSERT_NE(nullptr, f);
	// For the "empty" file both sides are 0, so writing nothing passes too.
	ASSERT_EQ(data.size(), fwrite(data.data(), 1, data.size(), f));
	fclose(f);
}

bool running_on_wine(void)
{
#ifdef _WIN32
	return NULL != GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
#else
	return false;
#endif
}

/* What one item gives: "fail", or its value as text. */
std::string evaluate(item_handler handler, const std::string &params)
{
	item_result result;
	std::string value;

	// The result is released below on every path, also after a failure, so it has to be
	// initialised before the handler runs.
	result_init(&result);

	if (ITEM_OK != handler("", params.c_str(), 0, &result)) {
		value = "fail";
	} else if (result.type & RESULT_UINT64) {
		// The type is tested as bits and the first match wins: number, then string, then text. A
		// result with none of these leaves the value empty, which differs from "fail".
		value = std::to_string(result.uint64);
	} else if (result.type & RESULT_STRING) {
		value = result.str;
	} else if (result.type & RESULT_TEXT) {
		value = result.text;
	}

	// The value already holds its own copy of the string or text, so the result can go before the
	// return.
	result_free(&result);

	return value;
}

// One call and its outcome. The file name is turned into a quoted path and the rest is appended
// unchanged, so the rest brings its own leading comma.
struct item_case {
	item_handler handler;
	const char *file;      /* a name from the files below, or "" for the parameters as given */
	const char *rest;      /* the parameters after the file */
	// A null pointer here stands for 65536 times 'y', the content of "limit", which would be
	// unwieldy in the table.
	const char *expected;
};

// The files set-up creates. The name "missing" used by the cases must stay out of this table,
// since those cases depend on there being no such file.
const struct {
	const char *name;
	// A std::string can hold NUL bytes. The "wide" entry passes its length, 6 characters of 2
	// bytes = 12, because a plain literal would end at the first NUL.
	std::string data;
} files[] = {
	{"empty", ""},
	{"abc", "abc"},
	{"crlf", "a\r\nb\r\n"},
	{"breaks", "\r\n\n"},
	{"big", std::string(65537, 'x')},
	{"limit", std::string(65536, 'y')},
	{"blanks", "first\nno error here  \r\nerror again\n"},
	{"wide", std::string("h\0i\0\r\0\n\0o\0k\0", 12)},
	{"cyrillic", "\xc0\xe1\n"},
};

const item_case item_cases[] = {
	{vfs_file_cksum, "empty", "", "4294967295"},
	{vfs_file_cksum, "abc", "", "1219131554"},
	{vfs_file_cksum, "abc", ",x", "fail"},
	{vfs_file_md5sum, "empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
	{vfs_file_md5sum, "abc", "", "900150983cd24fb0d6963f7d28e17f72"},
	{vfs_file_md5sum, "missing", "", "fail"},
	{vfs_file_size, "abc", "", "3"},
	{vfs_file_size, "empty", "", "0"},
	{vfs_file_size, "abc", ",a,b", "fail"},
	{vfs_file_size, "missing", "", "fail"},
	{vfs_file_exists, "abc", "", "1"},
	{vfs_file_exists, "missing", "", "0"},
	{vfs_file_exists, "", "\"\"", "0"},
	{vfs_file_contents, "crlf", "", "a\r\nb"},
	{vfs_file_contents, "breaks", "", "EOF"},
	{vfs_file_contents, "empty", "", "EOF"},
	{vfs_file_contents, "big", "", "fail"},
	{vfs_file_contents, "limit", "", nullptr},  /* exactly at the limit: the whole file */
	{vfs_file_contents, "wide", ",utf-16", "hi\r\nok"},
	{vfs_file_contents, "cyrillic", ",windows-1251", "\xd0\x90\xd0\xb1"},
	{vfs_file_contents, "cyrillic", ",WINDOWS-1251-XXXXXXXXXXXXXXXXXXXX", "\xc0\xe1"},  /* too long: none */
	{vfs_file_contents, "missing", "", "fail"},
	{vfs_file_regexp, "blanks", ",err", "no error here"},
	{vfs_file_regexp, "blanks", ",^error", "error again"},
	{vfs_file_regexp, "blanks", ",zzz", "EOF"},
	{vfs_file_regexp, "wide", ",^o,UTF-16", "ok"},
	{vfs_file_regexp, "blanks", "", "fail"},
	{vfs_file_regexp, "missing", ",x", "fail"},
	{vfs_file_regmatch, "blanks", ",err", "1"},
	{vfs_file_regmatch, "blanks", ",zzz", "0"},
	{vfs_file_regmatch, "blanks", ",a,b,c", "fail"},
	{vfs_file_time, "missing", "", "fail"},
};

class file_items : public testing::Test {
protected:
	void SetUp() override
	{
		for (const auto &f : files)
			write_file(temp_path(f.name), f.data);
	}

	void TearDown() override
	{
		// Failures to remove are ignored, as a test may end before each file exists.
		for (const auto &f : files)
			remove(temp_path(f.name).c_str());
	}
};

TEST_F(file_items, values)
{
	for (const item_case &c : item_cases) {
		// The quotes keep a comma or space in the temporary directory's name from splitting the
		// parameter. File "abc" with rest ",x" becomes the quoted path followed by ,x.
		std::string params = '\0' == *c.file ? std::string() : "\"" + temp_path(c.file) + "\"";

		params += c.rest;
		SCOPED_TRACE(params);

		std::string value = evaluate(c.handler, params);

		// The null marker needs its own branch, because comparing a std::string with a null
		// pointer is undefined.
		if (nullptr == c.expected)
			EXPECT_EQ(std::string(65536, 'y'), value);
		else
			EXPECT_EQ(c.expected, value);
	}
}

TEST_F(file_items, times_by_mode)
{
	const std::string file = temp_path("abc");
	const std::string path = "\"" + file + "\"";

	/* Access and modification apart from each other and from the change (on Windows the
	 * creation) time, which the system keeps at now: a mode that answers another's time
	 * shows. Wine's C runtime alone reports the modification time as the change time. */
	struct utimbuf times = {1000000000, 1200000000};
	struct stat st;

	ASSERT_EQ(0, utime(file.c_str(), &times));
	ASSERT_EQ(0, stat(file.c_str(), &st));
	ASSERT_EQ(1000000000, st.st_atime);
	ASSERT_EQ(1200000000, st.st_mtime);
	if (!running_on_wine()) {
		ASSERT_NE(st.st_mtime, st.st_ctime);
	}

	const std::string mtime = std::to_string(static_cast<uint64_t>(st.st_mtime));
	const struct {
		const char *mode;
		std::string expected;
	} cases[] = {
		{"", mtime},
		{",", mtime},
		{",modify", mtime},
		{",access", std::to_string(static_cast<uint64_t>(st.st_atime))},
		{",change", std::to_string(static_cast<uint64_t>(st.st_ctime))},
		/* Unknown modes, the long ones too long for the mode's buffer. */
		{",ctime", "fail"},
		{",Modify", "fail"},
		{",modifyx", "fail"},
		{",modifyxx", "fail"},
		{",accessed", "fail"},
		{",changed-time", "fail"},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.mode);
		EXPECT_EQ(c.expected, evaluate(vfs_file_time, path + c.mode));
	}
}

TEST_F(file_items, directory_is_no_file)
{
	std::string dir = testing::TempDir();

	// TempDir() ends with a path separator. Dropping it leaves the plain directory name and keeps
	// a backslash from standing right before the closing quote.
	dir.pop_back();
	EXPECT_EQ("0", evaluate(vfs_file_exists, "\"" + dir + "\""));
	EXPECT_EQ("fail", evaluate(vfs_file_contents, "\"" + dir + "\""));
}

TEST_F(file_items, timeout_fails_reading_items)
{
	// The timeout is shared by the whole test program, so it is put back at the end. The checks
	// between are EXPECT, which do not return early and skip that.
	int saved = item_config.timeout;

	/* A negative limit is always past: every clock check fails. */
	item_config.timeout = -1;
	EXPECT_EQ("fail", evaluate(vfs_file_md5sum, "\"" + temp_path("abc") + "\""));
	EXPECT_EQ("fail", evaluate(vfs_file_contents, "\"" + temp_path("abc") + "\""));
	EXPECT_EQ("fail", evaluate(vfs_file_regmatch, "\"" + temp_path("blanks") + "\",err"));
	// The size is still answered under the same limit that fails the three reading items above.
	EXPECT_EQ("3", evaluate(vfs_file_size, "\"" + temp_path("abc") + "\""));
	item_config.timeout = saved;
}

}  // namespace
