/* The process items over the seam that lists and opens processes, against helper
 * processes of the test's own: the one-by-one fallback when the snapshot fails (logged
 * once), failing items when neither lists, a process that ends between the snapshot and
 * its open, equal answers of both paths for every attribute, and one access for their
 * opens. */
#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/win32/proc_calls.h"
#include "count_of.h"
#include "item_ask.h"
#include "own_process.h"
#include "temp_path.h"
#include "nvncommon/dynamic.h"
#include "nvncommon/wide.h"
#include "nvnlog/log.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

const LONG STATUS_NOT_IMPLEMENTED_CODE = (LONG)0xC0000002;

std::wstring wide(const std::string &s)
{
	wchar_t *w = utf8_to_wide(s.c_str());
	std::wstring text = w;

	free(w);

	return text;
}

/* The helper is built into <build>/bin, the test programs into <build>/tests. */
std::wstring helper_path()
{
	wchar_t path[MAX_PATH];
	DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
	std::wstring dir(path, n);

	dir = dir.substr(0, dir.find_last_of(L'\\'));

	return dir.substr(0, dir.find_last_of(L'\\')) + L"\\bin\\spawn_child.exe";
}

/* Sleeping copies of the helper under a name of this run's own; ended with the object. */
class helpers {
public:
	explicit helpers(const std::string &tag) : name("nvnsnap" + test_run_id() + tag + ".exe")
	{
		path = wide(::testing::TempDir() + name);
		EXPECT_NE(0, CopyFileW(helper_path().c_str(), path.c_str(), FALSE));
	}

	~helpers()
	{
		while (!started.empty())
			end(0);
		DeleteFileW(path.c_str());
	}

	void start(void)
	{
		std::wstring command = L"\"" + path + L"\" sleep 60000";
		STARTUPINFOW si = {};
		PROCESS_INFORMATION pi;

		si.cb = sizeof(si);
		ASSERT_NE(0, CreateProcessW(path.c_str(), &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi));
		CloseHandle(pi.hThread);
		started.push_back(pi.hProcess);
	}

	/* Ended, waited for and its last handle closed. The system lets the process object go
	 * a moment later; with gone, until it can no longer be opened. */
	void end(size_t i, bool gone = false)
	{
		DWORD id = GetProcessId(started[i]);

		TerminateProcess(started[i], 1);
		WaitForSingleObject(started[i], 30000);
		CloseHandle(started[i]);
		started.erase(started.begin() + static_cast<long>(i));

		for (int wait = 0; gone && wait < 500; wait++) {
			HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);

			if (NULL == process)
				return;

			CloseHandle(process);
			Sleep(10);
		}

		EXPECT_FALSE(gone) << "process " << id << " can still be opened";
	}

	/* Until the snapshot shows them all. */
	void wait_seen(void)
	{
		for (int i = 0; i < 200 && count() != started.size(); i++)
			Sleep(50);
		ASSERT_EQ(started.size(), count());
	}

	uint64_t count(void) { return ask_uint64(proc_num, name); }

	const std::string name;
	std::wstring path;
	std::vector<HANDLE> started;
};

LONG failing_query(void *buffer, ULONG size, ULONG *needed)
{
	return STATUS_NOT_IMPLEMENTED_CODE;
}

BOOL failing_enum(DWORD *ids, DWORD size, DWORD *needed)
{
	SetLastError(ERROR_ACCESS_DENIED);
	return FALSE;
}

const proc_calls no_snapshot = {failing_query, system_proc_calls.enum_processes, system_proc_calls.open_process};
const proc_calls no_list = {failing_query, failing_enum, system_proc_calls.open_process};

/* The seam replaced for one scope. */
class calls_in_use {
public:
	explicit calls_in_use(const proc_calls *calls) : previous(proc_calls_use(calls)) {}
	~calls_in_use() { proc_calls_use(previous); }

private:
	const proc_calls *previous;
};

class proc_snapshot : public ::testing::Test {
protected:
	void SetUp() override
	{
		resolve_dynamic_symbols();
	}
};

/* The failure of the snapshot is logged by the first request only, once for each table
 * of calls put in use. */
