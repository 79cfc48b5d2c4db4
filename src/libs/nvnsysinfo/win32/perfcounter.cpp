/* Performance counter items: perf_counter[path,interval], and the names that
 * PerfCounter lines give to sampled counters. */
#include "nvnsysinfo/handlers.h"

#include "nvncommon/key.h"
#include "nvncommon/number.h"
#include "nvnlog/log.h"
#include "nvnperf/perfmon.h"
#include "nvnperf/perfstat.h"

#include <stdlib.h>

namespace {

const char PERF_COUNTER_NAME[] = "PERF_COUNTER";
const char USER_PERF_COUNTER_NAME[] = "USER_PERF_COUNTER";

/* A one-shot read as the item's value; a sampled entry of the same counter starts
 * again from a fresh sample. */
int read_once(const char *caller, const char *path, perf_counter_entry *entry, item_result *result)
{
	double value;

	if (0 != read_counter_once(caller, path, &value))
		return ITEM_FAIL;

	if (NULL != entry)
		perf_counter_restart(entry);

	result_set_double(result, value);
	return ITEM_OK;
}

} // namespace

int perf_counter(const char *key, const char *params, unsigned flags, item_result *result)
{
	char path[PDH_MAX_COUNTER_PATH], text[PDH_MAX_COUNTER_PATH];
	perf_counter_entry *entry;
	long interval = 1;
	int ret = ITEM_FAIL;
	double mean;

	nvn_log(LOGLEVEL_DEBUG, "In %s()", PERF_COUNTER_NAME);

	if (2 < param_count(params))
		goto out;

	if (0 != param_get(params, 1, path, sizeof(path)) || '\0' == *path)
		goto out;

	if (0 == param_get(params, 2, text, sizeof(text)) && '\0' != *text) {
		if (SUCCEED != is_unsigned_number(text))
			goto out;

		/* Any number past the largest interval is refused as one. */
		unsigned long long n = strtoull(text, NULL, 10);

		interval = 100000 < n ? 100000 : (long)n;
	}

	if (SUCCEED != check_counter_path(path))
		goto out;

	if (1 >= interval) {
		ret = read_once(PERF_COUNTER_NAME, path, NULL, result);
		goto out;
	}

	if (SUCCEED != perf_collector_ready()) {
		nvn_log(LOGLEVEL_DEBUG, "Collector is not started!");
		goto out;
	}

	/* Found or added in one step: concurrent first requests share one entry. */
	if (NULL == (entry = get_perf_counter(path, (int)interval)))
		goto out;

	if (PERF_MEAN_READY == perf_counter_ready_mean(entry, 0, &mean)) {
		result_set_double(result, mean);
		ret = ITEM_OK;
		goto out;
	}

	ret = read_once(PERF_COUNTER_NAME, path, entry, result);
out:
	nvn_log(LOGLEVEL_DEBUG, "End of %s()", PERF_COUNTER_NAME);

	return ret;
}

int user_perf_counter(const char *key, const char *params, unsigned flags, item_result *result)
{
	perf_counter_entry *entry;
	int ret = ITEM_FAIL;
	double mean;

	nvn_log(LOGLEVEL_DEBUG, "In %s()", USER_PERF_COUNTER_NAME);

	if (SUCCEED != perf_collector_ready()) {
		nvn_log(LOGLEVEL_DEBUG, "Collector is not started!");
		return ITEM_FAIL;
	}

	if (NULL != (entry = find_perf_counter(params, NULL, 0))) {
		if (PERF_MEAN_READY == perf_counter_ready_mean(entry, 0, &mean)) {
			result_set_double(result, mean);
			ret = ITEM_OK;
		} else {
			ret = read_once(USER_PERF_COUNTER_NAME, entry->counterpath, entry, result);
		}
	}

	nvn_log(LOGLEVEL_DEBUG, "End of %s()", USER_PERF_COUNTER_NAME);

	return ret;
}
