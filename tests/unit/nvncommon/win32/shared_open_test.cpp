/* Files the agent reads stay free for their writer: renamed, truncated and deleted while
 * the agent holds them open, and not inherited by the commands the agent runs. */
#include "temp_path.h"
#include "nvncommon/file.h"
#include "nvncommon/wide.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <errno.h>
#include <io.h>
#include <stdio.h>

#include <string>

namespace {

TEST(nvn_open_shared, writer_can_rename_truncate_and_delete)
{
	std::string path = test_temp_path("shared_\xc3\xa9.log");
	std::string moved = path + ".1";
	wchar_t *wide = utf8_to_wide(path.c_str()), *wide_moved = utf8_to_wide(moved.c_str());
	FILE *f = _wfopen(wide, L"wb");

	ASSERT_NE(nullptr, f);
	fputs("line 1\n", f);
	fclose(f);

	int fd = nvn_open_shared(path.c_str());
	ASSERT_NE(-1, fd);

	DWORD flags = 0;
	ASSERT_NE(0, GetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &flags));
	EXPECT_EQ(0u, flags & HANDLE_FLAG_INHERIT);

	/* The writer truncates and appends while the file is open for reading. */
	HANDLE writer = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
	                            NULL, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
	ASSERT_NE(INVALID_HANDLE_VALUE, writer);
	CloseHandle(writer);

	EXPECT_NE(0, MoveFileExW(wide, wide_moved, MOVEFILE_REPLACE_EXISTING)) << GetLastError();
	EXPECT_NE(0, DeleteFileW(wide_moved)) << GetLastError();

	char buf[8];
	EXPECT_EQ(0, nvn_file_read(fd, buf, sizeof(buf)));
	EXPECT_EQ(0, nvn_file_close(fd));

	EXPECT_EQ(-1, nvn_open_shared(path.c_str()));
	EXPECT_EQ(ENOENT, errno);

	free(wide);
	free(wide_moved);
}

}  // namespace
