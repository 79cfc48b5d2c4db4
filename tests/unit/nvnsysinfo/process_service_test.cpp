/* Rules of the process and service items: proc_info's words and aggregates, name and
 * user matching, service_state's codes and the start type and state words. */

#include "nvnsysinfo/proc.h"
#include "nvnsysinfo/services.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ProcInfo, Words)
{
	struct word_case {
		const char *word;
		int rc;
		int value;
	};
	// The empty word picks the default, vmsize here and avg among the aggregates. Words match
	// whole and with case, so the bare prefix "io" is refused.
	const word_case attributes[] = {
		{"", SUCCEED, PROC_VMSIZE},
		{"vmsize", SUCCEED, PROC_VMSIZE},
		{"wkset", SUCCEED, PROC_WKSET},
		{"pf", SUCCEED, PROC_PF},
		{"ktime", SUCCEED, PROC_KTIME},
		{"utime", SUCCEED, PROC_UTIME},
		{"gdiobj", SUCCEED, PROC_GDIOBJ},
		{"userobj", SUCCEED, PROC_USEROBJ},
		{"io_read_b", SUCCEED, PROC_IO_READ_B},
		{"io_read_op", SUCCEED, PROC_IO_READ_OP},
		{"io_write_b", SUCCEED, PROC_IO_WRITE_B},
		{"io_write_op", SUCCEED, PROC_IO_WRITE_OP},
		{"io_other_b", SUCCEED, PROC_IO_OTHER_B},
		{"io_other_op", SUCCEED, PROC_IO_OTHER_OP},
		{"WKSET", FAIL, 0},
		{"vmsize ", FAIL, 0},
		{"io", FAIL, 0},
	};
	const word_case aggregates[] = {
		{"", SUCCEED, PROC_AVG},
		{"min", SUCCEED, PROC_MIN},
		{"max", SUCCEED, PROC_MAX},
		{"avg", SUCCEED, PROC_AVG},
		{"sum", SUCCEED, PROC_SUM},
		{"Sum", FAIL, 0},
		{"count", FAIL, 0},
	};

	for (const word_case &c : attributes) {
		// Starts at the last attribute, so for the other words a lookup that reports success
		// without storing a value is caught.
		proc_attribute a = PROC_IO_OTHER_OP;

		ASSERT_EQ(c.rc, proc_attribute_by_name(c.word, &a)) << c.word;
		if (SUCCEED == c.rc) {
			EXPECT_EQ(c.value, a) << c.word;
		}
	}

	for (const word_case &c : aggregates) {
		proc_aggregate a = PROC_SUM;

		ASSERT_EQ(c.rc, proc_aggregate_by_name(c.word, &a)) << c.word;
		if (SUCCEED == c.rc) {
			EXPECT_EQ(c.value, a) << c.word;
		}
	}
}

TEST(ProcInfo, Aggregates)
{
	struct aggregate_case {
		proc_aggregate aggregate;
		std::vector<double> values;
		double expected;
	};
	const aggregate_case cases[] = {
		{PROC_MIN, {5, 3, 9}, 3},
		{PROC_MIN, {7}, 7},
		/* The first value is taken even when it is above the starting 0. */
		{PROC_MIN, {4, 8}, 4},
		{PROC_MAX, {5, 3, 9, 1}, 9},
		{PROC_AVG, {2, 4, 9}, 5},
		{PROC_AVG, {1.5}, 1.5},
		{PROC_SUM, {2, 4, 9.5}, 15.5},
		{PROC_SUM, {}, 0},
		{PROC_AVG, {}, 0},
	};

	// Feeds the values through proc_combine one at a time. Nothing divides at the end, so for the
	// average each call must return the mean so far: 2, then (2 + 4) / 2 = 3, then (3 * 2 + 9) / 3
	// = 5.
	for (const aggregate_case &c : cases) {
		double value = 0;
		size_t n = 0;

		// The second argument is the number of values already taken, so 0 marks the first one.
		for (double v : c.values)
			value = proc_combine(c.aggregate, n++, value, v);

		// With no values the loop does not run, and the expected 0 is the start value.
		EXPECT_DOUBLE_EQ(c.expected, value) << c.aggregate << " over " << c.values.size();
	}
}

