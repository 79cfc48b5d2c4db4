/* System identity and time rules: the local time text and its offset, system.localtime's
 * parameters, the version record cache and the system.uname text. */

#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/system.h"
#include "nvncommon/str.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

/* A null zone removes TZ, so the system's own zone applies again. */
void set_time_zone(const char *tz)
{
#ifdef _WIN32
	// On Windows an empty value makes _putenv_s remove the variable, so no separate call is needed
	// for a null zone.
	_putenv_s("TZ", NULL != tz ? tz : "");
#else
	// The final 1 makes setenv replace a TZ that is already set; with 0 the old zone would stay in
	// force.
	if (NULL != tz)
		setenv("TZ", tz, 1);
	else
		unsetenv("TZ");
#endif
}

// Offsets are seconds east of UTC. The sign has to be taken from the whole offset, not from the
// hours: -1800 seconds has zero hours and must still read "-00:30". Likewise -12600 seconds is
// "-03:30", with no second sign on the minutes.
TEST(LocalTime, OffsetTexts)
{
	struct offset_case {
		long offset;
		const char *suffix;
	};
	const offset_case cases[] = {
		{0, "+00:00"},
		{5 * 3600, "+05:00"},
		{5 * 3600 + 45 * 60, "+05:45"},
		{-3 * 3600 - 30 * 60, "-03:30"},
		{-30 * 60, "-00:30"},
		{-12 * 3600, "-12:00"},
		{14 * 3600, "+14:00"},
	};
	struct tm tm;

	memset(&tm, 0, sizeof(tm));
	// tm_year counts from 1900 and tm_mon from 0, so 126, 0 and 2 print as 2026-01-02.
	tm.tm_year = 2026 - 1900;
	tm.tm_mon = 0;
	tm.tm_mday = 2;
	tm.tm_hour = 3;
	tm.tm_min = 4;
	tm.tm_sec = 5;

	for (const offset_case &c : cases) {
		// The full text takes 30 characters, 24 up to the second comma and 6 for the offset, so
		// with its terminator it fits in 32 bytes.
		char text[32];

		// The 7 is milliseconds and is padded to three digits, ".007"; without the padding it
		// would read as seven tenths.
		format_local_time(&tm, 7, c.offset, text, sizeof(text));
		EXPECT_EQ(std::string("2026-01-02,03:04:05.007,") + c.suffix, text);
	}
}

// The local flag tells which form to expect on success: the formatted text when true, UTC seconds
// as an unsigned number when false. It means nothing for a refused row.
struct localtime_case {
	const char *params;
	int expected;
	bool local;
};

TEST(SystemLocaltime, Parameters)
{
	const localtime_case cases[] = {
		{"", ITEM_OK, false},
		{"utc", ITEM_OK, false},
		{"local", ITEM_OK, true},
		{"local,x", ITEM_OK, true},
		{"utc,a,b", ITEM_OK, false},
		{"a,b,c,d", ITEM_FAIL, false},
		{"UTC", ITEM_FAIL, false},
		{"Local", ITEM_FAIL, false},
		{"gmt", ITEM_FAIL, false},
		/* The type is read into 16 bytes: a longer text is refused, not cut. */
		{"localxxxxxxxxxxxx", ITEM_FAIL, false},
		{"\"local", ITEM_FAIL, false},
	};
	const std::regex local_text("\\d{4}-\\d\\d-\\d\\d,\\d\\d:\\d\\d:\\d\\d\\.\\d{3},[+-]\\d\\d:\\d\\d");

	for (const localtime_case &c : cases) {
		SCOPED_TRACE(c.params);

		item_result result;

		result_init(&result);
		time_t before = time(NULL);
		ASSERT_EQ(c.expected, system_localtime("system.localtime", c.params, 0, &result));
		time_t after = time(NULL);

		if (ITEM_OK == c.expected && c.local) {
			ASSERT_EQ(RESULT_STRING, result.type);
			EXPECT_TRUE(std::regex_match(result.str, local_text)) << result.str;
		}
		else if (ITEM_OK == c.expected) {
			ASSERT_EQ(RESULT_UINT64, result.type);
			/* time() may read a coarse clock that lags the item's by a tick, across a
			 * second's edge. */
			EXPECT_LE((uint64_t)before, result.uint64);
			EXPECT_GE((uint64_t)after + 1, result.uint64);
		}

		result_free(&result);
	}
}

