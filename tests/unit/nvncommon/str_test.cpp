/* Growable texts, printing, trimming, case-insensitive search, lists and checked
 * allocation. */
#include "nvncommon/str.h"

#include <gtest/gtest.h>

#include <string.h>
#include <wchar.h>

#include <string>

namespace {

// Checks the text helpers and the checked allocators by exact results: contents, reported lengths,
// capacities, return codes and exit status. The growable-text cases share one small owner, whose
// three fields go by address to the append calls and whose destructor frees whatever buffer those
// calls leave in it. Many other cases run a local table of inputs through one function and print
// the input when a row fails. Allocated results are released with free, so the ownership each
// helper expects can be read from the cleanup. The death cases run in child processes, because a
// failed allocation ends the program.
struct strbuf {
	char *buffer = NULL;
	size_t capacity = 0;
	size_t length = 0;

	~strbuf() { free(buffer); }
};

TEST(strbuf_append, null_buffer_gets_capacity_n_plus_one)
{
	strbuf b;

	// Only four of the six characters are taken, so the first block holds 4 + 1 = 5 bytes, with no
	// spare room.
	strbuf_append_n(&b.buffer, &b.capacity, &b.length, "abcdef", 4);
	EXPECT_STREQ("abcd", b.buffer);
	EXPECT_EQ(5u, b.capacity);
	EXPECT_EQ(4u, b.length);
}

TEST(strbuf_append, doubles_capacity_until_the_addition_fits)
{
	strbuf b;

	// The buffer must come from the heap: the append may move it and the destructor frees it.
	b.buffer = static_cast<char *>(NVN_MALLOC(NULL, 8));
	b.capacity = 8;
	b.length = 5;
	memcpy(b.buffer, "hello", 6);

	// Needs 5 + 10 + 1 = 16 bytes. Doubling 8 once gives exactly 16, so a capacity of 32 here
	// would mean the terminator was counted twice.
	strbuf_append(&b.buffer, &b.capacity, &b.length, "0123456789");
	EXPECT_STREQ("hello0123456789", b.buffer);
	EXPECT_EQ(16u, b.capacity);
	EXPECT_EQ(15u, b.length);
}

TEST(strbuf_append, stops_at_zero_byte_and_ignores_zero_character)
{
	strbuf b;
	const char source[] = {'a', 'b', '\0', 'c', 'd'};

	// The given size is an upper bound: copying ends at the zero after "ab", and "cd" is not
	// reached. The zero character appended next adds nothing, so 'x' lands at index 2 and the
	// length is 3.
	strbuf_append_n(&b.buffer, &b.capacity, &b.length, source, sizeof(source));
	strbuf_append_char(&b.buffer, &b.capacity, &b.length, '\0');
	strbuf_append_char(&b.buffer, &b.capacity, &b.length, 'x');
	EXPECT_STREQ("abx", b.buffer);
	EXPECT_EQ(3u, b.length);
	EXPECT_LT(b.length, b.capacity);
}

TEST(strbuf_append, many_appends_keep_every_byte)
{
	strbuf b;
	std::string expected;

	for (int i = 0; i < 1000; i++) {
		strbuf_append_char(&b.buffer, &b.capacity, &b.length, static_cast<char>('a' + i % 26));
		expected += static_cast<char>('a' + i % 26);
	}

	EXPECT_EQ(expected, b.buffer);
	EXPECT_EQ(expected.size(), b.length);
}

TEST(strbuf_append_format, grows_when_the_output_does_not_fit)
{
	strbuf b;
	std::string long_text(3000, 'z');

	strbuf_append(&b.buffer, &b.capacity, &b.length, "start:");
	// The output is 3 + 3000 + 2 = 3005 characters, far beyond what "start:" made room for, so the
	// text has to grow and the whole output still has to arrive.
	strbuf_append_format(&b.buffer, &b.capacity, &b.length, "%d/%s/%c", 42, long_text.c_str(), '!');
	EXPECT_EQ("start:42/" + long_text + "/!", b.buffer);
	EXPECT_EQ(strlen(b.buffer), b.length);
	EXPECT_LT(b.length, b.capacity);

	/* Output that exactly fills the free space less the terminator must not be lost. */
	strbuf exact;
	strbuf_append(&exact.buffer, &exact.capacity, &exact.length, "ab");
	strbuf_append_format(&exact.buffer, &exact.capacity, &exact.length, "%s", "cd");
	EXPECT_STREQ("abcd", exact.buffer);
}

TEST(bounded_printf, truncates_and_reports_stored_characters)
{
	char buffer[8];

	EXPECT_EQ(5u, bounded_printf(buffer, sizeof(buffer), "%s", "hello"));
	EXPECT_STREQ("hello", buffer);
	// The full output "hello-12345" has 11 characters, but the result is the 7 that were stored,
	// unlike snprintf, which returns the untruncated length.
	EXPECT_EQ(7u, bounded_printf(buffer, sizeof(buffer), "%s-%d", "hello", 12345));
	EXPECT_STREQ("hello-1", buffer);
	// One byte has room for the terminator alone; a size of zero has not even that and also
	// reports 0.
	EXPECT_EQ(0u, bounded_printf(buffer, 1, "abc"));
	EXPECT_STREQ("", buffer);
	EXPECT_EQ(0u, bounded_printf(buffer, 0, "abc"));
}

TEST(bounded_printf, prints_64_bit_values)
{
	char buffer[32];

	bounded_printf(buffer, sizeof(buffer), "%" PRIu64, UINT64_C(18446744073709551615));
	EXPECT_STREQ("18446744073709551615", buffer);
}

TEST(bounded_wprintf_fit, fits_or_fails_terminated)
{
	// A row with a null text checks only the return code and the termination, leaving the contents
	// after a refusal open.
	struct {
		size_t size;
		int ret;
		const wchar_t *text; /* what the buffer holds after the call */
	} cases[] = {
		{16, SUCCEED, L"key\\source-7"},
		{13, SUCCEED, L"key\\source-7"}, /* 12 units and the zero: just fits */
		{12, FAIL, NULL},                  /* one unit short: refused, still terminated */
		{1, FAIL, L""},
	};

	for (const auto &c : cases) {
		wchar_t buffer[16];

		// Filling all 16 units with a non-zero character means that any terminator found later was
		// written by the call.
		wmemset(buffer, L'#', 16);
		EXPECT_EQ(c.ret, bounded_wprintf_fit(buffer, c.size, L"key\\%ls-%d", L"source", 7)) << c.size;
		EXPECT_LT(wcsnlen(buffer, 16), c.size) << "not terminated within its size: " << c.size;
		if (NULL != c.text) {
			EXPECT_EQ(std::wstring(c.text), std::wstring(buffer)) << c.size;
		}
	}

	EXPECT_EQ(FAIL, bounded_wprintf_fit(NULL, 0, L"x"));
}

TEST(alloc_printf, sizes_long_output_and_may_use_old_as_argument)
{
	std::string long_text(5000, 'q');
	char *text = alloc_printf(NULL, "<%s>", long_text.c_str());

	EXPECT_EQ("<" + long_text + ">", text);

	// The old text is both the block to release and an argument, so the new text must be complete
	// before the old one is freed.
	text = alloc_printf(text, "%s|%d", text, 7);
	EXPECT_EQ("<" + long_text + ">|7", text);
	free(text);
}

TEST(concat_alloc, joins_and_handles_null_sides)
{
	// The first argument is handed over: the result replaces it, and the caller frees only the
	// result.
	char *text = concat_alloc(NVN_STRDUP(NULL, "abc"), "def");
	EXPECT_STREQ("abcdef", text);

	// With nothing to add the same block comes back, so text and same are one allocation, freed
	// once at the end through same.
	char *same = concat_alloc(text, NULL);
	EXPECT_EQ(text, same);

	char *copy = concat_alloc(NULL, "xyz");
	EXPECT_STREQ("xyz", copy);
	EXPECT_EQ(NULL, concat_alloc(NULL, NULL));

	copy = append_printf_alloc(copy, "-%d-%s", 5, "end");
	EXPECT_STREQ("xyz-5-end", copy);
	free(copy);
	free(same);
}

TEST(text_head, copies_the_part_before_a_separator)
{
	const char *line = "key[*],echo 1";
	// 6 is the index of the comma, so the length excludes the separator itself.
	char *head = text_head(line, 6);
	// A length of zero still gives an allocated empty text, which must be freed like the other.
	char *empty = text_head(line, 0);

	EXPECT_STREQ("key[*]", head);
	EXPECT_STREQ("", empty);
	free(head);
	free(empty);
}

TEST(bounded_copy, copies_within_size_and_returns_source_length)
{
	char buffer[4] = "zzz";

	// The result is the length of the source, not of the copy: 6 against a size of 4 tells the
	// caller that the text was cut.
	EXPECT_EQ(6u, bounded_copy(buffer, "abcdef", sizeof(buffer)));
	EXPECT_STREQ("abc", buffer);
	EXPECT_EQ(2u, bounded_copy(buffer, "xy", sizeof(buffer)));
	EXPECT_STREQ("xy", buffer);
	// With size 0 not even a terminator is written, so the earlier "xy" survives.
	EXPECT_EQ(3u, bounded_copy(buffer, "123", 0));
	EXPECT_STREQ("xy", buffer);
}

TEST(bounded_append, appends_within_size_and_returns_full_length)
{
	char buffer[8] = "abc";

	EXPECT_EQ(6u, bounded_append(buffer, "def", sizeof(buffer)));
	EXPECT_STREQ("abcdef", buffer);
	// The full length would be 6 + 4 = 10; with 8 bytes only "g" fits before the terminator.
	EXPECT_EQ(10u, bounded_append(buffer, "ghij", sizeof(buffer)));
	EXPECT_STREQ("abcdefg", buffer);

	/* No terminator within size: nothing is written. */
	char full[4] = {'w', 'x', 'y', 'z'};
	// The size stands in for the missing text length, giving 4 + 2 = 6.
	EXPECT_EQ(6u, bounded_append(full, "12", sizeof(full)));
	EXPECT_EQ(0, memcmp(full, "wxyz", 4));
}

TEST(trim, right_and_left_remove_characters_of_the_set)
{
	// The removed count belongs to the right trim only; the left trim is judged by its text.
	struct {
		const char *text, *set, *right, *left;
		int removed;
	} cases[] = {
		{"abc\r\n", "\r\n", "abc", "abc\r\n", 2},
		{"\"+12", " \"+", "\"+12", "12", 0},
		{"  both  ", " ", "  both", "both  ", 2},
		{"xxxx", "x", "", "", 4},
		{"", " ", "", "", 0},
		{"keep", "", "keep", "keep", 0},
	};

	for (const auto &c : cases) {
		char right[32], left[32];

		// Trimming works in place, so each direction gets its own writable copy of the literal.
		bounded_copy(right, c.text, sizeof(right));
		bounded_copy(left, c.text, sizeof(left));
		EXPECT_EQ(c.removed, trim_right(right, c.set)) << c.text;
		EXPECT_STREQ(c.right, right) << c.text;
		trim_left(left, c.set);
		EXPECT_STREQ(c.left, left) << c.text;
	}

	EXPECT_EQ(0, trim_right(NULL, " "));
}

TEST(strip_trailing_zeros, only_after_a_point)
{
	// Zeros go first, then at most one point: "10.000" loses both, "1.." keeps a point, and "100"
	// has no point and keeps its zeros.
	struct {
		const char *text, *expected;
	} cases[] = {
		{"10.500", "10.5"}, {"10.000", "10"}, {"100", "100"}, {"0.0", "0"}, {"1..", "1."}, {".", ""},
	};

	for (const auto &c : cases) {
		char buffer[16];

		bounded_copy(buffer, c.text, sizeof(buffer));
		strip_trailing_zeros(buffer);
		EXPECT_STREQ(c.expected, buffer) << c.text;
	}
}

TEST(case_folding, is_ascii_only)
{
	char text[] = "abc-XYZ-\xc3\xa4";

	to_upper_in_place(text);
	EXPECT_STREQ("ABC-XYZ-\xc3\xa4", text);

	// Six characters cover "hello " with its space, so the differing words after it are not
	// compared.
	EXPECT_EQ(0, compare_nocase_n("HeLLo there", "hello World", 6));
	EXPECT_LT(compare_nocase_n("abc", "ABD", 3), 0);
	EXPECT_GT(compare_nocase_n("abd", "ABC", 3), 0);
	// Both texts end after three characters, so the comparison must stop at the terminator rather
	// than run on to the limit of 10.
	EXPECT_EQ(0, compare_nocase_n("abc", "ABC", 10));
	EXPECT_NE(0, compare_nocase_n("ab", "ABC", 10));
}

TEST(find_nocase, finds_first_match_ignoring_case)
{
	const char *hello = "Hello World";

	EXPECT_EQ(hello + 6, find_nocase(hello, "WORLD"));
	EXPECT_EQ(hello + 2, find_nocase(hello, "L"));
	EXPECT_EQ(hello, find_nocase(hello, ""));
	EXPECT_EQ(hello, find_nocase(hello, NULL));
	EXPECT_EQ(NULL, find_nocase("", "a"));
	EXPECT_EQ(NULL, find_nocase(NULL, "a"));
	EXPECT_EQ(NULL, find_nocase("abc", "abcd"));
	EXPECT_EQ(NULL, find_nocase(hello, "worlds"));
}

TEST(list_contains, compares_whole_elements_exactly)
{
	// A value containing the separator matches no element, while an empty value matches an empty
	// element. An empty list counts as one empty element.
	struct {
		const char *list, *value;
		int expected;
	} cases[] = {
		{"a,bb,ccc", "a", SUCCEED},   {"a,bb,ccc", "bb", SUCCEED}, {"a,bb,ccc", "ccc", SUCCEED},
		{"a,bb,ccc", "b", FAIL},      {"a,bb,ccc", "cc", FAIL},    {"a,bb,ccc", "BB", FAIL},
		{"a,bb,ccc", "a,bb", FAIL},   {"a,,b", "", SUCCEED},       {"abc", "abc", SUCCEED},
		{"", "", SUCCEED},            {"", "x", FAIL},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.expected, list_contains(c.list, c.value, ',')) << c.list << " / " << c.value;

	EXPECT_EQ(SUCCEED, list_contains("x;y", "y", ';'));
}

TEST(text_list, appends_copies_before_the_null_end)
{
	char **list;
	char name[] = "first";

	text_list_init(&list);
	ASSERT_NE(nullptr, list);
	EXPECT_EQ(NULL, list[0]);

	text_list_append(&list, name);
	// Changing the source after the append shows that the list holds its own copy.
	name[0] = 'F';
	text_list_append(&list, "second");
	EXPECT_STREQ("first", list[0]);
	EXPECT_STREQ("second", list[1]);
	EXPECT_EQ(NULL, list[2]);

	text_list_free(&list);
	EXPECT_EQ(nullptr, list);
}

TEST(replace_span, grows_shrinks_and_reports_the_last_index)
{
	// Both indexes are inclusive, and last is updated to the end of the replacement: for
	// "abc%1def" that is 3 + 6 - 1 = 8. An empty replacement leaves it just before first, as in 2
	// - 1 = 1.
	struct {
		const char *text;
		size_t first, last;
		const char *replacement, *expected;
		size_t new_last;
	} cases[] = {
		{"abc%1def", 3, 4, "LONGER", "abcLONGERdef", 8},
		{"abc%%12def", 3, 6, "x", "abcxdef", 3},
		{"%1", 0, 1, "value", "value", 4},
		{"ab%1", 2, 3, "", "ab", 1},
	};

	for (const auto &c : cases) {
		// The text must be a heap block, since replace_span receives its address and may put
		// another block there.
		char *text = NVN_STRDUP(NULL, c.text);
		size_t last = c.last;

		replace_span(&text, c.first, &last, c.replacement);
		EXPECT_STREQ(c.expected, text) << c.text;
		EXPECT_EQ(c.new_last, last) << c.text;
		free(text);
	}
}

TEST(hex, digits_both_ways)
{
	const char *digits = "0123456789abcdef";

	for (int v = 0; v < 16; v++) {
		EXPECT_EQ(digits[v], hex_digit_char(v));
		EXPECT_EQ(v, hex_char_value(digits[v]));
	}

	// Capital digits are accepted when reading, although writing produces lower case.
	EXPECT_EQ(10, hex_char_value('A'));
	EXPECT_EQ(15, hex_char_value('F'));
	EXPECT_EQ(-1, hex_char_value('g'));
	EXPECT_EQ(-1, hex_char_value(' '));
}

TEST(escape_control_chars, keeps_text_on_one_line_and_cuts_between_escapes)
{
	// An escape is stored whole or not at all. "ab\\n" takes 4 characters and a terminator, so
	// size 5 holds it and size 4 stops at "ab". Backslashes and bytes above 0x7f pass unchanged,
	// so the result cannot always be turned back into the input.
	const struct {
		const char *text;
		size_t size;
		const char *expected;
	} cases[] = {
		{"agent.ping", 64, "agent.ping"},
		{"a\n12:00 forged line", 64, "a\\n12:00 forged line"},
		{"\r\n\t\x01\x1b[0m\x7f", 64, "\\r\\n\\t\\x01\\x1b[0m\\x7f"},
		{"c:\\win.ini \xc3\xa9", 64, "c:\\win.ini \xc3\xa9"},
		{"ab\ncd", 5, "ab\\n"},
		{"ab\ncd", 4, "ab"},
		{"\x01", 4, ""},
		{"abc", 1, ""},
	};

	for (const auto &c : cases) {
		char out[64];

		SCOPED_TRACE(c.text);
		EXPECT_EQ(strlen(c.expected), escape_control_chars(out, c.size, c.text));
		EXPECT_STREQ(c.expected, out);
	}
}

TEST(utf8, encodes_every_length_and_replaces_what_is_no_character)
{
	struct {
		unsigned long code_point;
		const char *expected;
	} cases[] = {
		{0x41, "A"},
		{0x7FF, "\xDF\xBF"},
		{0x416, "\xD0\x96"},                /* Cyrillic Zhe */
		{0x65E5, "\xE6\x97\xA5"},           /* CJK "sun" */
		{0x1F600, "\xF0\x9F\x98\x80"},
		{0xD800, "\xEF\xBF\xBD"},           /* a surrogate alone is no character */
		{0x110000, "\xEF\xBF\xBD"},
	};

	for (const auto &c : cases) {
		char out[4];
		size_t n = utf8_encode(c.code_point, out);

		// The encoder's four bytes leave no room for a terminator, so the text is built from the
		// returned count.
		EXPECT_EQ(std::string(c.expected), std::string(out, n)) << std::hex << c.code_point;
	}
}

TEST(utf8, complete_length_never_keeps_part_of_a_sequence)
{
	// Cutting the four-byte character after three bytes drops all three: n = 4 goes back to 1,
	// keeping just "x".
	struct {
		const char *text;
		size_t n;
		size_t expected;
	} cases[] = {
		{"abc", 2, 2},
		{"a\xD0\x96", 2, 1},                /* the two-byte sequence is cut after its lead */
		{"a\xD0\x96", 3, 3},
		{"\xE6\x97\xA5", 2, 0},
		{"x\xF0\x9F\x98\x80", 4, 1},
		{"x\xF0\x9F\x98\x80", 5, 5},
		{"\x80\x80", 2, 2},                 /* not UTF-8: nothing to keep whole */
		{"", 0, 0},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.expected, utf8_complete_length(c.text, c.n)) << c.text << " " << c.n;
}

TEST(checked_allocation, zero_sizes_give_usable_blocks)
{
	char *p = static_cast<char *>(NVN_MALLOC(NULL, 0));
	// Writing one byte is valid only if a request for zero bytes still yields a block of at least
	// one.
	p[0] = 'x';
	free(p);

	char *z = static_cast<char *>(NVN_CALLOC(NULL, 0, 0));
	EXPECT_EQ(0, z[0]);
	free(z);

	int *numbers = static_cast<int *>(NVN_CALLOC(NULL, 16, sizeof(int)));
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(0, numbers[i]);
	// Shrinking to zero also returns a block the caller owns, so the free that follows is needed.
	numbers = static_cast<int *>(NVN_REALLOC(numbers, 0));
	free(numbers);
}

TEST(checked_allocation, strdup_may_copy_the_text_it_releases)
{
	char *text = NVN_STRDUP(NULL, "some text");

	text = NVN_STRDUP(text, text);
	EXPECT_STREQ("some text", text);
	// The source lies inside the block being released, so the copy must be made before the free.
	text = NVN_STRDUP(text, text + 5);
	EXPECT_STREQ("text", text);
	free(text);
}

#if defined(_WIN32)
// POSIX keeps the low eight bits of an exit status, so -1 arrives there as 255, while Windows
// reports it whole.
const int FATAL_STATUS = -1;
#else
const int FATAL_STATUS = 255;
#endif

TEST(checked_allocation_death, exhausted_memory_ends_the_program)
{
	/* The child is started afresh, so the sanitizer reads this and lets malloc fail. */
	GTEST_FLAG_SET(death_test_style, "threadsafe");
#if !defined(_WIN32)
	std::string options = "allocator_may_return_null=1";
	// Options already set are kept and the new one is added after them. This has to happen before
	// the first EXPECT_EXIT, because the child inherits the environment.
	if (const char *old = getenv("ASAN_OPTIONS"))
		options = std::string(old) + ":" + options;
	setenv("ASAN_OPTIONS", options.c_str(), 1);
#endif

	/* Far more than any address space: every attempt fails. */
	size_t huge = SIZE_MAX / 4;
	std::string asked = " bytes\\.", location = "\\[file:.*str_test\\.cpp,line:.+\\] ";

	EXPECT_EXIT(NVN_MALLOC(NULL, huge), testing::ExitedWithCode(FATAL_STATUS),
			"ERROR: " + location + "nvn_malloc: out of memory\\. Requested " + std::to_string(huge) + asked);
	// Twice a quarter of SIZE_MAX still fits in size_t, so the product in the message does not
	// wrap.
	EXPECT_EXIT(NVN_CALLOC(NULL, huge, 2), testing::ExitedWithCode(FATAL_STATUS),
			location + "nvn_calloc: out of memory\\. Requested " + std::to_string(huge * 2) + asked);
	EXPECT_EXIT(NVN_REALLOC(NULL, huge), testing::ExitedWithCode(FATAL_STATUS),
			location + "nvn_realloc: out of memory\\. Requested " + std::to_string(huge) + asked);
}

TEST(checked_allocation_death, allocating_over_a_live_block_is_reported)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// Serves only as a non-null old pointer; it is on the stack and must not be freed.
	char old[1];

	// Status 3 is reached only if the allocator returns after printing its message, which shows
	// that this report, unlike exhausted memory, does not end the program.
	EXPECT_EXIT(free(NVN_MALLOC(old, 4)); exit(3), testing::ExitedWithCode(3),
			"ERROR: \\[file:.*str_test\\.cpp,line:.+\\] nvn_malloc: allocating already allocated memory\\. "
			"Please report this to Norvane developers\\.");
	EXPECT_EXIT(free(NVN_CALLOC(old, 1, 4)); exit(3), testing::ExitedWithCode(3),
			"nvn_calloc: allocating already allocated memory\\. Please report this to Norvane developers\\.");
}

}
