/* Stand-ins of the Windows text conversions for the native build: wide texts hold
 * Unicode code points decoded from and encoded to UTF-8; the ANSI code page is UTF-8. */
#include "nvncommon/wide.h"
#include "nvncommon/str.h"

#include <fcntl.h>
#include <string.h>

namespace {

const wchar_t REPLACEMENT = 0xFFFD;

/* Decodes one UTF-8 sequence; a malformed one counts one byte and gives U+FFFD. */
size_t decode_utf8(const unsigned char *p, wchar_t *code_point)
{
	unsigned c = p[0];
	size_t length;
	unsigned value, minimum;

	if (c < 0x80) {
		*code_point = static_cast<wchar_t>(c);
		return 1;
	}

	if (0xC0 == (c & 0xE0)) {
		length = 2;
		value = c & 0x1F;
		minimum = 0x80;
	} else if (0xE0 == (c & 0xF0)) {
		length = 3;
		value = c & 0x0F;
		minimum = 0x800;
	} else if (0xF0 == (c & 0xF8)) {
		length = 4;
		value = c & 0x07;
		minimum = 0x10000;
	} else {
		*code_point = REPLACEMENT;
		return 1;
	}

	for (size_t i = 1; i < length; i++) {
		if (0x80 != (p[i] & 0xC0)) {
			*code_point = REPLACEMENT;
			return 1;
		}
		value = (value << 6) | (p[i] & 0x3F);
	}

	if (value < minimum || 0x10FFFF < value || (0xD800 <= value && value <= 0xDFFF))
		value = REPLACEMENT;

	*code_point = static_cast<wchar_t>(value);

	return length;
}

size_t encode_utf8(wchar_t code_point, char *out)
{
	return utf8_encode(static_cast<unsigned long>(code_point), out);
}

}

wchar_t *utf8_to_wide(const char *text)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
	wchar_t *wide = static_cast<wchar_t *>(NVN_MALLOC(NULL, sizeof(wchar_t) * (strlen(text) + 1)));
	size_t count = 0;

	while ('\0' != *p)
		p += decode_utf8(p, &wide[count++]);

	wide[count] = L'\0';

	return wide;
}

wchar_t *ansi_to_wide(const char *text)
{
	return utf8_to_wide(text);
}

char *wide_to_utf8(const wchar_t *text)
{
	char *utf8 = static_cast<char *>(NVN_MALLOC(NULL, 4 * wcslen(text) + 1));
	size_t length = 0;

	for (; L'\0' != *text; text++)
		length += encode_utf8(*text, utf8 + length);

	utf8[length] = '\0';

	return utf8;
}

char *wide_to_utf8_buffer(const wchar_t *text, char *buffer, size_t size)
{
	size_t length = 0;
	char sequence[4];

	if (0 == size)
		return buffer;

	/* Like the Windows conversion: a result that does not fit is no result. */
	for (; L'\0' != *text; text++) {
		size_t n = encode_utf8(*text, sequence);

		if (length + n >= size) {
			*buffer = '\0';
			return buffer;
		}

		memcpy(buffer + length, sequence, n);
		length += n;
	}

	buffer[length] = '\0';

	return buffer;
}

int open_utf8_path(const char *path, int flags)
{
	return open(path, flags, 0666);
}