TEST_F(proc_snapshot, FallbackWhenTheSnapshotFailsAndFailureWhenNothingLists)
{
	const char *line = "NtQuerySystemInformation() failed for the process list";
	helpers h("f");

	h.start();
	h.start();
	h.wait_seen();

	nvn_log_open(LOGTYPE_CONSOLE, LOGLEVEL_WARNING, NULL);
	testing::internal::CaptureStderr();
	{
		calls_in_use fallback(&no_snapshot);

		EXPECT_EQ(2u, ask_uint64(proc_num, h.name));
		EXPECT_EQ(2u, ask_uint64(proc_num, h.name + "," + own_user()));
		EXPECT_GT(ask_double(proc_info, h.name + ",wkset,sum"), 0);
		EXPECT_EQ(0, ask_double(proc_info, "nosuch.exe"));
	}
	std::string log = testing::internal::GetCapturedStderr();

	EXPECT_EQ(1u, count_of(log, line)) << log;

	testing::internal::CaptureStderr();
	{
		calls_in_use nothing(&no_list);

		expect_fail(proc_num, h.name);
		expect_fail(proc_num, "");
		expect_fail(proc_info, h.name + ",wkset");
		expect_fail(proc_info, "nosuch.exe");
	}
	log = testing::internal::GetCapturedStderr();
	nvn_log_reset();

	EXPECT_EQ(1u, count_of(log, line)) << log;
	EXPECT_EQ(2u, h.count());
}

/* The seam's snapshot, after which one helper ends before anything opens it. */
helpers *ending_helpers;

LONG snapshot_then_end_one(void *buffer, ULONG size, ULONG *needed)
{
	LONG status = system_proc_calls.query_processes(buffer, size, needed);

	if (0 <= status && NULL != ending_helpers && !ending_helpers->started.empty())
		ending_helpers->end(0, true);

	return status;
}

const proc_calls ending_after_snapshot = {snapshot_then_end_one, system_proc_calls.enum_processes,
		system_proc_calls.open_process};

TEST_F(proc_snapshot, ProcessEndingBeforeItsOpenIsSkipped)
{
	helpers h("e");
	const std::string user = own_user();
	struct ending_case {
		std::string params;
		item_handler handler;
	};
	const ending_case cases[] = {
		{h.name, proc_num},
		{h.name + "," + user, proc_num},
		{h.name + ",gdiobj,sum", proc_info},
		{h.name + ",wkset,max", proc_info},
	};

	for (const ending_case &c : cases) {
		h.start();
		h.start();
		h.start();
		h.wait_seen();
		ending_helpers = &h;
		{
			calls_in_use ending(&ending_after_snapshot);

			if (proc_num == c.handler) {
				EXPECT_EQ(2u, ask_uint64(proc_num, c.params)) << c.params;
			} else {
				item_result result;

				EXPECT_EQ(ITEM_OK, ask(c.handler, c.params, &result)) << c.params;
				result_free(&result);
			}
		}
		ending_helpers = NULL;
		EXPECT_EQ(2u, h.count()) << c.params;

		while (!h.started.empty())
			h.end(0);
	}
}

double ask_value(const std::string &params, bool fallback)
{
	calls_in_use calls(fallback ? &no_snapshot : &system_proc_calls);

	return ask_double(proc_info, params);
}

