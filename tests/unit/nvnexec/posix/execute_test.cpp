/* The native stand-in of nvn_execute: output capture through /bin/sh, the output limit,
 * zero bytes, the time limit and the end of the command's process group. */
#include "nvnexec/execute.h"
#include "nvnexec/execute_run.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <thread>

namespace {

// The process id keeps two runs of this program apart and the tag keeps the tests of one run
// apart, as in /tmp/nvn_exec_1234_stop.pid.
std::string marker_path(const char *tag)
{
	char name[128];

	snprintf(name, sizeof(name), "/tmp/nvn_exec_%ld_%s.pid", (long)getpid(), tag);
	return name;
}

// Gives 0 both for a missing file and for one without a number yet, so callers can poll until it
// is nonzero. They must rule out 0 before kill(), which would signal the test's own process group.
pid_t read_marker(const std::string &marker)
{
	FILE *f = fopen(marker.c_str(), "r");
	long pid = 0;

	if (NULL == f)
		return 0;
	if (1 != fscanf(f, "%ld", &pid))
		pid = 0;
	fclose(f);
	return (pid_t)pid;
}

/* Gone or a zombie waiting for its new parent to reap it. */
bool process_gone(pid_t pid)
{
	// 250 tries 20 ms apart allow about 5 s.
	for (int i = 0; i < 250; i++) {
		char path[64], state = 0;
		FILE *f;

		snprintf(path, sizeof(path), "/proc/%ld/stat", (long)pid);
		if (NULL == (f = fopen(path, "r")))
			return true;
		// Skips the pid and the name in parentheses: "123 (sleep) Z" stores 'Z'. Skipped fields
		// are not counted, hence the expected 1.
		if (1 != fscanf(f, "%*d %*s %c", &state))
			state = 0;
		fclose(f);
		if ('Z' == state || 'X' == state)
			return true;
		usleep(20000);
	}

	return false;
}


TEST(execute, captures_output_of_commands)
{
	struct {
		const char *command;
		const char *expected;
	} cases[] = {
		{"echo x", "x\n"},
		{"exit 3", ""},
		{"echo out; echo err >&2", "out\nerr\n"},
		{"printf 'ab\\000cd'; sleep 0.3; printf ef", "abef"}, /* a zero byte ends its piece */
	};

	for (const auto &c : cases) {
		run_outcome r = run(c.command);

		EXPECT_EQ(SUCCEED, r.ret) << c.command << ": " << r.error;
		EXPECT_TRUE(r.has_output) << c.command;
		EXPECT_EQ(c.expected, r.output) << c.command;
		EXPECT_EQ("", r.error) << c.command;
	}
}

/* An agent started without standard handles gets the pipe on those slots. */
TEST(execute, captures_output_when_the_agent_has_closed_standard_handles)
{
	const std::initializer_list<int> cases[] = {{0, 1}, {1, 2}, {0, 1, 2}};

	for (const auto &closed : cases) {
		int saved[3];
		std::string slots;
		run_outcome r;

		/* All copies first, so that none lands on a slot closed just before. */
		for (int fd : closed)
			saved[fd] = dup(fd);
		for (int fd : closed) {
			close(fd);
			slots += std::to_string(fd);
		}

		// Nothing is checked until the handles are restored, because a failure message printed now
		// could not reach the real standard output.
		r = run("echo out; echo err >&2");

		for (int fd : closed) {
			dup2(saved[fd], fd);
			close(saved[fd]);
		}

		EXPECT_EQ(SUCCEED, r.ret) << slots << ": " << r.error;
		EXPECT_EQ("out\nerr\n", r.output) << "closed " << slots;
	}
}

TEST(execute, output_limit_is_inclusive_of_524287_bytes)
{
	// tr turns the zero bytes into letters, since a zero byte would cut its piece of the output.
	run_outcome r = run("head -c 524287 /dev/zero | tr '\\000' a");

	ASSERT_EQ(SUCCEED, r.ret) << r.error;
	EXPECT_EQ(std::string(524287, 'a'), r.output);

	r = run("head -c 524288 /dev/zero | tr '\\000' a");
	EXPECT_EQ(FAIL, r.ret);
	EXPECT_FALSE(r.has_output);
	EXPECT_EQ("command output exceeded limit of 512 KB", r.error);
	// Below the default limit of 10 s, so the refusal did not come from waiting for the timeout.
	EXPECT_LT(r.elapsed_ms, 8000u);
}

TEST(execute, timeout_ends_the_process_group)
{
	std::string marker = marker_path("timeout");
	// $! is the background sleep, not the shell. The shell's wait keeps the command running past
	// its 1 s limit.
	run_outcome r = run("sleep 30 & echo $! > " + marker + "; wait", 1);
	pid_t pid = read_marker(marker);

	EXPECT_EQ(TIMEOUT_ERROR, r.ret);
	EXPECT_EQ("timeout while executing a shell script", r.error);
	EXPECT_FALSE(r.has_output);
	EXPECT_GE(r.elapsed_ms, 950u);
	EXPECT_LT(r.elapsed_ms, 5000u);

	ASSERT_LT(0, pid);
	bool gone = process_gone(pid);
	EXPECT_TRUE(gone);
	if (!gone)
		kill(pid, SIGKILL);
	unlink(marker.c_str());
}

TEST(execute, background_child_is_ended_when_the_command_ends)
{
	std::string marker = marker_path("background");
	// The sleep writes to /dev/null and so does not hold the output pipe; only the end of the
	// shell may decide when the call returns.
	run_outcome r = run("sleep 30 >/dev/null 2>&1 & echo $! > " + marker + "; echo started");
	pid_t pid = read_marker(marker);

	EXPECT_EQ(SUCCEED, r.ret) << r.error;
	EXPECT_EQ("started\n", r.output);
	EXPECT_LT(r.elapsed_ms, 5000u);

	ASSERT_LT(0, pid);
	bool gone = process_gone(pid);
	EXPECT_TRUE(gone);
	if (!gone)
		kill(pid, SIGKILL);
	unlink(marker.c_str());
}

TEST(execute, nowait_returns_while_the_command_runs_on)
{
	std::string marker = marker_path("nowait");
	uint64_t start = now_ms();
	pid_t pid = 0;

	// A marker left by an earlier process with the same id would satisfy the polling below at
	// once.
	unlink(marker.c_str());
	// The rename makes the marker appear complete, so polling cannot read half a number. exec
	// keeps the shell's id, so $$ is also the id of the sleep.
	ASSERT_EQ(SUCCEED, nvn_execute_nowait(("echo $$ > " + marker + ".tmp; mv " + marker + ".tmp " + marker +
	                                       "; exec sleep 30").c_str()));
	EXPECT_LT(now_ms() - start, 5000u);

	for (int i = 0; i < 250 && 0 == (pid = read_marker(marker)); i++)
		usleep(20000);

	ASSERT_LT(0, pid);
	// Signal 0 only tests that the process exists.
	EXPECT_EQ(0, kill(pid, 0)) << "a detached command must not be ended";
	kill(pid, SIGKILL);
	unlink(marker.c_str());
}


/* In a child process: after the stop no command may run, which would break the other tests. */
[[noreturn]] void stop_while_a_command_runs(void)
{
	std::string marker = marker_path("stop");
	run_outcome waited;

	unlink(marker.c_str());
	std::thread runner([&] { waited = run("sleep 30 >/dev/null 2>&1 & echo $! > " + marker + "; wait", 60); });
	pid_t pid = 0;

	// Waits up to 10 s for the marker, so that the stop meets a command already running.
	for (int i = 0; i < 500 && 0 == (pid = read_marker(marker)); i++)
		usleep(20000);

	nvn_execute_end_all();
	runner.join();
	unlink(marker.c_str());

	// If this command still ran, it would take 30 s and print "late"; both are checked below.
	run_outcome late = run("sleep 30; echo late", 60);

	// The test for 0 comes first so that process_gone() is not asked about a process that never
	// started.
	if (0 == pid || !process_gone(pid) || waited.elapsed_ms > 10000 || late.elapsed_ms > 10000 ||
			"" != late.output) {
		fprintf(stderr, "pid %ld, waited %lu ms, late %lu ms [%s]\n", (long)pid,
				(unsigned long)waited.elapsed_ms, (unsigned long)late.elapsed_ms, late.output.c_str());
		if (0 != pid)
			kill(pid, SIGKILL);
		exit(3);
	}

	exit(0);
}

TEST(execute_death, stop_ends_the_waited_for_command_tree_and_every_later_one)
{
	EXPECT_EXIT(stop_while_a_command_runs(), ::testing::ExitedWithCode(0), "");
}

} // namespace
