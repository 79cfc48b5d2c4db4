/* Memory and swap items: physical memory and the paging file as the system reports
 * them at the request. */
#include "nvnsysinfo/handlers.h"

#include "nvncommon/dynamic.h"
#include "nvncommon/key.h"

#include <windows.h>
#include <psapi.h>

#include <string.h>

namespace {

// Answers the memory and swap items from system calls made at each request, with nothing kept
// between requests. read_memory hides which of two calls supplied the totals, and the handlers
// pick or derive one figure by mode. A parameter that cannot be read becomes an empty string,
// which selects the total. The "cached" mode goes its own way, since its figure comes from a
// different call.
void get_param(const char *params, int n, char *buffer, size_t size)
{
	if (0 != param_get(params, n, buffer, size))
		*buffer = '\0';
}

/* Physical memory and paging file totals from the newer call where it exists. */
typedef struct {
	uint64_t total_phys, avail_phys, total_page, avail_page;
} memory_totals;

void read_memory(memory_totals *m)
{
	// The newer function is reached through a pointer that may be null, so it must be tested
	// before the call.
	if (NULL != nvn_GlobalMemoryStatusEx) {
		MEMORYSTATUSEX status;

		// The result of the call is not checked; zeroing first makes a failed call leave totals of
		// 0, which the percentage modes refuse.
		memset(&status, 0, sizeof(status));
		// The call reads dwLength to learn the structure's size, so it must be set beforehand.
		status.dwLength = sizeof(status);
		nvn_GlobalMemoryStatusEx(&status);
		m->total_phys = status.ullTotalPhys;
		m->avail_phys = status.ullAvailPhys;
		m->total_page = status.ullTotalPageFile;
		m->avail_page = status.ullAvailPageFile;
	} else {
		MEMORYSTATUS status;

		memset(&status, 0, sizeof(status));
		status.dwLength = sizeof(status);
		GlobalMemoryStatus(&status);
		// These fields are pointer-sized, so a 32-bit build cannot show 4 GB or more through this
		// branch.
		m->total_phys = status.dwTotalPhys;
		m->avail_phys = status.dwAvailPhys;
		m->total_page = status.dwTotalPageFile;
		m->avail_page = status.dwAvailPageFile;
	}
}

} // namespace

int vm_memory_size(const char *key, const char *params, unsigned flags, item_result *result)
{
	char mode[16];
	memory_totals m;

	if (1 < param_count(params))
		return ITEM_FAIL;

	get_param(params, 1, mode, sizeof(mode));

	if (0 == strcmp(mode, "cached")) {
		PERFORMANCE_INFORMATION info;

		if (NULL == nvn_GetPerformanceInfo)
			return ITEM_FAIL;

		memset(&info, 0, sizeof(info));
		nvn_GetPerformanceInfo(&info, sizeof(info));
		// The cache is counted in pages. Both factors are widened first because 2,000,000 pages of
		// 4096 bytes make 8,192,000,000, more than 32 bits hold.
		result_set_uint64(result, (uint64_t)info.SystemCache * (uint64_t)info.PageSize);
		return ITEM_OK;
	}

	read_memory(&m);

	if ('\0' == *mode || 0 == strcmp(mode, "total")) {
		result_set_uint64(result, m.total_phys);
	} else if (0 == strcmp(mode, "free") || 0 == strcmp(mode, "available")) {
		result_set_uint64(result, m.avail_phys);
	} else if (0 == strcmp(mode, "used")) {
		result_set_uint64(result, m.total_phys - m.avail_phys);
	} else if (0 == strcmp(mode, "pused")) {
		if (0 == m.total_phys)
			return ITEM_FAIL;
		// The casts come before the division, which would otherwise drop the fraction: 6 of 8 GB
		// used gives 0.75, then 75.
		result_set_double(result, (double)(m.total_phys - m.avail_phys) / (double)m.total_phys * 100);
	} else if (0 == strcmp(mode, "pavailable")) {
		if (0 == m.total_phys)
			return ITEM_FAIL;
		result_set_double(result, (double)m.avail_phys / (double)m.total_phys * 100);
	} else {
		return ITEM_FAIL;
	}

	return ITEM_OK;
}

int system_swap_size(const char *key, const char *params, unsigned flags, item_result *result)
{
	char device[10], type[10];
	memory_totals m;

	if (2 < param_count(params))
		return ITEM_FAIL;

	get_param(params, 1, device, sizeof(device));
	get_param(params, 2, type, sizeof(type));

	// There are no figures for a single paging file, so only the sum over all is accepted.
	if ('\0' != *device && 0 != strcmp(device, "all"))
		return ITEM_FAIL;

	read_memory(&m);

	if ('\0' == *type || 0 == strcmp(type, "total"))
		result_set_uint64(result, m.total_page);
	else if (0 == strcmp(type, "free"))
		result_set_uint64(result, m.avail_page);
	else
		return ITEM_FAIL;

	return ITEM_OK;
}
