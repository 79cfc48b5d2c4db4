/* The counter library's seam in the native build: there are no counters, so every
 * query opens and every counter is unknown. */
#include "nvnperf/pdh_api.h"

#include <time.h>

namespace {

uint32_t lookup_name(uint32_t index, wchar_t *buffer, uint32_t *size)
{
	return PDH_CSTATUS_NO_OBJECT;
}

uint32_t open_query(pdh_query *query)
{
	// Only the address matters: it gives a non-null handle, and perfstat.cpp takes a null
	// perf_query to mean that the collector is not started.
	static int query_object;

	*query = &query_object;
	return 0;
}

uint32_t add_counter(pdh_query query, const wchar_t *path, pdh_counter *counter)
{
	return PDH_CSTATUS_NO_OBJECT;
}

uint32_t validate_path(const wchar_t *path)
{
	return PDH_CSTATUS_NO_OBJECT;
}

uint32_t remove_counter(pdh_counter counter)
{
	return 0;
}

uint32_t collect(pdh_query query)
{
	return 0;
}

uint32_t get_raw(pdh_counter counter, raw_counter *raw)
{
	return PDH_CSTATUS_NO_OBJECT;
}

uint32_t calculate(pdh_counter counter, const raw_counter *newest, const raw_counter *previous, uint32_t *status,
		double *value)
{
	// Neither *status nor *value is written, so a caller must test the return code before reading
	// them.
	return PDH_CSTATUS_NO_OBJECT;
}

void close_query(pdh_query query)
{
}

void sleep_ms(unsigned milliseconds)
{
	// The split keeps tv_nsec below one second, as nanosleep requires: 1500 ms becomes 1 s and
	// 500000000 ns.
	struct timespec t = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};

	// A signal can end the sleep early; the remainder is not slept.
	nanosleep(&t, NULL);
}

} // namespace

// Initialized by position, so the order must match the fields of pdh_api.
const pdh_api platform_pdh = {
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
