/* system.uptime and system.uname on the running system, and system.uptime and
 * system.users.num over a counter library of the test's own. */

#include "count_of.h"
#include "nvnlog/log.h"
#include "nvnperf/fake_pdh.h"
#include "nvnperf/perfmon.h"
#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/hostname.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

/* The path of a counter by the indexes of its object and counter, with the names that
 * the library in use gives them (or gave them before: names are kept once looked up). */
std::wstring path_by_index(uint32_t object, uint32_t counter)
{
	std::wstring path = L"\\";

	path += get_counter_name(object);
	path += L"\\";
	path += get_counter_name(counter);

	return path;
}

/* A library that names the System object and its up time counter, and the Terminal
 * Services object and its total sessions counter, in English. */
void name_system_counters(fake_pdh &pdh)
{
	pdh.names[2] = L"System";
	pdh.names[674] = L"System Up Time";
	pdh.names[2176] = L"Terminal Services";
	pdh.names[2178] = L"Total Sessions";
}

struct item_value {
	int rc;
	int type;
	uint64_t uint64;
	double dbl;
};

item_value ask(item_handler handler)
{
	item_result result;
	item_value v = {};

	result_init(&result);
	v.rc = handler("", "", 0, &result);
	v.type = result.type;
	v.uint64 = result.uint64;
	v.dbl = result.dbl;
	result_free(&result);

	return v;
}

/* The counter's value in whole seconds, and nothing else; while the counter cannot be
 * read, the tick count, with one warning, and the counter is not asked again of that
 * library. */
TEST(SystemUptime, FromTheCounterElseTheTickCount)
{
	{
		fake_pdh pdh;

		name_system_counters(pdh);
		pdh.add(path_by_index(2, 674), {{987654321.75, 0, 0}});

		item_value v = ask(system_uptime);

		EXPECT_EQ(ITEM_OK, v.rc);
		EXPECT_EQ(RESULT_UINT64, v.type);
		EXPECT_EQ(987654321u, v.uint64);
	}

	fake_pdh pdh;

	name_system_counters(pdh);
	nvn_log_open(LOGTYPE_CONSOLE, LOGLEVEL_WARNING, NULL);
	testing::internal::CaptureStderr();

	for (int i = 0; i < 2; i++) {
		uint64_t before = GetTickCount64() / 1000;
		item_value v = ask(system_uptime);
		uint64_t after = GetTickCount64() / 1000;

		EXPECT_EQ(ITEM_OK, v.rc);
		EXPECT_EQ(RESULT_UINT64, v.type);
		EXPECT_LE(before, v.uint64);
		EXPECT_GE(after, v.uint64);

		/* Found now, but not asked for again. */
		pdh.add(path_by_index(2, 674), {{987654321.75, 0, 0}});
	}

	std::string log = testing::internal::GetCapturedStderr();

	nvn_log_reset();
	EXPECT_EQ(1u, count_of(log, "cannot read the system up time counter")) << log;
}

TEST(SystemUsersNum, TotalSessionsCounter)
{
	fake_pdh pdh;

	name_system_counters(pdh);
	pdh.add(path_by_index(2176, 2178), {{3, 0, 0}});

	item_value v = ask(system_users_num);

	EXPECT_EQ(ITEM_OK, v.rc);
	EXPECT_EQ(RESULT_DOUBLE, v.type);
	EXPECT_EQ(3, v.dbl);

	/* Without the counter, the item fails. */
	pdh.find(path_by_index(2176, 2178))->add_status = PDH_CSTATUS_NO_OBJECT;
	EXPECT_EQ(ITEM_FAIL, ask(system_users_num).rc);
}

/* Whether from the counter or from the tick count, the value is the time since boot. */
TEST(SystemUptime, SecondsSinceBoot)
{
	item_result result;

	// The handler is called directly here, so the test itself prepares the result first and frees
	// it at the end.
	result_init(&result);
	uint64_t before = GetTickCount64() / 1000;
	ASSERT_EQ(ITEM_OK, system_uptime("system.uptime", "", 0, &result));
	uint64_t after = GetTickCount64() / 1000;

	ASSERT_EQ(RESULT_UINT64, result.type);
	// One second of slack each way, as the two clocks may turn a second at different moments: with
	// before at 100 an answer of 99 passes and 98 fails. Adding to the answer, not subtracting
	// from before, keeps the unsigned numbers from wrapping at zero.
	EXPECT_LE(before, result.uint64 + 1);
	EXPECT_GE(after + 1, result.uint64);
	result_free(&result);
}

TEST(SystemUname, DescribesThisSystem)
{
	char *name = get_computer_name();
	item_result first, second;

	ASSERT_NE(nullptr, name);
	result_init(&first);
	result_init(&second);
	ASSERT_EQ(ITEM_OK, system_uname("system.uname", "", 0, &first));
	ASSERT_EQ(ITEM_OK, system_uname("system.uname", "", 0, &second));

	std::string text = first.str;

	EXPECT_EQ(0u, text.find(std::string("Windows ") + name + " ")) << text;
	EXPECT_NE(std::string::npos, text.find(" Microsoft Windows")) << text;
	EXPECT_EQ(" x64", text.substr(text.size() - 4)) << text;
	// Asking twice must give the same text.
	EXPECT_STREQ(first.str, second.str);

	result_free(&first);
	result_free(&second);
	free(name);
}

}
