/* Number tests and parsing: unsigned and decimal texts, 64-bit values with unit
 * suffixes, port numbers. */
#include "nvncommon/number.h"

#include <string.h>

namespace {

bool is_digit(char c)
{
	return '0' <= c && c <= '9';
}

bool is_blank(char c)
{
	return ' ' == c || '\t' == c;
}

}

int is_unsigned_number(const char *text)
{
	while (is_blank(*text))
		text++;

	if (!is_digit(*text))
		return FAIL;

	while (is_digit(*text))
		text++;

	while (is_blank(*text))
		text++;

	return '\0' == *text ? SUCCEED : FAIL;
}

int is_decimal_number(const char *text)
{
	const char *p = text;
	int sign = 0, points = 0, digits = 0;

	while (is_blank(*p))
		p++;

	/* A sign is taken only as the very first character of the text, never after blanks. */
	if ('-' == *p && p == text) {
		sign = 1;
		p++;
	}

	for (; is_digit(*p) || '.' == *p; p++) {
		if ('.' != *p)
			digits++;
		else if (1 < ++points)
			return FAIL;
	}

	while (is_blank(*p))
		p++;

	if ('\0' != *p || 0 == sign + points + digits)
		return FAIL;

	/* A lone point is no number; a lone sign is let through as it always was. */
	if (0 == sign && 0 == digits)
		return FAIL;

	return SUCCEED;
}

int is_wide_digits(const wchar_t *text)
{
	if (L'\0' == *text)
		return FAIL;

	for (; L'\0' != *text; text++) {
		if (*text < L'0' || L'9' < *text)
			return FAIL;
	}

	return SUCCEED;
}

int parse_uint64_n(const char *text, size_t n, uint64_t *value)
{
	if (0 == n || !is_digit(*text))
		return FAIL;

	uint64_t result = 0;

	for (size_t i = 0; i < n && '\0' != text[i]; i++) {
		if (!is_digit(text[i]))
			return FAIL;

		unsigned digit = static_cast<unsigned>(text[i] - '0');

		if (result > (UINT64_MAX - digit) / 10)
			return FAIL;

		result = result * 10 + digit;
	}

	if (NULL != value)
		*value = result;

	return SUCCEED;
}

int parse_ushort(const char *text, unsigned short *value)
{
	uint64_t v;

	if ('\0' == *text || SUCCEED != parse_uint64_n(text, strlen(text), &v) || 65535 < v)
		return FAIL;

	if (NULL != value)
		*value = static_cast<unsigned short>(v);

	return SUCCEED;
}

int parse_uint64_suffixed(const char *text, const char *suffixes, uint64_t *value)
{
	struct multiplier {
		char letter;
		uint64_t factor;
	};
	static const multiplier multipliers[] = {
		{'K', UINT64_C(1024)},
		{'M', UINT64_C(1024) * 1024},
		{'G', UINT64_C(1024) * 1024 * 1024},
		{'T', UINT64_C(1024) * 1024 * 1024 * 1024},
		{'s', 1},
		{'m', 60},
		{'h', 3600},
		{'d', 86400},
		{'w', 604800},
	};

	size_t length = strlen(text);
	uint64_t factor = 1;

	if (0 != length && NULL != suffixes && NULL != strchr(suffixes, text[length - 1])) {
		for (const multiplier &m : multipliers) {
			if (m.letter == text[length - 1]) {
				factor = m.factor;
				length--;
				break;
			}
		}
	}

	uint64_t number;

	if (SUCCEED != parse_uint64_n(text, length, &number))
		return FAIL;

	/* A product past 64 bits would silently become a small wrong number. */
	if (0 != number && number > UINT64_MAX / factor)
		return FAIL;

	if (NULL != value)
		*value = number * factor;

	return SUCCEED;
}
