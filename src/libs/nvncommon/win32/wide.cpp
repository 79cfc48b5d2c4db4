/* UTF-8, ANSI and UTF-16 conversions at the Windows boundary, and opening files by
 * UTF-8 path through the wide-character C runtime. */
#include "nvncommon/wide.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <limits.h>
#include <sys/stat.h>

namespace {

wchar_t *multibyte_to_wide(UINT code_page, const char *text)
{
	int count = MultiByteToWideChar(code_page, 0, text, -1, NULL, 0);

	/* Only a broken call fails here: invalid bytes become replacement characters. */
	if (0 >= count) {
		wchar_t *empty = static_cast<wchar_t *>(NVN_MALLOC(NULL, sizeof(wchar_t)));
		*empty = L'\0';
		return empty;
	}

	wchar_t *wide = static_cast<wchar_t *>(NVN_MALLOC(NULL, sizeof(wchar_t) * static_cast<size_t>(count)));

	if (0 == MultiByteToWideChar(code_page, 0, text, -1, wide, count))
		*wide = L'\0';

	return wide;
}

}

wchar_t *ansi_to_wide(const char *text)
{
	return multibyte_to_wide(CP_ACP, text);
}

wchar_t *utf8_to_wide(const char *text)
{
	return multibyte_to_wide(CP_UTF8, text);
}

char *wide_to_utf8(const wchar_t *text)
{
	int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);

	if (0 >= size)
		return NVN_STRDUP(NULL, "");

	char *utf8 = static_cast<char *>(NVN_MALLOC(NULL, static_cast<size_t>(size)));

	if (0 == WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, size, NULL, NULL))
		*utf8 = '\0';

	return utf8;
}

char *wide_to_utf8_buffer(const wchar_t *text, char *buffer, size_t size)
{
	if (0 == size)
		return buffer;

	int limit = size < INT_MAX ? static_cast<int>(size) : INT_MAX;

	if (0 == WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, limit, NULL, NULL))
		*buffer = '\0';

	return buffer;
}

int open_utf8_path(const char *path, int flags)
{
	wchar_t *wide = utf8_to_wide(path);
	/* Commands run by the agent inherit inheritable handles; one held by a command
	 * would keep the file from being renamed or deleted while the command runs. */
	int fd = _wopen(wide, flags | _O_NOINHERIT, _S_IREAD | _S_IWRITE);

	free(wide);

	return fd;
}
