/* Processor times on Windows: GetSystemTimes for all processors, the system's processor
 * performance records per processor, group by group where there are several. */
#include "nvnperf/cputimes.h"

#include <windows.h>

namespace {

/* The system's record of one processor; times in 100 ns, the kernel time including
 * the idle time. */
typedef struct {
	// Kernel and user time together make up the processor's whole time. With kernel 900, of which
	// 700 idle, and user 100, the total is 1000 and the busy part 300.
	LARGE_INTEGER idle_time;
	LARGE_INTEGER kernel_time;
	LARGE_INTEGER user_time;
	LARGE_INTEGER dpc_time;
	LARGE_INTEGER interrupt_time;
	// The structure is padded after this field to 48 bytes. The record count is worked out from
	// that size, so the layout has to match what the system writes.
	ULONG interrupt_count;
} processor_performance;

const ULONG SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION = 8;

typedef LONG (NTAPI *query_system_information_fn)(ULONG info_class, PVOID info, ULONG length, PULONG returned);
typedef LONG (NTAPI *query_system_information_ex_fn)(ULONG info_class, PVOID input, ULONG input_length,
		PVOID info, ULONG length, PULONG returned);

// Joins the two 32-bit halves. The high half is widened before the shift, since shifting a 32-bit
// value by 32 would be undefined.
uint64_t filetime_value(const FILETIME *t)
{
	return ((uint64_t)t->dwHighDateTime << 32) | t->dwLowDateTime;
}

} // namespace

struct cpu_sampler {
	int count;
	WORD groups;
	query_system_information_fn query;
	query_system_information_ex_fn query_ex;
	processor_performance *records; /* count records */
};

int processor_count(void)
{
	/* GetSystemInfo counts the processors of one group only: 64 at most. */
	DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);

	if (0 == count) {
		SYSTEM_INFO info;

		GetSystemInfo(&info);
		count = info.dwNumberOfProcessors;
	}

	// A count too large for int turns negative in the cast and gives 1, so callers get at least
	// one processor.
	return 0 < (int)count ? (int)count : 1;
}

// Returns a sampler only after one trial read has worked. The caller releases it with
// cpu_sampler_free.
cpu_sampler *cpu_sampler_create(int count)
{
	HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
	cpu_sampler *sampler;
	processor_time probe[2];

	if (NULL == ntdll || 0 >= count)
		return NULL;

	sampler = (cpu_sampler *)NVN_CALLOC(NULL, 1, sizeof(cpu_sampler));
	sampler->count = count;
	// A result of 0, which means the call failed, is later handled like a single group.
	sampler->groups = GetActiveProcessorGroupCount();
	sampler->query = (query_system_information_fn)(void *)GetProcAddress(ntdll, "NtQuerySystemInformation");
	sampler->query_ex = (query_system_information_ex_fn)(void *)GetProcAddress(ntdll, "NtQuerySystemInformationEx");
	sampler->records = (processor_performance *)NVN_CALLOC(NULL, (size_t)count, sizeof(processor_performance));

	/* A source that cannot be read now will not be read later either. */
	if (NULL == sampler->query || (1 < sampler->groups && NULL == sampler->query_ex)) {
		cpu_sampler_free(sampler);
		return NULL;
	}

	// A read fills count + 1 entries, the total first and then one per processor. The two entries
	// of probe are therefore enough for one processor.
	processor_time *times = 1 == count ? probe : (processor_time *)NVN_CALLOC(NULL, (size_t)count + 1,
			sizeof(processor_time));
	int rc = cpu_sampler_read(sampler, times);

	if (times != probe)
		free(times);

	if (SUCCEED != rc) {
		cpu_sampler_free(sampler);
		return NULL;
	}

	return sampler;
}

void cpu_sampler_free(cpu_sampler *sampler)
{
	if (NULL == sampler)
		return;

	free(sampler->records);
	free(sampler);
}

// Entry 0 of times is the sum over all processors and entry n + 1 is processor n. On FAIL, entry 0
// may already have been written.
int cpu_sampler_read(cpu_sampler *sampler, processor_time *times)
{
	FILETIME idle, kernel, user;
	ULONG size = (ULONG)(sizeof(processor_performance) * (size_t)sampler->count), returned = 0;
	int filled = 0;

	if (!GetSystemTimes(&idle, &kernel, &user))
		return FAIL;

	times[0].total = filetime_value(&kernel) + filetime_value(&user);
	times[0].busy = times[0].total - filetime_value(&idle);

	if (1 >= sampler->groups) {
		if (0 != sampler->query(SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION, sampler->records, size, &returned))
			return FAIL;
		filled = (int)(returned / sizeof(processor_performance));
	} else {
		// Each group's records are placed behind those of the groups before it. With two groups of
		// 64, the second starts at record 64. Stopping once filled reaches count keeps left above
		// zero.
		for (USHORT group = 0; group < sampler->groups && filled < sampler->count; group++) {
			ULONG left = (ULONG)(sizeof(processor_performance) * (size_t)(sampler->count - filled));

			if (0 != sampler->query_ex(SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION, &group, sizeof(group),
					sampler->records + filled, left, &returned))
				return FAIL;
			filled += (int)(returned / sizeof(processor_performance));
		}
	}

	for (int n = 0; n < sampler->count; n++) {
		const processor_performance *r = &sampler->records[n];

		// Fewer records came back than were asked for. The rest are reported as zero, so leftovers
		// of an earlier read don't show.
		if (n >= filled) {
			times[n + 1].busy = times[n + 1].total = 0;
			continue;
		}

		times[n + 1].total = (uint64_t)r->kernel_time.QuadPart + (uint64_t)r->user_time.QuadPart;
		times[n + 1].busy = times[n + 1].total - (uint64_t)r->idle_time.QuadPart;
	}

	return SUCCEED;
}
