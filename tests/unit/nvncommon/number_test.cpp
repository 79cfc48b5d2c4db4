/* Number tests and parsing, IPv6 and "host:port" texts, byte order. */
#include "nvncommon/str.h"
#include "nvncommon/number.h"
#include "nvncommon/address.h"
#include "nvncommon/byteorder.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Runs the number, address and byte-order helpers over tables of texts with the expected verdict
// and, for the parsers, the expected value. The checks that only judge a text come first, then the
// parsers that also store a result. Rows sit on the edges of the accepted forms: blanks, signs,
// the largest value and the first one beyond it. Most failure messages carry the text, since the
// rows share one assertion.
TEST(is_unsigned_number, digits_between_optional_blanks)
{
	struct {
		const char *text;
		int expected;
	} cases[] = {
		{"0", SUCCEED},  {"123", SUCCEED}, {"  42  ", SUCCEED}, {"\t7\t", SUCCEED}, {"", FAIL},
		{"  ", FAIL},    {"-1", FAIL},     {"+1", FAIL},        {"1 2", FAIL},      {"1.0", FAIL},
		{"12a", FAIL},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.expected, is_unsigned_number(c.text)) << "'" << c.text << "'";
}

// Blanks may surround the number, but a minus must be the very first character, so " 3 " passes
// and " -1" fails. Digits may be missing on one side of the point, not on both. A lone "-" is
// accepted, so success does not promise a digit.
TEST(is_decimal_number, sign_only_first_and_one_point)
{
	struct {
		const char *text;
		int expected;
	} cases[] = {
		{"-1.5", SUCCEED}, {" 3 ", SUCCEED}, {"7.", SUCCEED}, {"-", SUCCEED},   {".5", SUCCEED},
		{"0", SUCCEED},    {"12.25", SUCCEED}, {" -1", FAIL}, {"1.2.3", FAIL},  {".", FAIL},
		{"", FAIL},        {"  ", FAIL},     {"1e3", FAIL},   {"1-", FAIL},     {"--1", FAIL},
		{"1 2", FAIL},     {"+1", FAIL},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.expected, is_decimal_number(c.text)) << "'" << c.text << "'";
}

TEST(is_wide_digits, non_empty_decimal_digits)
{
	EXPECT_EQ(SUCCEED, is_wide_digits(L"0123456789"));
	EXPECT_EQ(FAIL, is_wide_digits(L""));
	EXPECT_EQ(FAIL, is_wide_digits(L"12a"));
	EXPECT_EQ(FAIL, is_wide_digits(L" 1"));
}

// The scan ends after n characters or at the terminator: "12x" gives 12 with n = 2 but fails with
// n = 3, where the 'x' is reached. The two overflow rows differ: 1844674407370955161 * 10 still
// fits and adding the last 6 goes past the limit, while 9999999999999999999 * 10 is already too
// large.
TEST(parse_uint64_n, reads_up_to_n_digits_and_refuses_overflow)
{
	struct {
		const char *text;
		size_t n;
		int expected;
		uint64_t value;
	} cases[] = {
		{"18446744073709551615", 20, SUCCEED, UINT64_C(18446744073709551615)},
		{"18446744073709551616", 20, FAIL, 0},
		{"99999999999999999999", 20, FAIL, 0},
		{"12345", 3, SUCCEED, 123},
		{"12", 10, SUCCEED, 12},
		{"12x", 3, FAIL, 0},
		{"12x", 2, SUCCEED, 12},
		{"007", 3, SUCCEED, 7},
		{"x1", 2, FAIL, 0},
		{"", 1, FAIL, 0},
		{"5", 0, FAIL, 0},
	};

	for (const auto &c : cases) {
		uint64_t value = 0;

		EXPECT_EQ(c.expected, parse_uint64_n(c.text, c.n, &value)) << c.text << " n=" << c.n;
		if (SUCCEED == c.expected) {
			EXPECT_EQ(c.value, value) << c.text;
		}
	}

	EXPECT_EQ(SUCCEED, parse_uint64_n("1", 1, NULL));
}

TEST(parse_ushort, accepts_up_to_65535)
{
	struct {
		const char *text;
		int expected;
		unsigned short value;
	} cases[] = {
		{"65535", SUCCEED, 65535}, {"0", SUCCEED, 0}, {"10050", SUCCEED, 10050}, {"65536", FAIL, 0},
		{"", FAIL, 0},             {"-1", FAIL, 0},   {"80a", FAIL, 0},          {" 80", FAIL, 0},
		{"99999999999999999999999", FAIL, 0},
	};

	for (const auto &c : cases) {
		// A value no row expects, so the check below also proves that a failed parse leaves the
		// output untouched.
		unsigned short value = 1234;

		EXPECT_EQ(c.expected, parse_ushort(c.text, &value)) << c.text;
		EXPECT_EQ(SUCCEED == c.expected ? c.value : 1234, value) << c.text;
	}
}

