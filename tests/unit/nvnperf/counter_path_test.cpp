/* The counter path grammar: every form parsed into its parts and written back as it
 * was, and the malformed paths refused. */
#include "nvnperf/counter_path.h"
#include "nvnperf/perfmon.h"
#include "nvnperf/utf8_text.h"

#include <gtest/gtest.h>

namespace {

// Feeds a table of well-formed paths to the parser, compares every part, then has the formatter
// rebuild each path from those same parts, so the two functions check each other. A second table
// holds paths that the parser must refuse.
TEST(CounterPath, ParsesEveryForm)
{
	struct path_case {
		const wchar_t *path;
		const char *machine, *object, *parent, *instance, *counter;
		uint32_t index;
	};
	const uint32_t none = PDH_NO_INSTANCE_INDEX;
	const path_case cases[] = {
		{L"\\System\\Processes", "<none>", "System", "<none>", "<none>", "Processes", none},
		{L"\\Processor(_Total)\\% Processor Time", "<none>", "Processor", "<none>", "_Total", "% Processor Time",
				none},
		{L"\\\\host\\Processor(0)\\% Idle Time", "host", "Processor", "<none>", "0", "% Idle Time", none},
		{L"\\Thread(explorer/3#2)\\Context Switches/sec", "<none>", "Thread", "explorer", "3", "Context Switches/sec",
				2},
		{L"\\Process(svchost#12)\\Working Set", "<none>", "Process", "<none>", "svchost", "Working Set", 12},
		/* Instance names may hold parentheses, backslashes and a '#' that is no index. */
		{L"\\Network Interface(Intel(R) PRO_1000)\\Bytes Total/sec", "<none>", "Network Interface", "<none>",
				"Intel(R) PRO_1000", "Bytes Total/sec", none},
		{L"\\LogicalDisk(\\\\?\\Volume{1})\\Free Megabytes", "<none>", "LogicalDisk", "<none>", "\\\\?\\Volume{1}",
				"Free Megabytes", none},
		{L"\\Process(a#b)\\Handle Count", "<none>", "Process", "<none>", "a#b", "Handle Count", none},
		{L"\\238(*)\\6", "<none>", "238", "<none>", "*", "6", none},
	};

	for (const path_case &c : cases) {
		SCOPED_TRACE(utf8(c.path));

		wchar_t buffer[256];
		counter_path_elements e;

		ASSERT_EQ(SUCCEED, parse_counter_path(c.path, buffer, &e));
		EXPECT_EQ(c.machine, utf8(e.machine));
		EXPECT_EQ(c.object, utf8(e.object));
		EXPECT_EQ(c.parent, utf8(e.parent));
		EXPECT_EQ(c.instance, utf8(e.instance));
		EXPECT_EQ(c.counter, utf8(e.counter));
		EXPECT_EQ(c.index, e.instance_index);

		/* Written again from its parts, the path comes back as it was. */
		wchar_t again[256];
		// Counted in wide characters, not bytes, and including the terminator.
		uint32_t size = NVN_ARRAY_SIZE(again);

		ASSERT_EQ(0u, format_counter_path(&e, again, &size));
		EXPECT_EQ(utf8(c.path), utf8(again));

		// Room for the text but not its terminator: "\238(*)\6" has 9 characters, so a size of 9
		// is refused and comes back as 10.
		size = (uint32_t)wcslen(c.path);
		EXPECT_EQ(PDH_MORE_DATA, format_counter_path(&e, again, &size));
		EXPECT_EQ(wcslen(c.path) + 1, size);
	}
}

TEST(CounterPath, RefusesMalformedPaths)
{
	// The rows cover a missing leading backslash, absent or empty parts, unbalanced parentheses,
	// and text between the closing parenthesis and the counter.
	const wchar_t *cases[] = {
		L"",
		L"System\\Processes",
		L"\\System",
		L"\\System\\",
		L"\\\\host",
		L"\\\\\\System\\Processes",
		L"\\\\host\\System",
		L"\\Processor()\\% Processor Time",
		L"\\Processor(_Total\\% Processor Time",
		L"\\Processor(_Total)x\\% Processor Time",
		L"\\Processor_Total)\\% Processor Time",
		L"\\(_Total)\\% Processor Time",
		L"\\Thread(/3)\\Context Switches/sec",
		L"\\\\Processes",
	};

	for (const wchar_t *path : cases) {
		SCOPED_TRACE(utf8(path));

		wchar_t buffer[256];
		counter_path_elements e;

		EXPECT_EQ(FAIL, parse_counter_path(path, buffer, &e));
	}
}

} // namespace
