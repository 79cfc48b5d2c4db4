/* nvn_execute and nvn_execute_nowait on Windows: output capture through cmd, the output
 * limit, zero bytes, the time limit and the end of the whole process tree. */
#include "nvnexec/execute.h"
#include "nvnexec/execute_run.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace {

/* The helper is built into <build>/bin, the test programs into <build>/tests. */
std::string helper_path()
{
	char path[MAX_PATH];
	DWORD n = GetModuleFileNameA(NULL, path, sizeof(path));
	std::string self(path, n);
	std::string dir = self.substr(0, self.find_last_of('\\'));

	return dir.substr(0, dir.find_last_of('\\')) + "\\bin\\spawn_child.exe";
}

std::string marker_path(const char *tag)
{
	char dir[MAX_PATH];
	DWORD n = GetTempPathA(sizeof(dir), dir);
	char name[64];

	snprintf(name, sizeof(name), "nvn_exec_%lu_%s.pid", (unsigned long)GetCurrentProcessId(), tag);
	return std::string(dir, n) + name;
}

/* The process id the lingering child wrote, or 0. */
DWORD read_marker(const std::string &marker)
{
	FILE *f = fopen(marker.c_str(), "r");
	unsigned long pid = 0;

	if (NULL == f)
		return 0;
	if (1 != fscanf(f, "%lu", &pid))
		pid = 0;
	fclose(f);
	return (DWORD)pid;
}

/* Termination is asynchronous: allow the system a moment to finish it. */
bool process_gone(DWORD pid)
{
	HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);

	if (NULL == h)
		return true;

	bool gone = WAIT_OBJECT_0 == WaitForSingleObject(h, 5000);
	CloseHandle(h);
	return gone;
}

bool process_alive(DWORD pid)
{
	HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);

	if (NULL == h)
		return false;

	bool alive = WAIT_TIMEOUT == WaitForSingleObject(h, 0);
	CloseHandle(h);
	return alive;
}

void kill_process(DWORD pid)
{
	HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);

	if (NULL != h) {
		TerminateProcess(h, 1);
		CloseHandle(h);
	}
}


TEST(execute, captures_output_of_commands)
{
	struct {
		const char *command;
		const char *expected;
	} cases[] = {
		{"echo x", "x\r\n"},
		{"exit 3", ""},                          /* a failing exit status is not an error */
		{"echo out& echo err>&2", "out\r\nerr\r\n"}, /* standard error joins standard output */
	};

	for (const auto &c : cases) {
		run_outcome r = run(c.command);

		EXPECT_EQ(SUCCEED, r.ret) << c.command << ": " << r.error;
		EXPECT_TRUE(r.has_output) << c.command;
		EXPECT_EQ(c.expected, r.output) << c.command;
		EXPECT_EQ("", r.error) << c.command;
	}
}

TEST(execute, zero_byte_ends_its_piece_of_output)
{
	run_outcome r = run(helper_path() + " zero");

	ASSERT_EQ(SUCCEED, r.ret) << r.error;
	EXPECT_EQ("abef", r.output);
}

TEST(execute, output_limit_is_inclusive_of_524287_bytes)
{
	run_outcome r = run(helper_path() + " write 524287");

	ASSERT_EQ(SUCCEED, r.ret) << r.error;
	EXPECT_EQ(524287u, r.output.size());
	EXPECT_EQ(std::string(524287, 'a'), r.output);

	r = run(helper_path() + " write 524288");
	EXPECT_EQ(FAIL, r.ret);
	EXPECT_FALSE(r.has_output);
	EXPECT_EQ("command output exceeded limit of 512 KB", r.error);
	/* Refused at once, not after waiting for the time limit. */
	EXPECT_LT(r.elapsed_ms, 8000u);
}

TEST(execute, timeout_ends_the_whole_process_tree)
{
	std::string marker = marker_path("timeout");

	DeleteFileA(marker.c_str());

	/* The lingering grandchild inherits the pipe, so the output never ends by itself. */
	run_outcome r = run(helper_path() + " tree " + marker + " inherit linger", 2);
	DWORD pid = read_marker(marker);

	EXPECT_EQ(TIMEOUT_ERROR, r.ret);
	EXPECT_EQ("timeout while executing a shell script", r.error);
	EXPECT_FALSE(r.has_output);
	EXPECT_GE(r.elapsed_ms, 1900u);
	EXPECT_LT(r.elapsed_ms, 10000u);

	ASSERT_NE(0u, pid) << "the grandchild never started";
	bool gone = process_gone(pid);
	EXPECT_TRUE(gone);
	if (!gone)
		kill_process(pid);
	DeleteFileA(marker.c_str());
}

