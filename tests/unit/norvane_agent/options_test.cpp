/* Tests of the agent's command line: which task, flags, configuration path and test key
 * each argument list selects, and the base name of the program path. */
#include "norvane_agent/core/options.h"

#include "norvane_agent/base/settings.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// Feeds rows of arguments to read_command_line and checks what comes back through the task
// structure, the globals config_file and test_key, and standard error. Each row runs as a separate
// parameterized test, which first builds a writable argument vector with a program path in front.
// As the two globals outlive a call, they are released before and after the scan. A second,
// independent table checks base_name_of.
struct command_case {
	std::vector<std::string> args;
	int task;
	int flags;
	const char *config;    /* expected configuration path */
	const char *test_key;  /* expected test key, or null */
	bool message;          /* the scanner reports an option error */
};

const char *const default_conf = "C:\\norvane_agentd.conf";

// Order matters in many rows. A later -i, -s or -x replaces an earlier task, so "-p -i" installs,
// but -p does not replace -t, and "-t agent.ping -x" stops while keeping its key. After an unknown
// option, "-q -i" still installs, whereas "-q -p" stays at usage. Of repeated options, the first
// -t and the last -c count.
const command_case cases[] = {
	{{}, TASK_RUN, 0, default_conf, NULL, false},
	{{"-p", "-t", "agent.ping"}, TASK_PRINT, 0, default_conf, NULL, false},
	{{"-t", "agent.ping", "-p"}, TASK_TEST, 0, default_conf, "agent.ping", false},
	{{"-t", "a", "-t", "b"}, TASK_TEST, 0, default_conf, "a", false},
	{{"-i", "-s"}, TASK_START, 0, default_conf, NULL, false},
	{{"-p", "-i"}, TASK_INSTALL, 0, default_conf, NULL, false},
	{{"-t", "agent.ping", "-x"}, TASK_STOP, 0, default_conf, "agent.ping", false},
	{{"-q", "-i"}, TASK_INSTALL, 0, default_conf, NULL, true},
	{{"-i", "-q"}, TASK_USAGE, 0, default_conf, NULL, true},
	{{"-q", "-p"}, TASK_USAGE, 0, default_conf, NULL, true},
	{{"-d", "-m"}, TASK_UNINSTALL, TASK_FLAG_MULTIPLE_AGENTS, default_conf, NULL, false},
	{{"-pm"}, TASK_PRINT, TASK_FLAG_MULTIPLE_AGENTS, default_conf, NULL, false},
	{{"--uninstall", "--multiple-agents"}, TASK_UNINSTALL, TASK_FLAG_MULTIPLE_AGENTS, default_conf, NULL, false},
	{{"--st"}, TASK_USAGE, 0, default_conf, NULL, true},
	{{"--sto", "--m"}, TASK_STOP, TASK_FLAG_MULTIPLE_AGENTS, default_conf, NULL, false},
	{{"--help=yes"}, TASK_USAGE, 0, default_conf, NULL, true},
	{{"extra", "-p", "more"}, TASK_PRINT, 0, default_conf, NULL, false},
	{{"-p", "--", "-i"}, TASK_PRINT, 0, default_conf, NULL, false},
	{{"-c"}, TASK_USAGE, 0, default_conf, NULL, true},
	{{"--config"}, TASK_USAGE, 0, default_conf, NULL, true},
	{{"-cC:\\agent.conf"}, TASK_RUN, 0, "C:\\agent.conf", NULL, false},
	{{"-c", "C:\\agent.conf"}, TASK_RUN, 0, "C:\\agent.conf", NULL, false},
	{{"--config=C:\\agent.conf"}, TASK_RUN, 0, "C:\\agent.conf", NULL, false},
	{{"--config", "C:\\agent.conf"}, TASK_RUN, 0, "C:\\agent.conf", NULL, false},
	{{"--config#C:\\agent.conf", "-s"}, TASK_START, 0, "C:\\agent.conf", NULL, false},
	{{"-c", "first", "-p", "-c", "second"}, TASK_PRINT, 0, "second", NULL, false},
	{{"--test", "system.cpu.load[all,avg1]"}, TASK_TEST, 0, default_conf, "system.cpu.load[all,avg1]", false},
};

class command_line_table : public testing::TestWithParam<command_case> {};

TEST_P(command_line_table, selects_task)
{
	const command_case &c = GetParam();
	std::vector<std::string> args = c.args;
	std::vector<char *> argv;
	agent_task task = {99, 99};

	// Insert before taking pointers: growing the vector can move the strings and leave earlier
	// addresses dangling.
	args.insert(args.begin(), "C:\\agent\\norvane_agentd.exe");
	for (std::string &a : args)
		argv.push_back(&a[0]);
	// The terminating null is not part of the count: the empty row passes 1 as argc while argv
	// holds two entries.
	argv.push_back(NULL);

	// Rows without -t expect a null test_key, so a key from an earlier scan must not remain.
	NVN_FREE(config_file);
	NVN_FREE(test_key);

	/* Option errors print the scanner's message; keep it out of the test output. */
	testing::internal::CaptureStderr();
	read_command_line((int)args.size(), argv.data(), &task);
	std::string errors = testing::internal::GetCapturedStderr();

	EXPECT_EQ(c.task, task.task);
	EXPECT_EQ(c.flags, task.flags);
	ASSERT_NE(nullptr, config_file);
	EXPECT_STREQ(c.config, config_file);
	if (NULL == c.test_key)
		EXPECT_EQ(nullptr, test_key);
	else
		EXPECT_STREQ(c.test_key, test_key);
	// Only the presence of output is compared, not its wording; the text is shown on a mismatch.
	EXPECT_EQ(c.message, !errors.empty()) << errors;

	NVN_FREE(config_file);
	NVN_FREE(test_key);
}

INSTANTIATE_TEST_SUITE_P(agent, command_line_table, testing::ValuesIn(cases));

TEST(base_name_of, strips_directories)
{
	const struct {
		const char *path;
		const char *base;
	} paths[] = {
		{"C:\\Program Files\\agent\\norvane_agentd.exe", "norvane_agentd.exe"},
		{"/usr/local/bin/norvane_agentd", "norvane_agentd"},
		{"dir/sub\\mixed.exe", "mixed.exe"},
		{"norvane_agentd", "norvane_agentd"},
		{"C:\\dir\\", ""},
		{"", ""},
	};

	for (const auto &p : paths)
	{
		const char *base = base_name_of(p.path);

		EXPECT_STREQ(p.base, base) << p.path;
		// The result must point into the given path, not to a copy. Its end is allowed:
		// "C:\\dir\\" yields the empty string at the terminator.
		EXPECT_TRUE(base >= p.path && base <= p.path + strlen(p.path)) << p.path;
	}
}

}  // namespace
