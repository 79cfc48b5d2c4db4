/* The counter library's seam on Windows: each entry is one call of pdh.dll, one path
 * for every system but the single entry marked as Wine's. */
#include "nvnperf/pdh_api.h"

#include <windows.h>
#include <pdh.h>

#include <string.h>

namespace {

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

	memset(&result, 0, sizeof(result));
	rc = PdhCalculateCounterFromRawValue((PDH_HCOUNTER)counter, PDH_FMT_DOUBLE | PDH_FMT_NOCAP100, &first,
			NULL != previous ? &second : NULL, &result);

	*status = result.CStatus;
	*value = result.doubleValue;

	return (uint32_t)rc;
}

/* Wine's calculation reads the previous sample even when none is passed, and crashes
 * on the null: there the newest sample is passed a second time in its place. */
uint32_t calculate_on_wine(pdh_counter counter, const raw_counter *newest, const raw_counter *previous,
		uint32_t *status, double *value)
{
	return calculate(counter, newest, NULL != previous ? previous : newest, status, value);
}

bool running_on_wine(void)
{
	return NULL != GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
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
	lookup_name,
	open_query,
	add_counter,
	validate_path,
	remove_counter,
	collect,
	get_raw,
	/* The one entry that differs under Wine, chosen once: see calculate_on_wine. */
	running_on_wine() ? calculate_on_wine : calculate,
	close_query,
	sleep_ms,
};
