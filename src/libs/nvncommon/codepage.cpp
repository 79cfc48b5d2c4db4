/* The code page table, the line-break table and the conversion of text in a code page to
 * UTF-8 through the platform's converter. */
#include "nvncommon/codepage.h"

#include "nvncommon/codepage_os.h"
#include "nvncommon/str.h"
#include "nvncommon/error.h"

#include <limits.h>
#include <string.h>

namespace {

// One table serves lookups by name and by number. The closing {0, NULL} row is left out of the
// searches by the row count in codepage_by_name, so new rows belong above it.
struct codepage_row {
	uint32_t codepage; /* Windows code page identifier; 0 is the system ANSI code page */
	const char *name;  /* upper case; NULL for rows reached only by number */
};

/* The first row whose name or number matches wins, so the order matters: "EUC-JP" is
 * 20932 and "ISO-2022-JP" is 50220. */
const codepage_row codepages[] = {
	{0,     "ANSI"},
	{37,    "IBM037"},
	{437,   "IBM437"},
	{500,   "IBM500"},
	{708,   "ASMO-708"},
	{709,   NULL},
	{710,   NULL},
	{720,   "DOS-720"},
	{737,   "IBM737"},
	{775,   "IBM775"},
	{850,   "IBM850"},
	{852,   "IBM852"},
	{855,   "IBM855"},
	{857,   "IBM857"},
	{858,   "IBM00858"},
	{860,   "IBM860"},
	{861,   "IBM861"},
	{862,   "DOS-862"},
	{863,   "IBM863"},
	{864,   "IBM864"},
	{865,   "IBM865"},
	{866,   "CP866"},
	{869,   "IBM869"},
	{870,   "IBM870"},
	{874,   "WINDOWS-874"},
	{875,   "CP875"},
	{932,   "SHIFT_JIS"},
	{936,   "GB2312"},
	{949,   "KS_C_5601-1987"},
	{950,   "BIG5"},
	{1026,  "IBM1026"},
	{1047,  "IBM01047"},
	{1140,  "IBM01140"},
	{1141,  "IBM01141"},
	{1142,  "IBM01142"},
	{1143,  "IBM01143"},
	{1144,  "IBM01144"},
	{1145,  "IBM01145"},
	{1146,  "IBM01146"},
	{1147,  "IBM01147"},
	{1148,  "IBM01148"},
	{1149,  "IBM01149"},
	{1200,  "UTF-16"},
	{1201,  "UNICODEFFFE"},
	{1250,  "WINDOWS-1250"},
	{1251,  "WINDOWS-1251"},
	{1252,  "WINDOWS-1252"},
	{1253,  "WINDOWS-1253"},
	{1254,  "WINDOWS-1254"},
	{1255,  "WINDOWS-1255"},
	{1256,  "WINDOWS-1256"},
	{1257,  "WINDOWS-1257"},
	{1258,  "WINDOWS-1258"},
	{1361,  "JOHAB"},
	{10000, "MACINTOSH"},
	{10001, "X-MAC-JAPANESE"},
	{10002, "X-MAC-CHINESETRAD"},
	{10003, "X-MAC-KOREAN"},
	{10004, "X-MAC-ARABIC"},
	{10005, "X-MAC-HEBREW"},
	{10006, "X-MAC-GREEK"},
	{10007, "X-MAC-CYRILLIC"},
	{10008, "X-MAC-CHINESESIMP"},
	{10010, "X-MAC-ROMANIAN"},
	{10017, "X-MAC-UKRAINIAN"},
	{10021, "X-MAC-THAI"},
	{10029, "X-MAC-CE"},
	{10079, "X-MAC-ICELANDIC"},
	{10081, "X-MAC-TURKISH"},
	{10082, "X-MAC-CROATIAN"},
	{12000, "UTF-32"},
	{12001, "UTF-32BE"},
	{20000, "X-CHINESE_CNS"},
	{20001, "X-CP20001"},
	{20002, "X_CHINESE-ETEN"},
	{20003, "X-CP20003"},
	{20004, "X-CP20004"},
	{20005, "X-CP20005"},
	{20105, "X-IA5"},
	{20106, "X-IA5-GERMAN"},
	{20107, "X-IA5-SWEDISH"},
	{20108, "X-IA5-NORWEGIAN"},
	{20127, "US-ASCII"},
	{20261, "X-CP20261"},
	{20269, "X-CP20269"},
	{20273, "IBM273"},
	{20277, "IBM277"},
	{20278, "IBM278"},
	{20280, "IBM280"},
	{20284, "IBM284"},
	{20285, "IBM285"},
	{20290, "IBM290"},
	{20297, "IBM297"},
	{20420, "IBM420"},
	{20423, "IBM423"},
	{20424, "IBM424"},
	{20833, "X-EBCDIC-KOREANEXTENDED"},
	{20838, "IBM-THAI"},
	{20866, "KOI8-R"},
	{20871, "IBM871"},
	{20880, "IBM880"},
	{20905, "IBM905"},
	{20924, "IBM00924"},
	{20932, "EUC-JP"},
	{20936, "X-CP20936"},
	{20949, "X-CP20949"},
	{21025, "CP1025"},
	{21027, NULL},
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
	{29001, "X-EUROPA"},
	{38598, "ISO-8859-8-I"},
	{50220, "ISO-2022-JP"},
	{50221, "CSISO2022JP"},
	{50222, "ISO-2022-JP"},
	{50225, "ISO-2022-KR"},
	{50227, "X-CP50227"},
	{50229, NULL},
	{50930, NULL},
	{50931, NULL},
	{50933, NULL},
	{50935, NULL},
	{50936, NULL},
	{50937, NULL},
	{50939, NULL},
	{51932, "EUC-JP"},
	{51936, "EUC-CN"},
	{51949, "EUC-KR"},
	{51950, NULL},
	{52936, "HZ-GB-2312"},
	{54936, "GB18030"},
	{57002, "X-ISCII-DE"},
	{57003, "X-ISCII-BE"},
	{57004, "X-ISCII-TA"},
	{57005, "X-ISCII-TE"},
	{57006, "X-ISCII-AS"},
	{57007, "X-ISCII-OR"},
	{57008, "X-ISCII-KA"},
	{57009, "X-ISCII-MA"},
	{57010, "X-ISCII-GU"},
	{57011, "X-ISCII-PA"},
	{65000, "UTF-7"},
	{65001, "UTF-8"},
	{0,     NULL}
};

// The units of the wider encodings contain zero bytes, so cr and lf have to be compared over
// char_width bytes; strlen would give 1 for "\r\0" and 0 for "\0\r".
struct line_break_row {
	// The first row fills all seven places with six names and the NULL; a further name there needs
	// a larger array, or the search loses its end mark.
	const char *names[7]; /* NULL-terminated */
	const char *cr;
	const char *lf;
	int char_width;
};

const line_break_row line_breaks[] = {
	{{"UNICODE", "UNICODELITTLE", "UTF-16", "UTF-16LE", "UTF16", "UTF16LE", NULL}, "\r\0", "\n\0", 2},
	{{"UNICODEBIG", "UNICODEFFFE", "UTF-16BE", "UTF16BE", NULL}, "\0\r", "\0\n", 2},
	{{"UTF-32", "UTF-32LE", "UTF32", "UTF32LE", NULL}, "\r\0\0\0", "\n\0\0\0", 4},
	{{"UTF-32BE", "UTF32BE", NULL}, "\0\0\0\r", "\0\0\0\n", 4},
};

// Converted texts of up to this many UTF-16 units stay on the stack (2048 bytes); longer ones take
// a heap block.
const size_t LOCAL_UNITS = 1024;

// Copies by length, so zero bytes inside the input survive and the input needs no terminator of
// its own. The caller frees the result.
char *copy_bytes(const char *input, size_t in_size)
{
	char *copy = static_cast<char *>(NVN_MALLOC(NULL, in_size + 1));

	memcpy(copy, input, in_size);
	copy[in_size] = '\0';

	return copy;
}

}  // namespace

