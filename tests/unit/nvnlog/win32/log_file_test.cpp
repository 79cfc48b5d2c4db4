/* The Windows log file: handles that child processes must not inherit, and one identity
 * (that names the lock of the file) for every spelling of one file. */
#include "temp_path.h"
#include "nvnlog/log_os.h"
#include "nvncommon/wide.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <io.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace {

/* Commands are started with inheritance on: a log file open in another thread at that moment
 * would stay open in the child, and a later rotation could not rename it. */
TEST(windows_log_file, handles_are_not_inherited_by_children)
{
	std::string path = test_temp_path("nvnlog_inherit.log");

	for (const char *mode : {"a+", "w"}) {
		FILE *file = log_file_open(path.c_str(), mode);
		ASSERT_NE(nullptr, file) << mode;

		DWORD flags = 0;
		HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));

		ASSERT_NE(0, GetHandleInformation(handle, &flags)) << mode;
		EXPECT_EQ(0u, flags & HANDLE_FLAG_INHERIT) << mode;

		/* Still appending in text mode. */
		fputs("line\n", file);
		fclose(file);
	}

	FILE *file = log_file_open(path.c_str(), "a+");
	ASSERT_NE(nullptr, file);
	fputs("more\n", file);
	fclose(file);

	char content[32] = {0};
	file = fopen(path.c_str(), "rb");
	ASSERT_NE(nullptr, file);
	size_t got = fread(content, 1, sizeof(content) - 1, file);
	fclose(file);
	EXPECT_EQ(std::string("line\r\nmore\r\n"), std::string(content, got));
	remove(path.c_str());
}

std::string identity(const std::string &path)
{
	char text[8192];

	log_file_identity(path.c_str(), text, sizeof(text));

	return text;
}

std::string utf8(const wchar_t *wide)
{
	char *text = wide_to_utf8(wide);
	std::string s = text;

	free(text);

	return s;
}

std::string short_name(const std::string &path)
{
	wchar_t *wide = utf8_to_wide(path.c_str()), buffer[MAX_PATH * 8];
	DWORD n = GetShortPathNameW(wide, buffer, MAX_PATH * 8);

	free(wide);

	return 0 < n && MAX_PATH * 8 > n ? utf8(buffer) : path;
}

std::string replaced(std::string text, char from, char to)
{
	for (char &c : text)
		c = from == c ? to : c;

	return text;
}

std::string upper(std::string text)
{
	for (char &c : text)
		c = (char)toupper((unsigned char)c);

	return text;
}

/* Relative, "." and "..", forward slashes, letter case, short names and the long-path
 * prefix: one identity, for a file that exists and for one not yet created in a folder
 * named by its short name. Other files keep identities of their own. */
TEST(windows_log_file, every_spelling_of_a_file_has_one_identity)
{
	const std::string folder = test_temp_path("log identity folder"), name = "agent log file.log";
	const std::string path = folder + "\\" + name, missing = folder + "\\not yet written.log";
	wchar_t *wide = utf8_to_wide(folder.c_str()), saved[MAX_PATH * 8];

	/* Left by an earlier run of this process that failed half-way, it serves as well. */
	ASSERT_TRUE(0 != CreateDirectoryW(wide, NULL) || ERROR_ALREADY_EXISTS == GetLastError());
	free(wide);
	FILE *file = log_file_open(path.c_str(), "a+");
	ASSERT_NE(nullptr, file);
	fclose(file);
	ASSERT_NE(0u, GetCurrentDirectoryW(MAX_PATH * 8, saved));
	wide = utf8_to_wide(folder.c_str());
	ASSERT_NE(0, SetCurrentDirectoryW(wide));
	free(wide);

	const std::string short_path = short_name(path), short_folder = short_name(folder);

	EXPECT_NE(short_path, path) << "no short names on this volume";
	EXPECT_NE(short_folder, folder) << "no short names on this volume";

	const std::string base = identity(path);
	const std::string last = folder.substr(folder.find_last_of('\\') + 1);

	for (const std::string &spelling : {name, ".\\" + name, "..\\" + last + "\\" + name,
			folder + "\\.\\sub\\..\\" + name, replaced(path, '\\', '/'), upper(path), short_path,
			"\\\\?\\" + path, "\\\\?\\" + short_path}) {
		EXPECT_EQ(base, identity(spelling)) << spelling;
	}

	const std::string base_missing = identity(missing);

	for (const std::string &spelling : {std::string("not yet written.log"), upper(missing),
			short_folder + "\\not yet written.log", "\\\\?\\" + short_folder + "\\not yet written.log"}) {
		EXPECT_EQ(base_missing, identity(spelling)) << spelling;
	}

	for (const std::string &other : {missing, path + ".old", folder + "\\sub\\" + name})
		EXPECT_NE(base, identity(other)) << other;

	SetCurrentDirectoryW(saved);
	remove(path.c_str());
	wide = utf8_to_wide(folder.c_str());
	RemoveDirectoryW(wide);
	free(wide);
}

}