TEST_F(proc_snapshot, SnapshotAndOneByOneAgree)
{
	helpers h("q");
	const std::string self = own_name(), user = own_user();

	h.start();
	h.start();
	h.wait_seen();

	struct agree_case {
		const char *attribute;
		/* On the test process itself, and allowed to grow between the readings: under Wine
		 * the one-by-one path's GetProcessTimes answers the caller's times for any process. */
		bool growing;
	};
	const agree_case cases[] = {
		{"vmsize", false},
		{"wkset", false},
		{"pf", false},
		{"ktime", true},
		{"utime", true},
		{"gdiobj", false},
		{"userobj", false},
		{"io_read_b", false},
		{"io_read_op", false},
		{"io_write_b", false},
		{"io_write_op", false},
		{"io_other_b", false},
		{"io_other_op", false},
	};

	for (const agree_case &c : cases) {
		const std::string params = (c.growing ? self : h.name) + "," + c.attribute + ",sum";
		double before = ask_value(params, false), one_by_one = ask_value(params, true);
		double after = ask_value(params, false);

		if (c.growing) {
			EXPECT_LE(before, one_by_one) << params;
			EXPECT_LE(one_by_one, after) << params;
		} else {
			/* Sleeping helpers hold still; a reading taken while one settled is repeated. */
			for (int i = 0; i < 20 && before != after; i++) {
				Sleep(100);
				before = ask_value(params, false);
				one_by_one = ask_value(params, true);
				after = ask_value(params, false);
			}
			EXPECT_EQ(before, after) << params;
			EXPECT_EQ(before, one_by_one) << params;
		}
	}

	EXPECT_GT(ask_value(h.name + ",wkset,sum", false), 0);

	struct count_case {
		std::string params;
		uint64_t count;
	};
	const count_case counts[] = {
		{h.name, 2},
		{h.name + "," + user, 2},
		{h.name.substr(0, h.name.size() - 4), 0},
		{",no-such-user-here", 0},
	};

	for (const count_case &c : counts) {
		for (const proc_calls *calls : {&system_proc_calls, &no_snapshot}) {
			calls_in_use in_use(calls);

			EXPECT_EQ(c.count, ask_uint64(proc_num, c.params)) << c.params;
		}
	}
}

/* The accesses the seam was asked to open with, by either path. */
std::vector<DWORD> *opened_with;

HANDLE recording_open(DWORD access, DWORD id)
{
	if (NULL != opened_with)
		opened_with->push_back(access);

	return system_proc_calls.open_process(access, id);
}

const proc_calls recording = {system_proc_calls.query_processes, system_proc_calls.enum_processes, recording_open};
const proc_calls recording_one_by_one = {failing_query, system_proc_calls.enum_processes, recording_open};

/* A process the one-by-one path cannot open (a protected one, on Windows) must not be
 * counted by the snapshot either, so both open with one access, for every item. */
TEST_F(proc_snapshot, BothPathsOpenWithOneAccess)
{
	helpers h("a");

	h.start();
	h.wait_seen();

	const std::string items[] = {h.name, "", h.name + "," + own_user(), h.name + ",wkset", h.name + ",gdiobj"};

	for (const std::string &params : items) {
		item_handler handler = std::string::npos != params.find(",wk") || std::string::npos != params.find(",gdi") ?
				proc_info : proc_num;
		std::vector<DWORD> snapshot_access, one_by_one_access;

		for (const proc_calls *calls : {&recording, &recording_one_by_one}) {
			calls_in_use in_use(calls);
			item_result result;

			opened_with = &recording == calls ? &snapshot_access : &one_by_one_access;
			EXPECT_EQ(ITEM_OK, ask(handler, params, &result)) << params;
			result_free(&result);
			opened_with = NULL;
		}

		ASSERT_FALSE(snapshot_access.empty()) << params;
		ASSERT_FALSE(one_by_one_access.empty()) << params;
		for (DWORD access : snapshot_access)
			EXPECT_EQ(one_by_one_access[0], access) << params;
		for (DWORD access : one_by_one_access)
			EXPECT_EQ(one_by_one_access[0], access) << params;
	}
}

/* Names as the module calls gave them: a long one whole, in any letter case, and only
 * with its ".exe". */
TEST_F(proc_snapshot, LongNamesMatchOnBothPaths)
{
	helpers h(std::string(160, 'n'));

	h.start();
	h.wait_seen();

	std::string upper = h.name;

	for (char &ch : upper)
		ch = (char)toupper((unsigned char)ch);

	for (const proc_calls *calls : {&system_proc_calls, &no_snapshot}) {
		calls_in_use in_use(calls);

		EXPECT_EQ(1u, ask_uint64(proc_num, h.name));
		EXPECT_EQ(1u, ask_uint64(proc_num, upper));
		EXPECT_EQ(0u, ask_uint64(proc_num, h.name.substr(0, h.name.size() - 4)));
	}
}

}