// A suffix has to be in the caller's list and also have a known factor, so "1x" fails even with
// "x" allowed. Case matters: 'M' is 1024 * 1024 and 'm' is 60. 16777216T is 2^24 * 2^40 = 2^64,
// one past the range, and 16777215T still fits.
TEST(parse_uint64_suffixed, multiplies_by_allowed_suffixes)
{
	struct {
		const char *text, *suffixes;
		int expected;
		uint64_t value;
	} cases[] = {
		{"10", "KMGT", SUCCEED, 10},
		{"2K", "KMGT", SUCCEED, 2048},
		{"3M", "KMGT", SUCCEED, UINT64_C(3) * 1024 * 1024},
		{"1G", "KMGT", SUCCEED, UINT64_C(1) << 30},
		{"4T", "KMGT", SUCCEED, UINT64_C(4) << 40},
		{"30s", "smhdw", SUCCEED, 30},
		{"5m", "smhdw", SUCCEED, 300},
		{"2h", "smhdw", SUCCEED, 7200},
		{"1d", "smhdw", SUCCEED, 86400},
		{"2w", "smhdw", SUCCEED, 1209600},
		{"5m", "KMGT", FAIL, 0},
		{"2K", "", FAIL, 0},
		{"K", "KMGT", FAIL, 0},
		{"", "KMGT", FAIL, 0},
		{"1x", "x", FAIL, 0},
		{"16777216T", "KMGT", FAIL, 0},
		{"16777215T", "KMGT", SUCCEED, UINT64_C(16777215) << 40},
	};

	for (const auto &c : cases) {
		uint64_t value = 0;

		EXPECT_EQ(c.expected, parse_uint64_suffixed(c.text, c.suffixes, &value)) << c.text;
		if (SUCCEED == c.expected) {
			EXPECT_EQ(c.value, value) << c.text;
		}
	}
}

// A group has at most four hexadecimal digits and "::" may occur once. "::" alone and the forms
// with a dotted IPv4 tail are refused.
TEST(is_ip6, textual_forms)
{
	struct {
		const char *text;
		int expected;
	} cases[] = {
		{"::1", SUCCEED},       {"fe80::1", SUCCEED}, {"2001:db8:0:0:0:0:0:1", SUCCEED},
		{"2001:DB8::FFFF", SUCCEED}, {"1::", SUCCEED},
		{"1::2::3", FAIL},      {":::", FAIL},        {"12345::1", FAIL},
		{"1.2.3.4", FAIL},      {"::ffff:1.2.3.4", FAIL}, {"", FAIL},
		{"::", FAIL},           {"1:2", FAIL},        {"1:2:3:4:5:6:7:8:9", FAIL},
		{"::12345", FAIL},      {"host", FAIL},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.expected, is_ip6(c.text)) << c.text;
}

// Without a port the default, 10051, is used. A bare "::1" is taken whole as a host, so an IPv6
// address needs brackets to carry a port, and brackets around anything else fail.
TEST(parse_address_port, splits_hosts_and_ports)
{
	struct {
		const char *text;
		int expected;
		const char *host;
		unsigned short port;
	} cases[] = {
		{"host", SUCCEED, "host", 10051},
		{"host:20051", SUCCEED, "host", 20051},
		{"host:", FAIL, NULL, 0},
		{"[::1]:20051", SUCCEED, "::1", 20051},
		{"[::1]", SUCCEED, "::1", 10051},
		{"::1", SUCCEED, "::1", 10051},
		{"[host]", FAIL, NULL, 0},
		{"[::1", FAIL, NULL, 0},
		{"[::1]x", FAIL, NULL, 0},
		{"[::1]:", FAIL, NULL, 0},
		{"1.2.3.4:99999", FAIL, NULL, 0},
		{"127.0.0.1:1", SUCCEED, "127.0.0.1", 1},
		{":80", SUCCEED, "", 80},
	};

	for (const auto &c : cases) {
		char text[64];
		// Starts as an allocated string, so the parser meets a host that already holds a value;
		// the test frees whatever it holds afterwards.
		char *host = NVN_STRDUP(NULL, "earlier");
		unsigned short port = 0;

		// The parser takes a writable text, which a string literal is not, so it works on a copy.
		bounded_copy(text, c.text, sizeof(text));
		EXPECT_EQ(c.expected, parse_address_port(text, &host, &port, 10051)) << c.text;
		EXPECT_STREQ(c.text, text) << "the text must be restored";
		if (SUCCEED == c.expected) {
			EXPECT_STREQ(c.host, host) << c.text;
			EXPECT_EQ(c.port, port) << c.text;
		}
		free(host);
	}
}

TEST(byte_order, little_endian_in_memory)
{
	uint64_t v = host_to_le64(UINT64_C(0x0102030405060708));
	unsigned char bytes[8];

	// Copying the bytes out shows the order in memory: the lowest byte, 8, comes first and 1 last,
	// whatever the host's own order.
	memcpy(bytes, &v, sizeof(bytes));
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(8 - i, bytes[i]);

	EXPECT_EQ(UINT64_C(0x0102030405060708), le64_to_host(v));
}

}
