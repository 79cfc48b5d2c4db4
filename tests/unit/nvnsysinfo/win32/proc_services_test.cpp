/* The process and service items against the running system: this test process and the
 * services of the local service control manager, whose enumeration is also made to fail
 * through its seam. */

#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/win32/service_calls.h"
#include "item_ask.h"
#include "own_process.h"
#include "nvncommon/dynamic.h"
#include "nvncommon/wide.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string upper(std::string s)
{
	// The cast matters because toupper is undefined for negative values, which bytes of UTF-8 text
	// above 127 become where char is signed.
	for (char &c : s)
		c = (char)toupper((unsigned char)c);
	return s;
}

class proc_items : public ::testing::Test {
protected:
	/* The agent looks these up at start; the test does the same. */
	void SetUp() override
	{
		resolve_dynamic_symbols();
		// InfoAttributesAndAggregates asks for attributes that need these two functions, so a host
		// lacking them stops here and not with unclear failures later.
		ASSERT_NE(nullptr, nvn_GetGuiResources);
		ASSERT_NE(nullptr, nvn_GetProcessIoCounters);
	}
};

TEST_F(proc_items, NumByNameAndUser)
{
	const std::string self = own_name();
	// More than one copy of this program may be running, so the count is only known to be at least
	// 1. The later queries are compared with this number.
	uint64_t own = ask_uint64(proc_num, self);

	EXPECT_GE(own, 1u);
	// Upper case must find the same processes, for the name here and for the user two lines on.
	EXPECT_EQ(own, ask_uint64(proc_num, upper(self)));
	EXPECT_EQ(own, ask_uint64(proc_num, self + "," + own_user()));
	EXPECT_EQ(own, ask_uint64(proc_num, self + "," + upper(own_user())));
	EXPECT_EQ(0u, ask_uint64(proc_num, self + ",no-such-user-here"));
	EXPECT_EQ(0u, ask_uint64(proc_num, ",no-such-user-here"));
	EXPECT_EQ(0u, ask_uint64(proc_num, "no-such-process.exe"));
	// An empty name matches every process, so the count cannot be below that for this program
	// alone.
	EXPECT_GE(ask_uint64(proc_num, ""), own);
	EXPECT_GE(ask_uint64(proc_num, ","), own);

	expect_fail(proc_num, "a,b,c");
	expect_fail(proc_num, "\"" + self);
	// A name of 300 characters is refused, not answered with 0 as an unknown name is.
	expect_fail(proc_num, std::string(300, 'x'));
}

TEST_F(proc_items, InfoAttributesAndAggregates)
{
	const std::string self = own_name();

	for (const char *attribute : {"vmsize", "wkset", "pf", "ktime", "utime", "gdiobj", "userobj", "io_read_b",
			"io_read_op", "io_write_b", "io_write_op", "io_other_b", "io_other_op"}) {
		// The helper returns -1 when no number came, so this check fails in that case as well.
		EXPECT_GE(ask_double(proc_info, self + "," + attribute), 0) << attribute;
	}

	EXPECT_GT(ask_double(proc_info, self + ",wkset"), 0);
	EXPECT_GT(ask_double(proc_info, self), 0);

	// Asked in the order min, max, sum, so a value that grows between the calls cannot upset the
	// comparisons. With one matching process the three are the same figure.
	double min = ask_double(proc_info, self + ",pf,min");
	double max = ask_double(proc_info, self + ",pf,max");

	EXPECT_LE(min, max);
	EXPECT_GE(ask_double(proc_info, self + ",pf,sum"), max);
	// No matching process gives 0 for every aggregate tried here, not a failure.
	EXPECT_EQ(0, ask_double(proc_info, "nosuch.exe"));
	EXPECT_EQ(0, ask_double(proc_info, "nosuch.exe,wkset,max"));

	expect_fail(proc_info, "");
	// The two literals join to ",wkset": an attribute with an empty process name, which is refused
	// although proc_num accepts an empty name.
	expect_fail(proc_info, "," "wkset");
	expect_fail(proc_info, self + ",WKSET");
	expect_fail(proc_info, self + ",wkset,Sum");
	expect_fail(proc_info, self + ",wkset,sum,x");
	expect_fail(proc_info, std::string(300, 'x'));
}

/* Attributes whose system function was not found at start are refused. */
TEST_F(proc_items, InfoWithoutOptionalFunctions)
{
	const std::string self = own_name();
	// These pointers are global, so they are saved and put back for the tests that follow. The
	// checks between do not return early, so the restoring lines are reached.
	get_gui_resources_fn gui = nvn_GetGuiResources;
	get_process_io_counters_fn io = nvn_GetProcessIoCounters;

	nvn_GetGuiResources = NULL;
	nvn_GetProcessIoCounters = NULL;
	expect_fail(proc_info, self + ",gdiobj");
	expect_fail(proc_info, self + ",userobj");
	expect_fail(proc_info, self + ",io_write_b");
	// The working set needs neither function and must still be answered.
	EXPECT_GT(ask_double(proc_info, self + ",wkset"), 0);
	nvn_GetGuiResources = gui;
	nvn_GetProcessIoCounters = io;
}