TEST(execute, detached_grandchild_is_ended_when_the_command_ends)
{
	std::string marker = marker_path("detached");

	DeleteFileA(marker.c_str());

	run_outcome r = run(helper_path() + " tree " + marker + " detach exit", 10);
	DWORD pid = read_marker(marker);

	EXPECT_EQ(SUCCEED, r.ret) << r.error;
	EXPECT_EQ("started", r.output);
	EXPECT_LT(r.elapsed_ms, 9000u);

	ASSERT_NE(0u, pid) << "the grandchild never started";
	bool gone = process_gone(pid);
	EXPECT_TRUE(gone);
	if (!gone)
		kill_process(pid);
	DeleteFileA(marker.c_str());
}

/* A command started by another thread at the same moment must not inherit this call's
 * pipe: holding it open, a slow command would keep a quick one waiting for its end. */
TEST(execute, concurrent_commands_do_not_hold_each_others_pipe)
{
	std::atomic<bool> slow_done(false);
	std::thread slow([&] {
		for (int i = 0; i < 4; i++)
			run(helper_path() + " sleep 4000", 10);
		slow_done = true;
	});
	ULONGLONG worst = 0;
	int quick_runs = 0, refused = 0;

	while (!slow_done) {
		run_outcome r = run("echo x", 10);

		/* Wine now and then fails a process creation under this load with an internal
		 * error; that says nothing about the pipes, so such a run is only counted. */
		if (FAIL == r.ret && 0 == r.error.compare(0, 24, "unable to create process")) {
			refused++;
			continue;
		}

		EXPECT_EQ(SUCCEED, r.ret) << r.error;
		worst = std::max(worst, r.elapsed_ms);
		quick_runs++;
	}

	slow.join();
	/* Holding the slow pipe means waiting for the 4 s child; a loaded Wine starting cmd
	 * takes well under 3 s. */
	EXPECT_LT(worst, 3000u) << "after " << quick_runs << " quick commands";
	EXPECT_LE(refused, 3) << "of " << quick_runs + refused << " quick commands";
	EXPECT_LT(0, quick_runs);
}

TEST(execute, nowait_returns_while_the_command_runs_on)
{
	std::string marker = marker_path("nowait");
	ULONGLONG start = GetTickCount64();
	DWORD pid = 0;

	DeleteFileA(marker.c_str());

	ASSERT_EQ(SUCCEED, nvn_execute_nowait((helper_path() + " linger " + marker).c_str()));
	EXPECT_LT(GetTickCount64() - start, 5000u);

	for (int i = 0; i < 500 && 0 == (pid = read_marker(marker)); i++)
		Sleep(20);

	ASSERT_NE(0u, pid) << "the command did not start";
	EXPECT_TRUE(process_alive(pid)) << "a detached command must not be ended";
	kill_process(pid);
	DeleteFileA(marker.c_str());
}

TEST(execute, command_line_longer_than_windows_takes_is_refused_before_it_runs)
{
	/* "cmd /C \"...\"" adds 9 characters: 32758 of them make 32767, one too many. */
	run_outcome refused = run(std::string(32758, 'x'));

	EXPECT_EQ(FAIL, refused.ret);
	EXPECT_FALSE(refused.has_output);
	EXPECT_EQ("cannot execute a command line of 32767 characters: Windows takes at most 32766", refused.error);
}

/* In a child process: after the stop no command may run, which would break the other tests. */
[[noreturn]] void stop_while_a_command_runs(void)
{
	std::string marker = marker_path("stop"), detached_marker = marker_path("stop_nowait");
	run_outcome waited;
	DWORD pid = 0, detached = 0;

	DeleteFileA(marker.c_str());
	DeleteFileA(detached_marker.c_str());
	nvn_execute_nowait((helper_path() + " linger " + detached_marker).c_str());
	/* The lingering grandchild inherits the pipe: only ending the tree ends the wait. */
	std::thread runner([&] { waited = run(helper_path() + " tree " + marker + " inherit linger", 60); });

	for (int i = 0; i < 1000 && (0 == (pid = read_marker(marker)) || 0 == detached); i++) {
		detached = read_marker(detached_marker);
		Sleep(20);
	}

	nvn_execute_end_all();
	runner.join();

	run_outcome late = run(helper_path() + " sleep 30000", 60);
	bool spared = 0 != detached && process_alive(detached);
	bool ended = 0 != pid && process_gone(pid);

	for (DWORD left : {pid, detached}) {
		if (0 != left)
			kill_process(left);
	}
	DeleteFileA(marker.c_str());
	DeleteFileA(detached_marker.c_str());

	if (!ended || !spared || waited.elapsed_ms > 20000 || late.elapsed_ms > 20000) {
		fprintf(stderr, "pid %lu, nowait pid %lu, waited %lu ms, late %lu ms\n", (unsigned long)pid,
				(unsigned long)detached, (unsigned long)waited.elapsed_ms, (unsigned long)late.elapsed_ms);
		exit(3);
	}

	exit(0);
}

TEST(execute_death, stop_ends_the_waited_for_command_tree_and_every_later_one_but_not_nowait_ones)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(stop_while_a_command_runs(), ::testing::ExitedWithCode(0), "");
}

} // namespace
