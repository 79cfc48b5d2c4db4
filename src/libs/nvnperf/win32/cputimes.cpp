/* Processor times on Windows: GetSystemTimes for all processors, the system's processor
 * performance records per processor, group by group where there are several. */
#include "nvnperf/cputimes.h"
#include "nvnperf/win32/cputimes_calls.h"

#include <atomic>

namespace {

const ULONG SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION = 8;
const LONG STATUS_NOT_IMPLEMENTED_CODE = (LONG)0xC0000002;

typedef LONG (NTAPI *query_system_information_fn)(ULONG info_class, PVOID info, ULONG length, PULONG returned);
typedef LONG (NTAPI *query_system_information_ex_fn)(ULONG info_class, PVOID input, ULONG input_length,
		PVOID info, ULONG length, PULONG returned);

/* ntdll's functions are looked up once: the import libraries do not export them. */
FARPROC ntdll_function(const char *name)
{
	HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");

	return NULL != ntdll ? GetProcAddress(ntdll, name) : NULL;
}

DWORD active_processors(WORD group)
{
	return GetActiveProcessorCount(group);
}

WORD group_count(void)
{
	return GetActiveProcessorGroupCount();
}

BOOL system_times(FILETIME *idle, FILETIME *kernel, FILETIME *user)
{
	return GetSystemTimes(idle, kernel, user);
}

LONG processor_times(processor_performance *records, ULONG size, ULONG *returned)
{
	static const query_system_information_fn query = (query_system_information_fn)(void *)ntdll_function(
			"NtQuerySystemInformation");

	if (NULL == query)
		return STATUS_NOT_IMPLEMENTED_CODE;

	return query(SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION, records, size, returned);
}

LONG group_processor_times(USHORT group, processor_performance *records, ULONG size, ULONG *returned)
{
	static const query_system_information_ex_fn query = (query_system_information_ex_fn)(void *)ntdll_function(
			"NtQuerySystemInformationEx");

	if (NULL == query)
		return STATUS_NOT_IMPLEMENTED_CODE;

	return query(SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION, &group, sizeof(group), records, size, returned);
}

std::atomic<const cputimes_calls *> current_calls(&system_cputimes_calls);

// Joins the two 32-bit halves. The high half is widened before the shift, since shifting a 32-bit
// value by 32 would be undefined.
uint64_t filetime_value(const FILETIME *t)
{
	return ((uint64_t)t->dwHighDateTime << 32) | t->dwLowDateTime;
}

} // namespace

const cputimes_calls system_cputimes_calls = {
	active_processors,
	group_count,
	system_times,
	processor_times,
	group_processor_times,
};

const cputimes_calls *cputimes_calls_use(const cputimes_calls *calls)
{
	return current_calls.exchange(calls, std::memory_order_acq_rel);
}

struct cpu_sampler {
	int count;
	WORD groups;
	const cputimes_calls *calls;
	processor_performance *records; /* count records */
};

int processor_count(void)
{
	const cputimes_calls *calls = current_calls.load(std::memory_order_acquire);
	/* GetSystemInfo counts the processors of one group only: 64 at most. */
	DWORD count = calls->active_processors(ALL_PROCESSOR_GROUPS);

	if (0 == count) {
		SYSTEM_INFO info;

		GetSystemInfo(&info);
		count = info.dwNumberOfProcessors;
	}

	return 0 < (int)count ? (int)count : 1;
}

cpu_sampler *cpu_sampler_create(int count)
{
	cpu_sampler *sampler;
	processor_time probe[2];

	if (0 >= count)
		return NULL;

	sampler = (cpu_sampler *)NVN_CALLOC(NULL, 1, sizeof(cpu_sampler));
	sampler->count = count;
	sampler->calls = current_calls.load(std::memory_order_acquire);
	sampler->groups = sampler->calls->group_count();
	sampler->records = (processor_performance *)NVN_CALLOC(NULL, (size_t)count, sizeof(processor_performance));

	/* A source that cannot be read now will not be read later either. */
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

int cpu_sampler_read(cpu_sampler *sampler, processor_time *times)
{
	const cputimes_calls *calls = sampler->calls;
	FILETIME idle, kernel, user;
	ULONG size = (ULONG)(sizeof(processor_performance) * (size_t)sampler->count), returned = 0;
	int filled = 0;

	if (!calls->system_times(&idle, &kernel, &user))
		return FAIL;

	times[0].total = filetime_value(&kernel) + filetime_value(&user);
	times[0].busy = times[0].total - filetime_value(&idle);

	if (1 >= sampler->groups) {
		if (0 != calls->processor_times(sampler->records, size, &returned))
			return FAIL;
		filled = (int)(returned / sizeof(processor_performance));
	} else {
		for (USHORT group = 0; group < sampler->groups && filled < sampler->count; group++) {
			ULONG left = (ULONG)(sizeof(processor_performance) * (size_t)(sampler->count - filled));

			if (0 != calls->group_processor_times(group, sampler->records + filled, left, &returned))
				return FAIL;
			filled += (int)(returned / sizeof(processor_performance));
		}
	}

	for (int n = 0; n < sampler->count; n++) {
		const processor_performance *r = &sampler->records[n];

		if (n >= filled) {
			times[n + 1].busy = times[n + 1].total = 0;
			continue;
		}

		times[n + 1].total = (uint64_t)r->kernel_time.QuadPart + (uint64_t)r->user_time.QuadPart;
		times[n + 1].busy = times[n + 1].total - (uint64_t)r->idle_time.QuadPart;
	}

	return SUCCEED;
}