/* A running service of the local manager and its display name. */
bool running_service(std::wstring *name, std::wstring *display)
{
	SC_HANDLE manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);
	bool found = false;

	// Tried in order until one fits; the outputs are written only then, so they stay untouched
	// when false is returned.
	for (const wchar_t *candidate : {L"PlugPlay", L"RpcSs", L"Eventlog"}) {
		SC_HANDLE service = NULL != manager ? OpenServiceW(manager, candidate, SERVICE_QUERY_STATUS) : NULL;
		SERVICE_STATUS status;
		wchar_t text[256];
		// In characters, not bytes. It is set anew for each candidate because
		// GetServiceDisplayNameW writes to it.
		DWORD size = NVN_ARRAY_SIZE(text);

		// A service whose display name equals its key is passed over, since it could not show that
		// lookup by display name works.
		if (NULL != service && QueryServiceStatus(service, &status) && SERVICE_RUNNING == status.dwCurrentState &&
				GetServiceDisplayNameW(manager, candidate, text, &size) && 0 != wcscmp(text, candidate)) {
			*name = candidate;
			*display = text;
			found = true;
		}

		// Closed before leaving the loop, so the handle of the service that was found is released
		// too.
		if (NULL != service)
			CloseServiceHandle(service);

		if (found)
			break;
	}

	if (NULL != manager)
		CloseServiceHandle(manager);

	return found;
}

std::string utf8(const std::wstring &w)
{
	// The converted text is allocated for the caller; it is copied into the string and then freed.
	char *text = wide_to_utf8(w.c_str());
	std::string s = text;

	free(text);

	return s;
}

// State 0 means running and 255 means no such service. An unknown or overlong name is thus an
// answer and not a failure, while an empty name is refused. The display name is quoted because it
// may contain spaces or commas.
TEST(service_items, StateByKeyOrDisplayName)
{
	std::wstring name, display;

	ASSERT_TRUE(running_service(&name, &display));
	EXPECT_EQ(0u, ask_uint64(service_state, utf8(name)));
	EXPECT_EQ(0u, ask_uint64(service_state, "\"" + utf8(display) + "\""));
	EXPECT_EQ(0u, ask_uint64(service_state, "\"" + upper(utf8(display)) + "\""));
	EXPECT_EQ(255u, ask_uint64(service_state, "no such service"));
	EXPECT_EQ(255u, ask_uint64(service_state, std::string(300, 's')));

	expect_fail(service_state, "");
	expect_fail(service_state, "a,b");
	expect_fail(service_state, "\"a");
}

/* Names that are neither key nor display names, asked from several threads at once (a
 * lookup that waits on the service control manager would never finish here). */
TEST(service_items, UnknownNamesFromManyThreads)
{
	std::vector<std::thread> threads;
	std::atomic<int> answered(0);

	// Six threads make 30 calls each, 180 in all. Even turns ask for an unknown name and odd ones
	// for "RpcSs"; both must succeed, so the total has to be exactly 180.
	for (int t = 0; t < 6; t++) {
		threads.emplace_back([&answered, t]() {
			for (int i = 0; i < 30; i++) {
				// Each call has its own result, and the threads share only the atomic counter. The
				// check waits until all are joined.
				item_result result;

				result_init(&result);
				if (ITEM_OK == service_state("item", (0 == i % 2 ? "no such service" : "RpcSs"), 0, &result))
					answered++;
				result_free(&result);
			}
		});
	}

	for (std::thread &t : threads)
		t.join();

	EXPECT_EQ(6 * 30, answered.load());
}

