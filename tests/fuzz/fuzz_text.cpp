/* Fuzzes the text helpers that take outside input: number and address parsing,
 * trimming, searching, replacement and the UTF-8 conversions. */
#include "nvncommon/str.h"
#include "nvncommon/number.h"
#include "nvncommon/address.h"
#include "nvncommon/wide.h"

#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string input(reinterpret_cast<const char *>(data), size);
	const char *text = input.c_str();
	uint64_t value;
	unsigned short port;

	is_unsigned_number(text);
	is_decimal_number(text);
	parse_uint64_n(text, strlen(text), &value);
	parse_uint64_suffixed(text, "KMGTsmhdw", &value);
	parse_ushort(text, &port);

	/* The address text must come back exactly as it was given. */
	std::string address(text);
	char *host = NULL;
	std::string copy = address;
	parse_address_port(&copy[0], &host, &port, 10051);
	if (copy != address)
		abort();
	free(host);

	std::string trimmed(text);
	trim_right(&trimmed[0], " \t\r\n");
	trim_left(&trimmed[0], " \t\"");
	strip_trailing_zeros(&trimmed[0]);

	size_t half = strlen(text) / 2;
	const char *found = find_nocase(text, text + half);
	if (NULL == found && '\0' != text[half])
		abort();

	list_contains(text, "a", ',');

	char *span = NVN_STRDUP(NULL, text);
	size_t length = strlen(span);
	if (0 < length) {
		size_t last = length - 1;
		replace_span(&span, length / 3, &last, text + half);
	}
	free(span);

	/* A conversion there and back must be stable after the first pass. */
	wchar_t *wide = utf8_to_wide(text);
	char *utf8 = wide_to_utf8(wide);
	wchar_t *again = utf8_to_wide(utf8);
	if (0 != wcscmp(wide, again))
		abort();
	char small[16];
	wide_to_utf8_buffer(wide, small, sizeof(small));
	free(again);
	free(utf8);
	free(wide);

	char *buffer = NULL;
	size_t capacity = 0, used = 0;
	strbuf_append_n(&buffer, &capacity, &used, text, half);
	strbuf_append_format(&buffer, &capacity, &used, "%s|%zu", text, size);
	if (strlen(buffer) != used || used >= capacity)
		abort();
	free(buffer);

	return 0;
}
