/* Stand-in of Windows' code page conversion for the native build, through the C library's
 * iconv: the Windows code page numbers are mapped to iconv's names, code page 0 (the
 * system ANSI code page) is UTF-8 as in the other conversions here, and a code page iconv
 * does not know converts to nothing. Bytes that do not decode become U+FFFD, as Windows
 * does without MB_ERR_INVALID_CHARS. */
#include "nvncommon/codepage_os.h"

#include "nvncommon/str.h"

#include <errno.h>
#include <iconv.h>
#include <string.h>

namespace {

struct iconv_name_row {
	uint32_t codepage;
	const char *name;
};

/* Code pages whose iconv name is not "CP" and the number. */
const iconv_name_row iconv_names[] = {
	{0,     "UTF-8"},
	{37,    "IBM037"},
	{500,   "IBM500"},
	{950,   "BIG5"},
	{1026,  "IBM1026"},
	{1200,  "UTF-16LE"},
	{1201,  "UTF-16BE"},
	{1361,  "JOHAB"},
	{10000, "MACINTOSH"},
	{12000, "UTF-32LE"},
	{12001, "UTF-32BE"},
	{20127, "ASCII"},
	{20866, "KOI8-R"},
	{20932, "EUC-JP"},
	{21866, "KOI8-U"},
	{28591, "ISO-8859-1"},
	{28592, "ISO-8859-2"},
	{28593, "ISO-8859-3"},
	{28594, "ISO-8859-4"},
	{28595, "ISO-8859-5"},
	{28596, "ISO-8859-6"},
	{28597, "ISO-8859-7"},
	{28598, "ISO-8859-8"},
	{28599, "ISO-8859-9"},
	{28603, "ISO-8859-13"},
	{28605, "ISO-8859-15"},
	{38598, "ISO-8859-8"},
	{50220, "ISO-2022-JP"},
	{50225, "ISO-2022-KR"},
	{51932, "EUC-JP"},
	{51936, "EUC-CN"},
	{51949, "EUC-KR"},
	{54936, "GB18030"},
	{65000, "UTF-7"},
	{65001, "UTF-8"},
};

/* The replacement character in the target encoding. */
const char REPLACEMENT_UTF16LE[] = {'\xfd', '\xff'};
const char REPLACEMENT_UTF8[] = {'\xef', '\xbf', '\xbd'};

/* Converts or, with out NULL, counts the output bytes; an input unit that does not decode
 * (skip bytes of it) is replaced. The result is the output length, 0 on any other error. */
size_t convert(const char *from, const char *to, const char *input, size_t size, char *out, size_t capacity,
               const char *replacement, size_t replacement_size, size_t skip)
{
	iconv_t cd = iconv_open(to, from);
	char scratch[256];
	size_t total = 0;

	if (reinterpret_cast<iconv_t>(-1) == cd)
		return 0;

	char *in = const_cast<char *>(input);
	size_t in_left = size;

	/* The targets are stateless, so no shift sequence is due at the end. */
	for (;;) {
		char *o = NULL != out ? out + total : scratch;
		size_t o_left = NULL != out ? capacity - total : sizeof(scratch);
		size_t before = o_left;
		size_t rc = iconv(cd, &in, &in_left, &o, &o_left);

		total += before - o_left;

		if (static_cast<size_t>(-1) != rc)
			break;

		if (E2BIG == errno) {
			/* Counting goes on with the scratch buffer; real output is full. */
			if (NULL != out)
				break;
			continue;
		}

		if (EILSEQ != errno && EINVAL != errno) {
			total = 0;
			break;
		}

		if (NULL != out) {
			if (capacity - total < replacement_size)
				break;
			memcpy(out + total, replacement, replacement_size);
		}

		total += replacement_size;

		size_t n = skip < in_left ? skip : in_left;

		in += n;
		in_left -= n;
	}

	iconv_close(cd);

	return total;
}

const char *iconv_name(uint32_t codepage, char *buffer, size_t size)
{
	for (const iconv_name_row &row : iconv_names) {
		if (row.codepage == codepage)
			return row.name;
	}

	bounded_printf(buffer, size, "CP%" PRIu32, codepage);

	return buffer;
}

}  // namespace

int codepage_to_utf16(uint32_t codepage, const char *input, int size, uint16_t *units, int capacity)
{
	char name[16];
	size_t skip = 1;

	if (0 >= size)
		return 0;

	if (1200 == codepage || 1201 == codepage)
		skip = 2;
	else if (12000 == codepage || 12001 == codepage)
		skip = 4;

	size_t bytes = convert(iconv_name(codepage, name, sizeof(name)), "UTF-16LE", input,
	                       static_cast<size_t>(size), reinterpret_cast<char *>(units),
	                       NULL != units ? sizeof(uint16_t) * static_cast<size_t>(capacity) : 0,
	                       REPLACEMENT_UTF16LE, sizeof(REPLACEMENT_UTF16LE), skip);

	return static_cast<int>(bytes / sizeof(uint16_t));
}

int utf16_to_utf8(const uint16_t *units, int count, char *out, int size)
{
	if (0 >= count)
		return 0;

	/* A lone surrogate is one unit that does not decode. */
	return static_cast<int>(convert("UTF-16LE", "UTF-8", reinterpret_cast<const char *>(units),
	                                sizeof(uint16_t) * static_cast<size_t>(count), out,
	                                NULL != out ? static_cast<size_t>(size) : 0, REPLACEMENT_UTF8,
	                                sizeof(REPLACEMENT_UTF8), 2));
}