TEST(ProcNum, FilterMatching)
{
	struct match_case {
		const char *filter;
		const char *name;
		int matches;
	};
	// The filter must equal the whole name, apart from ASCII case. An empty filter accepts
	// anything, even a process without a name, which a filled filter refuses. The last pair
	// differs by 0x20 in its second byte, the same distance as between ASCII cases, so folding
	// bytes blindly would wrongly match it.
	const match_case cases[] = {
		{"svchost.exe", "svchost.exe", 1},
		{"SVCHOST.EXE", "svchost.exe", 1},
		{"svchost.exe", "SvcHost.Exe", 1},
		{"svchost", "svchost.exe", 0},
		{"svchost.exe", "svchost.exe2", 0},
		{"svchost.exe", NULL, 0},
		{"", NULL, 1},
		{"", "any.exe", 1},
		{"system", "SYSTEM", 1},
		/* Only ASCII letters fold. */
		{"\xc3\xa9.exe", "\xc3\x89.exe", 0},
	};

	// A null name is shown as the word "null", since a null char pointer must not be streamed.
	for (const match_case &c : cases)
		EXPECT_EQ(c.matches, proc_filter_matches(c.filter, c.name)) << c.filter << " / " << (c.name ? c.name : "null");
}

TEST(ServiceState, CodesOfStates)
{
	/* System states 1 stopped, 2 start pending, 3 stop pending, 4 running, 5 continue
	 * pending, 6 pause pending, 7 paused. */
	const int codes[] = {7, 6, 2, 5, 0, 4, 3, 1, 7};
	// For states 1 to 7 the bit is 1 << (state - 1), so running, state 4, gives 8.
	const uint32_t bits[] = {0, 1, 2, 4, 8, 16, 32, 64, 0};

	// Runs one past the known states at both ends: 0 and 8 give code 7 and no bit.
	for (uint32_t state = 0; state <= 8; state++) {
		EXPECT_EQ(codes[state], service_state_code(state)) << state;
		EXPECT_EQ(bits[state], service_state_bit(state)) << state;
	}
}

TEST(Services, Words)
{
	struct word_case {
		const char *word;
		int rc;
		uint32_t value;
	};
	const word_case types[] = {
		{"", SUCCEED, SERVICE_START_ANY},
		{"all", SUCCEED, SERVICE_START_ANY},
		{"automatic", SUCCEED, 2},
		{"manual", SUCCEED, 3},
		{"disabled", SUCCEED, 4},
		{"Automatic", FAIL, 0},
		{"auto", FAIL, 0},
	};
	// Masks of the bits that service_state_bit gives. All seven add up to 127, and "started" is
	// all but stopped, 127 - 1 = 126, so it includes the pending states and paused.
	const word_case states[] = {
		{"", SUCCEED, 127},
		{"all", SUCCEED, 127},
		{"stopped", SUCCEED, 1},
		{"started", SUCCEED, 126},
		{"start_pending", SUCCEED, 2},
		{"stop_pending", SUCCEED, 4},
		{"running", SUCCEED, 8},
		{"continue_pending", SUCCEED, 16},
		{"pause_pending", SUCCEED, 32},
		{"paused", SUCCEED, 64},
		{"Running", FAIL, 0},
		{"pending", FAIL, 0},
	};

	for (const word_case &c : types) {
		uint32_t v = 0;

		ASSERT_EQ(c.rc, service_start_type_by_name(c.word, &v)) << c.word;
		if (SUCCEED == c.rc) {
			EXPECT_EQ(c.value, v) << c.word;
		}
	}

	for (const word_case &c : states) {
		// No accepted state word stands for 0, so a mask left unset would show.
		uint32_t v = 0;

		ASSERT_EQ(c.rc, service_state_bits_by_name(c.word, &v)) << c.word;
		if (SUCCEED == c.rc) {
			EXPECT_EQ(c.value, v) << c.word;
		}
	}
}

}