TEST(service_items, ListFiltersAndExcludes)
{
	std::wstring wide, display;

	ASSERT_TRUE(running_service(&wide, &display));

	// The line breaks on both sides make the search match a whole line, so a service whose name
	// merely contains this one does not count.
	const std::string name = utf8(wide), line = "\n" + name + "\n";
	// A break is put before the list because its first line has none, and the service may be on
	// that line.
	std::string all = "\n" + ask_text(services, "");

	EXPECT_NE(std::string::npos, all.find(line)) << all;
	EXPECT_EQ(all, "\n" + ask_text(services, "all,all"));
	EXPECT_NE(std::string::npos, ("\n" + ask_text(services, ",running")).find(line));
	EXPECT_NE(std::string::npos, ("\n" + ask_text(services, ",started")).find(line));
	EXPECT_EQ(std::string::npos, ("\n" + ask_text(services, ",stopped")).find(line));
	EXPECT_EQ(std::string::npos, ("\n" + ask_text(services, ",," + name)).find(line));
	// The quotes keep the list one parameter. Without them its commas would start a fourth, which
	// is refused as in ",,x,y" below.
	EXPECT_EQ(std::string::npos, ("\n" + ask_text(services, ",,\"x," + name + ",y\"")).find(line));
	/* The exclude list is matched exactly. */
	EXPECT_NE(std::string::npos, ("\n" + ask_text(services, ",," + upper(name))).find(line));

	std::string paused = ask_text(services, ",paused");

	// Usually no service is paused, and an empty list is given as "0". Otherwise the last line
	// must end with a break.
	EXPECT_TRUE("0" == paused || '\n' == paused.back()) << paused;

	// The filter words are matched by exact case, so a capital letter is enough for a refusal.
	expect_fail(services, "Automatic");
	expect_fail(services, ",Running");
	expect_fail(services, ",,x,y");
	expect_fail(services, "automatic,stopped,a,b");
}

/* The enumeration replaced for one scope. */
class enumeration_in_use {
public:
	explicit enumeration_in_use(const service_calls *calls) : previous(service_calls_use(calls)) {}
	~enumeration_in_use() { service_calls_use(previous); }

private:
	const service_calls *previous;
};

BOOL enum_denied(SC_HANDLE manager, DWORD types, BYTE *buffer, DWORD size, DWORD *needed, DWORD *count,
		DWORD *resume)
{
	*needed = 0;
	*count = 0;
	SetLastError(ERROR_ACCESS_DENIED);

	return FALSE;
}

std::atomic<int> first_part(0);

/* The first half of the system's list, as a call whose buffer held no more returns it;
 * then a failure of the call that would go on from there. */
BOOL enum_fails_after_first_part(SC_HANDLE manager, DWORD types, BYTE *buffer, DWORD size, DWORD *needed,
		DWORD *count, DWORD *resume)
{
	if (0 < first_part) {
		SetLastError(ERROR_INVALID_HANDLE);
		return FALSE;
	}

	BOOL done = system_service_calls.enum_services(manager, types, buffer, size, needed, count, resume);

	/* Too small for the whole list, the buffer grows and the call comes again. */
	if (0 == done || 2 > *count)
		return done;

	first_part = (int)(*count /= 2);
	*needed = size;
	SetLastError(ERROR_MORE_DATA);

	return FALSE;
}

std::atomic<int> broken_handles(0);

/* The first calls fail as on a manager handle that landed in the wrong association. */
BOOL enum_on_broken_handles(SC_HANDLE manager, DWORD types, BYTE *buffer, DWORD size, DWORD *needed,
		DWORD *count, DWORD *resume)
{
	if (0 < broken_handles--) {
		SetLastError(ERROR_INVALID_HANDLE);
		return FALSE;
	}

	return system_service_calls.enum_services(manager, types, buffer, size, needed, count, resume);
}

const service_calls DENIED = {enum_denied};
const service_calls ON_BROKEN_HANDLES = {enum_on_broken_handles};
const service_calls FAILS_AFTER_FIRST_PART = {enum_fails_after_first_part};

/* A failed enumeration fails the items: no "0" for an empty list, no "no such service"
 * for a name it could not look up. A key name is opened without it. */
TEST(service_items, FailedEnumerationFailsTheItems)
{
	{
		enumeration_in_use failing(&DENIED);

		expect_fail(services, "");
		expect_fail(services, "automatic,stopped");
		expect_fail(service_state, "no such service");
		EXPECT_EQ(0u, ask_uint64(service_state, "RpcSs"));
	}

	{
		enumeration_in_use failing(&FAILS_AFTER_FIRST_PART);

		first_part = 0;
		expect_fail(services, "");
		EXPECT_LT(0, first_part.load()) << "the list held fewer than two services";
	}

	EXPECT_NE("0", ask_text(services, ""));
	EXPECT_EQ(255u, ask_uint64(service_state, "no such service"));
}

/* A handle whose calls fail with ERROR_INVALID_HANDLE is given up for a new one: the
 * list comes whole and once, and a name not there is still no such service. Past a few
 * new handles the item fails. */
TEST(service_items, InvalidHandleIsTriedAgainOnANewOne)
{
	std::string whole = ask_text(services, "");
	enumeration_in_use failing(&ON_BROKEN_HANDLES);

	broken_handles = 2;
	EXPECT_EQ(whole, ask_text(services, ""));
	broken_handles = 2;
	EXPECT_EQ(255u, ask_uint64(service_state, "no such service"));
	broken_handles = 100;
	expect_fail(services, "");
}

}

