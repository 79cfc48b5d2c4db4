/* The system.run item and the user-parameter handler: the remote-commands switch, the
 * modes, empty output and the logging of remote commands. */
#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/userparam.h"
#include "nvnsysinfo/item_settings.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

class run_item : public ::testing::Test {
protected:
	void SetUp() override
	{
		item_config.enable_remote_commands = 0;
		item_config.log_remote_commands = 0;
		item_config.timeout = 10;
		result_init(&result);
	}

	void TearDown() override
	{
		item_config = saved;
		result_free(&result);
	}

	/* Put back when the test ends: a test may change any of them. */
	const item_settings saved = item_config;
	item_result result;
};

bool file_exists(const std::string &path)
{
	FILE *f = fopen(path.c_str(), "r");

	if (NULL == f)
		return false;
	fclose(f);
	return true;
}

/* Both command interpreters understand "echo" with a redirection, so the same command
 * proves whether anything ran. */
TEST_F(run_item, refused_unless_remote_commands_are_enabled_or_internal)
{
	std::string marker = "nvn_run_marker.txt";
	std::string params = "echo x> " + marker;

	remove(marker.c_str());

	EXPECT_EQ(ITEM_FAIL, system_run("system.run[...]", params.c_str(), 0, &result));
	EXPECT_EQ(0u, result.type);
	EXPECT_FALSE(file_exists(marker)) << "a refused command must not run";

	/* The agent's own HostnameItem may use it all the same. */
	EXPECT_EQ(ITEM_FAIL, system_run("system.run[...]", params.c_str(), PROCESS_INTERNAL, &result));
	EXPECT_TRUE(file_exists(marker));
	remove(marker.c_str());
	result_free(&result);

	EXPECT_EQ(ITEM_OK, system_run("system.run[echo x]", "echo x", PROCESS_INTERNAL, &result));
	ASSERT_TRUE(0 != (result.type & RESULT_TEXT));
	EXPECT_STREQ("x", result.text);
}

TEST_F(run_item, parameters_and_modes)
{
	struct {
		const char *params;
		int ret;
		uint32_t type;
		const char *text;
	} cases[] = {
		{"echo x", ITEM_OK, RESULT_TEXT, "x"},      /* the trailing line break is removed */
		{"echo x,wait", ITEM_OK, RESULT_TEXT, "x"},
		{"echo x,", ITEM_OK, RESULT_TEXT, "x"},
		{"\"echo x\",wait", ITEM_OK, RESULT_TEXT, "x"},
		{"echo x,waitwaitwait", ITEM_OK, RESULT_TEXT, "x"}, /* an unreadable mode counts as empty */
		{"exit 0,nowait", ITEM_OK, RESULT_UINT64, NULL},  /* 1 whatever the command does */
		{"echo x,later", ITEM_FAIL, 0, NULL},
		{"echo x,Wait", ITEM_FAIL, 0, NULL},
		{",wait", ITEM_FAIL, 0, NULL},
		{"", ITEM_FAIL, 0, NULL},
		{"a,b,c", ITEM_FAIL, 0, NULL},
		{"exit 0", ITEM_FAIL, 0, NULL},              /* no output: not supported */
	};

	item_config.enable_remote_commands = 1;

	for (const auto &c : cases) {
		result_free(&result);
		EXPECT_EQ(c.ret, system_run("system.run", c.params, 0, &result)) << c.params;
		EXPECT_EQ(c.type, result.type) << c.params;
		if (0 != (result.type & RESULT_TEXT)) {
			EXPECT_STREQ(c.text, result.text) << c.params;
		}
		if (0 != (result.type & RESULT_UINT64)) {
			EXPECT_EQ(1u, result.uint64) << c.params;
		}
	}
}

TEST_F(run_item, remote_commands_are_logged_when_asked)
{
	item_config.enable_remote_commands = 1;

	::testing::internal::CaptureStderr();
	system_run("system.run[echo quiet]", "echo quiet", 0, &result);
	std::string quiet = ::testing::internal::GetCapturedStderr();
	result_free(&result);

	item_config.log_remote_commands = 1;
	::testing::internal::CaptureStderr();
	system_run("system.run[echo loud]", "echo loud", 0, &result);
	std::string loud = ::testing::internal::GetCapturedStderr();

	EXPECT_EQ(std::string::npos, quiet.find("Executing command")) << quiet;
	EXPECT_NE(std::string::npos, loud.find("Warning: Executing command 'echo loud'")) << loud;
}

TEST_F(run_item, user_parameter_gives_empty_text_for_no_output)
{
	EXPECT_EQ(ITEM_OK, user_parameter_handler("empty", "exit 0", 0, &result));
	EXPECT_EQ((uint32_t)RESULT_TEXT, result.type);
	EXPECT_STREQ("", result.text);
	result_free(&result);

	/* Not subject to the remote-commands switch. */
	EXPECT_EQ(ITEM_OK, user_parameter_handler("hello", "echo hello", 0, &result));
	EXPECT_STREQ("hello", result.text);
}

} // namespace