// Three passes over the rows: exact name, plain number, then "CP" with a number. "WINDOWS-1252",
// "1252" and "CP1252" all give 1252, while "CP866" is already found as a name. On FAIL *codepage
// is not written.
int codepage_by_name(const char *encoding, uint32_t *codepage)
{
	/* Every row but the terminator. */
	const size_t rows = NVN_ARRAY_SIZE(codepages) - 1;
	// Enough for a 32-bit number: ten digits and the NUL.
	char number[16];
	size_t i;

	if ('\0' == *encoding) {
		*codepage = 0;
		return SUCCEED;
	}

	for (i = 0; i < rows; i++) {
		// Rows without a name must be skipped here, since strcmp takes no null pointer; the two
		// number passes still reach them.
		if (NULL != codepages[i].name && 0 == strcmp(encoding, codepages[i].name))
			goto found;
	}

	for (i = 0; i < rows; i++) {
		// Compared as text, not as a value, so "37" finds row 37 but "037" does not.
		bounded_printf(number, sizeof(number), "%" PRIu32, codepages[i].codepage);

		if (0 == strcmp(encoding, number))
			goto found;
	}

	/* The callers upper-case the name, so "cp" is matched without regard to case. */
	if (0 == compare_nocase_n(encoding, "cp", 2)) {
		for (i = 0; i < rows; i++) {
			bounded_printf(number, sizeof(number), "%" PRIu32, codepages[i].codepage);

			if (0 == strcmp(encoding + 2, number))
				goto found;
		}
	}

	return FAIL;
found:
	*codepage = codepages[i].codepage;

	return SUCCEED;
}

