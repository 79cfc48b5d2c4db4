/* The process items' rules: proc_info's attributes and aggregates, and how a process's
 * name and user are matched. */
#ifndef NVN_PROC_H
#define NVN_PROC_H

#include "nvncommon/common.h"

/* proc_info attributes, in the order of their lookup list. */
typedef enum {
	PROC_VMSIZE,
	PROC_WKSET,
	PROC_PF,
	PROC_KTIME,
	PROC_UTIME,
	PROC_GDIOBJ,
	PROC_USEROBJ,
	PROC_IO_READ_B,
	PROC_IO_READ_OP,
	PROC_IO_WRITE_B,
	PROC_IO_WRITE_OP,
	PROC_IO_OTHER_B,
	PROC_IO_OTHER_OP,
} proc_attribute;

typedef enum {
	PROC_MIN,
	PROC_MAX,
	PROC_AVG,
	PROC_SUM,
} proc_aggregate;

/* The attribute or aggregate of a word (compared case-sensitively; empty gives the
 * default "vmsize" or "avg"); FAIL for any other word. */
int proc_attribute_by_name(const char *name, proc_attribute *attribute);
int proc_aggregate_by_name(const char *name, proc_aggregate *aggregate);

/* The running aggregate after one more value; n is the number of values combined
 * before it, and the aggregate starts at 0. */
double proc_combine(proc_aggregate aggregate, size_t n, double current, double value);

/* An empty filter matches everything, a name only its own text in any ASCII letter
 * case; a process without a name (null) matches only an empty filter. */
int proc_filter_matches(const char *filter, const char *name);

#endif
