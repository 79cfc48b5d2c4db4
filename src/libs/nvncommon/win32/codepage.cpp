/* Code page conversion through Windows' own calls. */
#include "nvncommon/codepage_os.h"

#include <windows.h>

/* UTF-16 units are wchar_t on Windows. */
static_assert(sizeof(wchar_t) == sizeof(uint16_t), "wchar_t holds one UTF-16 unit");

int codepage_to_utf16(uint32_t codepage, const char *input, int size, uint16_t *units, int capacity)
{
	int count = MultiByteToWideChar(codepage, 0, input, size, reinterpret_cast<LPWSTR>(units), capacity);

	return 0 < count ? count : 0;
}

int utf16_to_utf8(const uint16_t *units, int count, char *out, int size)
{
	int length = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(units), count, out, size, NULL,
	                                 NULL);

	return 0 < length ? length : 0;
}
