/* Files opened by UTF-8 path: their handles must stay out of the commands the agent runs. */

#include "temp_path.h"
#include "nvncommon/wide.h"
#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <string>

namespace {

TEST(open_utf8_path, handle_is_not_inherited_by_children)
{
	std::string path = test_temp_path("open_\xc3\xa9t\xc3\xa9.txt");
	int fd = open_utf8_path(path.c_str(), _O_CREAT | _O_RDWR | _O_BINARY);

	ASSERT_LE(0, fd);

	DWORD flags = 0;
	HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));

	ASSERT_NE(0, GetHandleInformation(handle, &flags));
	EXPECT_EQ(0u, flags & HANDLE_FLAG_INHERIT);
	EXPECT_EQ(3, _write(fd, "abc", 3));
	_close(fd);

	wchar_t *wide = utf8_to_wide(path.c_str());
	EXPECT_NE(0, DeleteFileW(wide));
	free(wide);
}

}
