/* The counter library's seam on Windows: each entry is one call of pdh.dll. The path
 * parser of the library is never called: where it is missing, calling it ends the
 * process. */
#include "nvnperf/pdh_api.h"

#include <windows.h>
#include <pdh.h>

#include <string.h>

namespace {

bool running_on_wine(void)
{
	static const bool wine = NULL != GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");

	return wine;
}

/* Wine's calculation reads the previous sample even when none is passed, and crashes
 * on the null; there it gets the newest sample a second time instead. */
bool calculation_needs_previous(void)
{
	return running_on_wine();
}


void to_raw(const PDH_RAW_COUNTER *from, raw_counter *to)
{
	to->status = from->CStatus;
	to->time_stamp = ((uint64_t)from->TimeStamp.dwHighDateTime << 32) | from->TimeStamp.dwLowDateTime;
	to->first_value = from->FirstValue;
	to->second_value = from->SecondValue;
	to->multi_count = from->MultiCount;
}

void from_raw(const raw_counter *from, PDH_RAW_COUNTER *to)
{
	to->CStatus = from->status;
	to->TimeStamp.dwHighDateTime = (DWORD)(from->time_stamp >> 32);
	to->TimeStamp.dwLowDateTime = (DWORD)from->time_stamp;
	to->FirstValue = from->first_value;
	to->SecondValue = from->second_value;
	to->MultiCount = from->multi_count;
}

uint32_t make_path(const counter_path_elements *elements, wchar_t *buffer, uint32_t *size)
{
	PDH_COUNTER_PATH_ELEMENTS_W e;
	DWORD units = *size;
	PDH_STATUS status;

	/* Wine writes an instance index into every path, the "none" index too, and then
	 * finds no such counter: the path is written by the grammar there. */
	if (running_on_wine())
		return format_counter_path(elements, buffer, size);

	e.szMachineName = const_cast<wchar_t *>(elements->machine);
	e.szObjectName = const_cast<wchar_t *>(elements->object);
	e.szInstanceName = const_cast<wchar_t *>(elements->instance);
	e.szParentInstance = const_cast<wchar_t *>(elements->parent);
	e.dwInstanceIndex = elements->instance_index;
	e.szCounterName = const_cast<wchar_t *>(elements->counter);

	status = PdhMakeCounterPathW(&e, buffer, &units, 0);
	*size = units;

	return (uint32_t)status;
}

uint32_t lookup_name(uint32_t index, wchar_t *buffer, uint32_t *size)
{
	DWORD units = *size;
	PDH_STATUS status = PdhLookupPerfNameByIndexW(NULL, index, buffer, &units);

	*size = units;
	return (uint32_t)status;
}

uint32_t open_query(pdh_query *query)
{
	PDH_HQUERY handle = NULL;
	PDH_STATUS status = PdhOpenQueryW(NULL, 0, &handle);

	if (ERROR_SUCCESS == status)
		*query = handle;
	return (uint32_t)status;
}

uint32_t add_counter(pdh_query query, const wchar_t *path, pdh_counter *counter)
{
	PDH_HCOUNTER handle = NULL;
	PDH_STATUS status = PdhAddCounterW((PDH_HQUERY)query, path, 0, &handle);

	if (ERROR_SUCCESS == status)
		*counter = handle;
	return (uint32_t)status;
}

uint32_t validate_path(const wchar_t *path)
{
	return (uint32_t)PdhValidatePathW(path);
}

uint32_t remove_counter(pdh_counter counter)
{
	return (uint32_t)PdhRemoveCounter((PDH_HCOUNTER)counter);
}

uint32_t collect(pdh_query query)
{
	return (uint32_t)PdhCollectQueryData((PDH_HQUERY)query);
}

uint32_t get_raw(pdh_counter counter, raw_counter *raw)
{
	PDH_RAW_COUNTER sample;
	PDH_STATUS status;

	memset(&sample, 0, sizeof(sample));
	status = PdhGetRawCounterValue((PDH_HCOUNTER)counter, NULL, &sample);
	to_raw(&sample, raw);

	return (uint32_t)status;
}

uint32_t calculate(pdh_counter counter, const raw_counter *newest, const raw_counter *previous, uint32_t *status,
		double *value)
{
	PDH_RAW_COUNTER first, second;
	PDH_FMT_COUNTERVALUE result;
	PDH_STATUS rc;

	from_raw(newest, &first);
	if (NULL != previous)
		from_raw(previous, &second);
	else if (calculation_needs_previous())
		previous = newest, second = first;

	memset(&result, 0, sizeof(result));
	rc = PdhCalculateCounterFromRawValue((PDH_HCOUNTER)counter, PDH_FMT_DOUBLE | PDH_FMT_NOCAP100, &first,
			NULL != previous ? &second : NULL, &result);

	*status = result.CStatus;
	*value = result.doubleValue;

	return (uint32_t)rc;
}

void close_query(pdh_query query)
{
	PdhCloseQuery((PDH_HQUERY)query);
}

void sleep_ms(unsigned milliseconds)
{
	Sleep(milliseconds);
}

} // namespace

const pdh_api platform_pdh = {
	make_path,
	lookup_name,
	open_query,
	add_counter,
	validate_path,
	remove_counter,
	collect,
	get_raw,
	calculate,
	close_query,
	sleep_ms,
};