/* The offset comes from the C runtime's zone: east of UTC is "+", west "-". */
TEST(SystemLocaltime, ZoneOffsets)
{
	// The TZ notation counts the other way round from the printed offset: "XYZ-5" is a zone five
	// hours east of UTC and prints "+05:00".
	struct zone_case {
		const char *tz;
		const char *suffix;
	};
	const zone_case cases[] = {
		{"XYZ-5", ",+05:00"},
		{"XYZ+3:30", ",-03:30"},
		{"UTC0", ",+00:00"},
	};
	const char *saved = getenv("TZ");
	// Copied before the loop, because changing the environment may invalidate the pointer getenv
	// returned. The saved pointer is used afterwards only to tell an unset variable from an empty
	// one.
	std::string old = NULL != saved ? saved : "";

	for (const zone_case &c : cases) {
		SCOPED_TRACE(c.tz);
		set_time_zone(c.tz);

		item_result result;

		result_init(&result);
		ASSERT_EQ(ITEM_OK, system_localtime("system.localtime", "local", 0, &result));
		std::string text = result.str;
		// The last 7 characters are the comma, the sign and hh:mm.
		EXPECT_EQ(c.suffix, text.substr(text.size() - 7));
		result_free(&result);
	}

	// The environment belongs to the whole process, so later tests would otherwise run in the last
	// zone of the table.
	set_time_zone(NULL != saved ? old.c_str() : NULL);
}

// A missing minor part counts as 0, and an empty text gives 0.0.
TEST(OsVersion, CurrentVersionText)
{
	struct version_case {
		const char *text;
		uint32_t major, minor;
	};
	const version_case cases[] = {
		{"6.3", 6, 3},
		{"6.1", 6, 1},
		{"10.0", 10, 0},
		{"6", 6, 0},
		{"", 0, 0},
	};

	for (const version_case &c : cases) {
		// Starts at 99 so that an output the parser leaves unwritten shows up, also for the texts
		// that lack a part.
		uint32_t major = 99, minor = 99;

		parse_current_version(c.text, &major, &minor);
		EXPECT_EQ(c.major, major) << c.text;
		EXPECT_EQ(c.minor, minor) << c.text;
	}
}

/* A read that fails after filling part of the record leaves nothing to reuse. */
int partial_then_fail(os_version *v)
{
	v->major = 6;
	v->minor = 3;
	return FAIL;
}

int complete_read(os_version *v)
{
	v->major = 6;
	v->minor = 3;
	v->build = 9600;
	v->platform_id = OS_PLATFORM_NT;
	v->product_type = OS_PRODUCT_WORKSTATION;
	return SUCCEED;
}

// Stands in for the reader once a record is kept. Any call to it is an error, which it reports
// itself, because the caller sees only a return code.
int must_not_read(os_version *v)
{
	ADD_FAILURE() << "the kept record was read again";
	return FAIL;
}

// A zeroed cache counts as empty. The partial read is tried twice since a wrongly kept record
// would show only on the second call, as a success.
TEST(OsVersion, KeepsOnlyCompleteRecords)
{
	os_version_cache cache;
	os_version v;

	memset(&cache, 0, sizeof(cache));
	EXPECT_EQ(FAIL, cached_os_version(&cache, partial_then_fail, &v));
	EXPECT_EQ(FAIL, cached_os_version(&cache, partial_then_fail, &v));
	ASSERT_EQ(SUCCEED, cached_os_version(&cache, complete_read, &v));
	EXPECT_EQ(9600u, v.build);

	// Clears the caller's copy, so 9600 and 3 can come only from the cache.
	memset(&v, 0, sizeof(v));
	ASSERT_EQ(SUCCEED, cached_os_version(&cache, must_not_read, &v));
	EXPECT_EQ(9600u, v.build);
	EXPECT_EQ(3u, v.minor);
}

struct uname_case {
	const char *name;
	os_version version;
	os_edition_facts facts;
	const char *expected;
};

// Zeroes the record first, so any field without an argument is 0. The service pack goes into a
// fixed array, hence the copy bounded by its size. The platform is NT unless a row says otherwise.
os_version make_version(uint32_t major, uint32_t minor, uint32_t build, const char *sp, uint32_t suite,
		uint32_t product_type, uint32_t platform = OS_PLATFORM_NT)
{
	os_version v;

	memset(&v, 0, sizeof(v));
	v.major = major;
	v.minor = minor;
	v.build = build;
	v.platform_id = platform;
	bounded_copy(v.service_pack, sp, sizeof(v.service_pack));
	v.suite_mask = suite;
	v.product_type = product_type;
	return v;
}

