/* Processor times of the test's own behind the processor-times seam: processors in
 * groups, one reading of the times of all and of each that the test sets before every
 * read, failures on request, and the groups asked for. */
#ifndef NVN_TEST_FAKE_CPUTIMES_H
#define NVN_TEST_FAKE_CPUTIMES_H

#include "nvnperf/win32/cputimes_calls.h"

#include <stdint.h>
#include <string.h>

#include <vector>

/* Times in 100 ns; the kernel time includes the idle time, as the system counts it. */
struct fake_times {
	uint64_t idle, kernel, user;
};

class fake_cputimes {
public:
	std::vector<WORD> groups;       /* processors in each group */
	fake_times all = {};            /* GetSystemTimes */
	std::vector<fake_times> each;   /* every processor, group by group */
	size_t withheld = 0;            /* processors at the end that the system leaves out */
	bool times_fail = false;
	LONG query_status = 0;
	int plain_queries = 0;
	std::vector<USHORT> groups_asked;

	explicit fake_cputimes(std::vector<WORD> processors_per_group) : groups(std::move(processors_per_group))
	{
		active() = this;
		saved = cputimes_calls_use(&table);
	}

	~fake_cputimes()
	{
		cputimes_calls_use(saved);
		active() = nullptr;
	}

	fake_cputimes(const fake_cputimes &) = delete;
	fake_cputimes &operator=(const fake_cputimes &) = delete;

private:
	const cputimes_calls *saved;
	const cputimes_calls table = {active_processors, group_count, system_times, processor_times,
			group_processor_times};

	static fake_cputimes *&active()
	{
		static fake_cputimes *current = nullptr;
		return current;
	}

	static FILETIME filetime(uint64_t t)
	{
		FILETIME f = {(DWORD)(t & 0xFFFFFFFFu), (DWORD)(t >> 32)};

		return f;
	}

	static DWORD active_processors(WORD group)
	{
		DWORD n = 0;

		for (size_t g = 0; g < active()->groups.size(); g++) {
			if (ALL_PROCESSOR_GROUPS == group || g == group)
				n += active()->groups[g];
		}
		return n;
	}

	static WORD group_count(void)
	{
		return (WORD)active()->groups.size();
	}

	static BOOL system_times(FILETIME *idle, FILETIME *kernel, FILETIME *user)
	{
		const fake_times &t = active()->all;

		if (active()->times_fail)
			return FALSE;
		*idle = filetime(t.idle);
		*kernel = filetime(t.kernel);
		*user = filetime(t.user);
		return TRUE;
	}

	/* The records of one group, as many as fit, in bytes. */
	static LONG records_of(size_t group, processor_performance *records, ULONG size, ULONG *returned)
	{
		fake_cputimes *f = active();
		size_t first = 0, present = f->each.size() - f->withheld;

		for (size_t g = 0; g < group; g++)
			first += f->groups[g];

		*returned = 0;
		if (0 != f->query_status)
			return f->query_status;

		for (size_t i = first; i < first + f->groups[group] && i < present; i++) {
			if (*returned + sizeof(processor_performance) > size)
				break;

			processor_performance *r = records + *returned / sizeof(processor_performance);

			memset(r, 0, sizeof(*r));
			r->idle_time.QuadPart = (LONGLONG)f->each[i].idle;
			r->kernel_time.QuadPart = (LONGLONG)f->each[i].kernel;
			r->user_time.QuadPart = (LONGLONG)f->each[i].user;
			*returned += sizeof(processor_performance);
		}
		return 0;
	}

	/* The calling thread's group: the first. */
	static LONG processor_times(processor_performance *records, ULONG size, ULONG *returned)
	{
		active()->plain_queries++;
		return records_of(0, records, size, returned);
	}

	static LONG group_processor_times(USHORT group, processor_performance *records, ULONG size, ULONG *returned)
	{
		active()->groups_asked.push_back(group);
		return records_of(group, records, size, returned);
	}
};

#endif
