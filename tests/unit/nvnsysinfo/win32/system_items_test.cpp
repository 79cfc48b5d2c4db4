/* system.uptime and system.uname on the running system. */

#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/hostname.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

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