// Covers the order of the parts and which fact wins. An empty host name drops out together with
// its blank. A service pack comes before the architecture, which the first fact selects: 9 gives
// x64, 0 gives x86. When several suite bits or edition facts are set, one edition is named: 0x4000
// | 0x0080 gives Compute Cluster, and Media Center goes before Tablet PC. For a workstation,
// product type 1, Windows 2000 stays Professional although suite bit 0x0002 is set.
TEST(SystemUname, Texts)
{
	const uname_case cases[] = {
		{"HOST", make_version(6, 1, 7601, "Service Pack 1", 0, 1), {9, 48, 0, 0, 0, 0},
			"Windows HOST 6.1.7601 Microsoft Windows 7 Professional Service Pack 1 x64"},
		{"", make_version(6, 3, 9600, "", 0, 3), {9, 8, 0, 0, 0, 0},
			"Windows 6.3.9600 Microsoft Windows Server 2012 R2 Datacenter Edition x64"},
		{"pc", make_version(6, 0, 6002, "", 0, 1), {0, 1, 0, 0, 0, 0},
			"Windows pc 6.0.6002 Microsoft Windows Vista Ultimate Edition x86"},
		{"pc", make_version(6, 2, 9200, "", 0, 1), {9, 10, 0, 0, 0, 0},
			"Windows pc 6.2.9200 Microsoft Windows 8 Enterprise Edition x64"},
		/* A newer minor number names no release, an unknown product kind no edition. */
		{"pc", make_version(6, 4, 1, "", 0, 1), {9, 99, 0, 0, 0, 0},
			"Windows pc 6.4.1 Microsoft Windows x64"},
		{"srv", make_version(5, 2, 3790, "Service Pack 2", 0x0002, 3), {9, 0, 0, 0, 0, 1},
			"Windows srv 5.2.3790 Microsoft Windows Server 2003 R2 Enterprise Edition Service Pack 2 x64"},
		{"srv", make_version(5, 2, 3790, "", 0x4000 | 0x0080, 3), {0, 0, 0, 0, 0, 0},
			"Windows srv 5.2.3790 Microsoft Windows Server 2003 Compute Cluster Edition x86"},
		{"srv", make_version(5, 2, 3790, "", 0x0400, 3), {0, 0, 0, 0, 0, 0},
			"Windows srv 5.2.3790 Microsoft Windows Server 2003 Web Edition x86"},
		{"ws", make_version(5, 2, 3790, "", 0, 1), {9, 0, 0, 0, 0, 0},
			"Windows ws 5.2.3790 Microsoft Windows XP Professional x64"},
		{"hs", make_version(5, 2, 3790, "", 0x8000, 3), {0, 0, 0, 0, 0, 0},
			"Windows hs 5.2.3790 Microsoft Windows Home Server Standard Edition x86"},
		{"xp", make_version(5, 1, 2600, "Service Pack 3", 0, 1), {0, 0, 1, 1, 1, 0},
			"Windows xp 5.1.2600 Microsoft Windows XP Media Center Edition Service Pack 3 x86"},
		{"xp", make_version(5, 1, 2600, "", 0, 1), {0, 0, 0, 0, 1, 0},
			"Windows xp 5.1.2600 Microsoft Windows XP Tablet PC Edition x86"},
		{"xp", make_version(5, 1, 2600, "", 0x0200, 1), {0, 0, 0, 0, 0, 0},
			"Windows xp 5.1.2600 Microsoft Windows XP Home Edition x86"},
		{"w2k", make_version(5, 0, 2195, "", 0x0080 | 0x0002, 3), {0, 0, 0, 0, 0, 0},
			"Windows w2k 5.0.2195 Microsoft Windows 2000 Datacenter Server x86"},
		{"w2k", make_version(5, 0, 2195, "", 0x0002, 1), {0, 0, 0, 0, 0, 0},
			"Windows w2k 5.0.2195 Microsoft Windows 2000 Professional x86"},
		/* Other major versions, other platforms and other architectures add nothing. */
		{"new", make_version(10, 0, 19045, "", 0, 1), {12, 48, 0, 0, 0, 0}, "Windows new 10.0.19045"},
		{"old", make_version(6, 1, 7601, "", 0, 1, 1), {6, 0, 0, 0, 0, 0},
			"Windows old 6.1.7601 Intel Itanium-based"},
	};

	for (const uname_case &c : cases) {
		// The text is allocated for the caller, who releases it with free.
		char *text = format_uname(c.name, &c.version, &c.facts);

		EXPECT_STREQ(c.expected, text);
		free(text);
	}
}

}
