/* proc_info's attribute and aggregate words, the aggregation and the name matching of
 * the process items. */
#include "nvnsysinfo/proc.h"

#include "nvncommon/str.h"

#include <stdint.h>
#include <string.h>

namespace {

// Ties one accepted spelling to its enum value, so a new attribute needs a row here as well as an
// enumerator.
struct attribute_word {
	const char *name;
	proc_attribute attribute;
};

const attribute_word attribute_words[] = {
	{"vmsize", PROC_VMSIZE},
	{"wkset", PROC_WKSET},
	{"pf", PROC_PF},
	{"ktime", PROC_KTIME},
	{"utime", PROC_UTIME},
	{"gdiobj", PROC_GDIOBJ},
	{"userobj", PROC_USEROBJ},
	{"io_read_b", PROC_IO_READ_B},
	{"io_read_op", PROC_IO_READ_OP},
	{"io_write_b", PROC_IO_WRITE_B},
	{"io_write_op", PROC_IO_WRITE_OP},
	{"io_other_b", PROC_IO_OTHER_B},
	{"io_other_op", PROC_IO_OTHER_OP},
};

struct aggregate_word {
	const char *name;
	proc_aggregate aggregate;
};

const aggregate_word aggregate_words[] = {
	{"min", PROC_MIN},
	{"max", PROC_MAX},
	{"avg", PROC_AVG},
	{"sum", PROC_SUM},
};

} // namespace

// Scans the words in table order; when none fits, *attribute keeps what the caller had in it.
int proc_attribute_by_name(const char *name, proc_attribute *attribute)
{
	if ('\0' == *name)
		name = "vmsize";

	for (const attribute_word &w : attribute_words) {
		if (0 == strcmp(w.name, name)) {
			*attribute = w.attribute;
			return SUCCEED;
		}
	}

	return FAIL;
}

int proc_aggregate_by_name(const char *name, proc_aggregate *aggregate)
{
	if ('\0' == *name)
		name = "avg";

	for (const aggregate_word &w : aggregate_words) {
		if (0 == strcmp(w.name, name)) {
			*aggregate = w.aggregate;
			return SUCCEED;
		}
	}

	return FAIL;
}

// Folds one value at a time, so the caller needs no array and must raise n by one after each call.
double proc_combine(proc_aggregate aggregate, size_t n, double current, double value)
{
	switch (aggregate) {
	case PROC_MIN:
		// With n 0 the starting 0 is not a real value; without this test a minimum over positive
		// values would stay 0.
		return 0 == n || value < current ? value : current;
	case PROC_MAX:
		return 0 == n || value > current ? value : current;
	case PROC_AVG:
		// Rebuilds the old sum from the mean: n 2, current 3 and value 6 give (2 * 3 + 6) / 3 = 4.
		return (static_cast<double>(n) * current + value) / static_cast<double>(n + 1);
	default:
		return current + value;
	}
}

int proc_filter_matches(const char *filter, const char *name)
{
	if ('\0' == *filter)
		return 1;

	// SIZE_MAX lifts the length limit, so a filter that is just a prefix of the name does not
	// match.
	return NULL != name && 0 == compare_nocase_n(filter, name, SIZE_MAX);
}