// Goes through UTF-16 in two steps, each asking the converter for the size before converting. The
// byte 0xE9 in code page 1252 becomes one unit, then two UTF-8 bytes, in a block of three with the
// NUL. The caller frees the result.
char *convert_to_utf8(const char *input, size_t in_size, const char *encoding)
{
	uint32_t codepage;
	uint16_t local[LOCAL_UNITS];
	uint16_t *allocated = NULL;
	const uint16_t *units;
	int count, utf8_size;
	char *utf8;

	// The empty name is tested first because codepage_by_name would accept it as code page 0 and
	// the text would be converted instead of copied.
	if ('\0' == *encoding || SUCCEED != codepage_by_name(encoding, &codepage))
		return copy_bytes(input, in_size);

	nvn_message(LOGLEVEL_DEBUG, "convert_to_utf8() in_size:%d encoding:'%s' codepage:%" PRIu32,
	        static_cast<int>(in_size), encoding, codepage);

	/* Past INT_MAX the platform's converter takes no input: no text, as for rejected input. */
	if (INT_MAX / 2 < in_size) {
		// With a count of zero both later conversions are skipped, so the unset local units are
		// never read.
		count = 0;
		units = local;
	} else if (1200 == codepage) {
		/* Already UTF-16LE: used in place when aligned; an odd last byte is ignored. */
		count = static_cast<int>(in_size / 2);

		if (0 == reinterpret_cast<uintptr_t>(input) % alignof(uint16_t)) {
			units = reinterpret_cast<const uint16_t *>(input);
		} else {
			// A byte-wise copy gives the units the alignment that reading them as uint16_t
			// requires.
			allocated = static_cast<uint16_t *>(NVN_MALLOC(NULL, sizeof(uint16_t) * (count + 1)));
			memcpy(allocated, input, sizeof(uint16_t) * count);
			units = allocated;
		}
	} else {
		// The cast loses nothing: the first branch has already taken sizes above INT_MAX / 2.
		int size = static_cast<int>(in_size);
		uint16_t *buffer = local;

		// This call only measures. Zero, for an unsupported code page or rejected input, skips the
		// second call and ends in an empty text.
		count = codepage_to_utf16(codepage, input, size, NULL, 0);

		// Exactly 1024 units still fit the local array, as no terminator is stored; the count is
		// passed along instead.
		if (static_cast<int>(LOCAL_UNITS) < count)
			buffer = allocated = static_cast<uint16_t *>(NVN_MALLOC(NULL, sizeof(uint16_t) * count));

		if (0 < count)
			count = codepage_to_utf16(codepage, input, size, buffer, count);

		units = buffer;
	}

	utf8_size = 0 < count ? utf16_to_utf8(units, count, NULL, 0) : 0;
	utf8 = static_cast<char *>(NVN_MALLOC(NULL, static_cast<size_t>(utf8_size) + 1));

	if (0 < utf8_size)
		utf8_size = utf16_to_utf8(units, count, utf8, utf8_size);

	// The size is tested again because the second conversion may fail too; the result is then ""
	// and not unset memory.
	utf8[0 < utf8_size ? utf8_size : 0] = '\0';

	nvn_message(LOGLEVEL_DEBUG, "convert_to_utf8() utf8_size:%d utf8_string:'%s'", utf8_size, utf8);

	// Still null when the units lie in the local array or in the input itself, and free ignores
	// null.
	free(allocated);

	return utf8;
}

// Names are compared exactly, so the encoding has to be upper case. "UTF-16" gives two-byte units;
// an unlisted name, such as "UTF-8" or the empty one, gets the one-byte pair at the end. The
// results point to static text and must not be freed.
void encoding_line_breaks(const char *encoding, const char **cr, const char **lf, int *char_width)
{
	for (const line_break_row &row : line_breaks) {
		for (const char *const *name = row.names; NULL != *name; name++) {
			if (0 == strcmp(encoding, *name)) {
				*cr = row.cr;
				*lf = row.lf;
				*char_width = row.char_width;
				return;
			}
		}
	}

	*cr = "\r";
	*lf = "\n";
	*char_width = 1;
}
