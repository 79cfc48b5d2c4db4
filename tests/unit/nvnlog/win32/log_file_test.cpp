/* The Windows log file: handles that child processes must not inherit. */
#include "temp_path.h"
#include "nvnlog/log_os.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <io.h>
#include <stdio.h>

#include <string>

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

}
