/* The list of sampled performance counters: creation and removal under the list lock,
 * the once-a-second pass with its error handling and re-attachment, and the averages.
 * One lock of this process guards the list, the entries' rings and states, and the
 * shared query: every change of the query waits for the collection, and no reader sees a
 * ring half stored. */
#include "nvnperf/perfstat.h"
#include "nvnperf/cputimes.h"

#include "nvncommon/alias.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"

#include <string.h>
#include <time.h>

#include <mutex>

perf_counter_entry *perf_counter_list = NULL;
collector_data *volatile collector = NULL;

namespace {

/* Inactive counters are attached again this often, not in every pass. */
const time_t REACTIVATION_PERIOD = 600;

pdh_query perf_query = NULL;
time_t next_reactivation = 0;
int collect_failed = 0;
/* The process's own: the list is this process's data, and another agent of the machine
 * has no part in it. Not recursive: the functions below call only the unlocked helpers. */
std::mutex perfstat_lock;

bool is_skipped_status(uint32_t status)
{
	return PDH_CSTATUS_INVALID_DATA == status || PDH_CALC_NEGATIVE_DENOMINATOR == status ||
			PDH_CALC_NEGATIVE_TIMEBASE == status || PDH_CALC_NEGATIVE_VALUE == status;
}

void free_entry_fields(perf_counter_entry *entry)
{
	free(entry->name);
	free(entry->counterpath);
	free(entry->history);
	free(entry);
}

/* The helpers below run with the list lock held. */

perf_counter_entry *find_entry(const char *name, const char *counterpath, int interval)
{
	for (perf_counter_entry *entry = perf_counter_list; NULL != entry; entry = entry->next) {
		if (NULL != name) {
			if (NULL != entry->name && 0 == strcmp(entry->name, name))
				return entry;
		} else if (entry->interval == interval && 0 == strcmp(entry->counterpath, counterpath)) {
			return entry;
		}
	}

	return NULL;
}

void store_value(perf_counter_entry *entry, double value)
{
	int last = (entry->last + 1) % entry->interval;

	if (entry->count == entry->interval)
		entry->sum -= entry->history[last];

	entry->history[last] = value;
	entry->sum += value;
	entry->last = last;

	if (entry->count < entry->interval)
		entry->count++;

	entry->state = COUNTER_READY;
}

void deactivate_entry(perf_counter_entry *entry)
{
	nvn_log(LOGLEVEL_DEBUG, "deactivate_perf_counter() counterpath:'%s'", entry->counterpath);

	entry->state = COUNTER_INACTIVE;
	entry->last = -1;
	entry->count = 0;
	entry->raw_slot = 0;
	entry->sum = 0;
}

double entry_average(const perf_counter_entry *entry, int n)
{
	double sum = 0;

	if (COUNTER_READY != entry->state || n > entry->interval || 0 >= entry->count)
		return 0;

	if (0 == n)
		return entry->sum / entry->count;

	int m = entry->count < n ? entry->count : n;

	for (int i = 0, index = entry->last; i < m; i++) {
		sum += entry->history[index];
		index = 0 == index ? entry->interval - 1 : index - 1;
	}

	return sum / m;
}

int ready_mean(const perf_counter_entry *entry, int n, double *mean)
{
	if (NULL == entry)
		return PERF_MEAN_NO_ENTRY;

	if (COUNTER_READY != entry->state)
		return PERF_MEAN_NOT_READY;

	*mean = entry_average(entry, n);

	return PERF_MEAN_READY;
}

/* Find-or-add in one step under the lock, so that two first requests of one counter
 * cannot both add it. quiet: an existing unnamed entry is returned without the
 * messages of an add (an item's lookup). *status: the attach's; *created: whether the
 * entry is new. */
perf_counter_entry *find_or_add(const char *name, const char *counterpath, int interval, bool quiet,
		uint32_t *status, bool *created)
{
	const char *function = "add_perf_counter";
	perf_counter_entry *entry;

	*status = 0;
	*created = false;

	if (quiet && NULL != (entry = find_entry(name, counterpath, interval)))
		return entry;

	nvn_log(LOGLEVEL_DEBUG, "In %s() counter:'%s' interval:%d", function, counterpath, interval);

	if (NULL == perf_query) {
		nvn_log(LOGLEVEL_WARNING, "PerfCounter '%s' FAILED: collector is not started!", counterpath);
		return NULL;
	}

	if (1 > interval || PERF_COUNTER_INTERVAL_MAX < interval) {
		nvn_log(LOGLEVEL_WARNING, "PerfCounter '%s' FAILED: interval value out of range", counterpath);
		return NULL;
	}

	if (NULL != (entry = find_entry(name, counterpath, interval))) {
		nvn_log(LOGLEVEL_DEBUG, "%s() counter '%s' already exists", function, counterpath);
		return entry;
	}

	entry = perf_counter_entry_create(name, counterpath, interval);
	*status = attach_counter(function, &entry->state, perf_query, counterpath, &entry->handle);
	entry->next = perf_counter_list;
	perf_counter_list = entry;
	*created = true;

	return entry;
}

} // namespace

perf_counter_entry *perf_counter_entry_create(const char *name, const char *counterpath, int interval)
{
	perf_counter_entry *entry = (perf_counter_entry *)NVN_CALLOC(NULL, 1, sizeof(perf_counter_entry));

	if (NULL != name)
		entry->name = NVN_STRDUP(NULL, name);
	entry->counterpath = NVN_STRDUP(NULL, counterpath);
	entry->interval = interval;
	entry->state = COUNTER_INACTIVE;
	entry->last = -1;
	entry->history = (double *)NVN_CALLOC(NULL, (size_t)interval, sizeof(double));

	return entry;
}

void perf_counter_entry_free(perf_counter_entry *entry)
{
	if (NULL != entry)
		free_entry_fields(entry);
}

void perf_counter_store(perf_counter_entry *entry, double value)
{
	std::lock_guard<std::mutex> hold(perfstat_lock);

	store_value(entry, value);
}

int init_perf_collector(void)
{
	const char *function = "init_perf_collector";
	int ret = FAIL;

	nvn_log(LOGLEVEL_DEBUG, "In %s()", function);

	std::lock_guard<std::mutex> hold(perfstat_lock);

	if (0 == open_counter_query(function, &perf_query)) {
		next_reactivation = time(NULL) + REACTIVATION_PERIOD;
		ret = SUCCEED;
	} else {
		perf_query = NULL;
	}

	nvn_log(LOGLEVEL_DEBUG, "End of %s():%s", function, result_code_name(ret));

	return ret;
}

int perf_collector_ready(void)
{
	std::lock_guard<std::mutex> hold(perfstat_lock);

	return NULL != perf_query ? SUCCEED : FAIL;
}

perf_counter_entry *find_perf_counter(const char *name, const char *counterpath, int interval)
{
	std::lock_guard<std::mutex> hold(perfstat_lock);

	return find_entry(name, counterpath, interval);
}

namespace {

/* A new entry whose attach failed for good stays in the list, inactive, but is no answer. */
perf_counter_entry *added_entry(perf_counter_entry *entry, uint32_t status, const char *counterpath)
{
	if (0 != status && PDH_CSTATUS_NO_INSTANCE != status) {
		nvn_log(LOGLEVEL_WARNING, "cannot add performance counter \"%s\": invalid format", counterpath);
		return NULL;
	}

	return entry;
}

} // namespace

perf_counter_entry *get_perf_counter(const char *counterpath, int interval)
{
	perf_counter_entry *entry;
	uint32_t status;
	bool created;

	{
		std::lock_guard<std::mutex> hold(perfstat_lock);

		entry = find_or_add(NULL, counterpath, interval, true, &status, &created);
	}

	return created ? added_entry(entry, status, counterpath) : entry;
}

perf_counter_entry *add_perf_counter(const char *name, const char *counterpath, int interval)
{
	perf_counter_entry *entry, *result;
	uint32_t status;
	bool created;

	{
		std::lock_guard<std::mutex> hold(perfstat_lock);

		entry = find_or_add(name, counterpath, interval, false, &status, &created);
	}

	if (!created)
		return entry;

	result = added_entry(entry, status, counterpath);

	/* Outside the lock: a duplicate alias ends the program. */
	if (NULL != name) {
		char *key = alloc_printf(NULL, "__UserPerfCounter[%s]", name);

		alias_add(name, key);
		free(key);
	}

	return result;
}

void schedule_perf_reactivation(time_t at)
{
	std::lock_guard<std::mutex> hold(perfstat_lock);

	next_reactivation = at;
}

void deactivate_perf_counter(perf_counter_entry *entry)
{
	std::lock_guard<std::mutex> hold(perfstat_lock);

	deactivate_entry(entry);
}

void perf_counter_restart(perf_counter_entry *entry)
{
	std::lock_guard<std::mutex> hold(perfstat_lock);

	entry->state = COUNTER_ADDED;
}

void remove_perf_counter(perf_counter_entry *entry)
{
	if (NULL == entry)
		return;

	std::unique_lock<std::mutex> hold(perfstat_lock);

	if (NULL == perf_counter_list)
		return;

	if (entry == perf_counter_list) {
		perf_counter_list = entry->next;
	} else {
		for (perf_counter_entry *e = perf_counter_list; NULL != e; e = e->next) {
			if (e->next == entry) {
				e->next = entry->next;
				break;
			}
		}
	}

	if (NULL != entry->handle)
		remove_query_counter(entry->handle);

	hold.unlock();
	free_entry_fields(entry);
}

void collect_perfstat(void)
{
	const char *function = "collect_perfstat";
	perf_counter_entry *entry;
	time_t now;

	std::lock_guard<std::mutex> hold(perfstat_lock);

	if (NULL == perf_query || NULL == perf_counter_list)
		return;

	nvn_log(LOGLEVEL_DEBUG, "In %s()", function);

	if ((now = time(NULL)) >= next_reactivation) {
		for (entry = perf_counter_list; NULL != entry; entry = entry->next) {
			if (COUNTER_INACTIVE == entry->state)
				attach_counter(function, &entry->state, perf_query, entry->counterpath, &entry->handle);
		}

		next_reactivation = now + REACTIVATION_PERIOD;
	}

	uint32_t status = collect_counter_query(function, "", perf_query);

	if (0 != status) {
		for (entry = perf_counter_list; NULL != entry; entry = entry->next) {
			if (COUNTER_INACTIVE != entry->state)
				deactivate_entry(entry);
		}

		nvn_log(LOGLEVEL_DEBUG, "%s() call to PdhCollectQueryData() failed: %s", function,
				nvn_module_error_text(status, L"PDH.DLL"));

		/* A collection that fails once says nothing about the counters: they are
		 * attached again by the next pass, not ten minutes later. Failures that go on
		 * are left to the usual period. */
		if (0 == collect_failed)
			next_reactivation = now;
		collect_failed = 1;
		goto out;
	}

	collect_failed = 0;

	for (entry = perf_counter_list; NULL != entry; entry = entry->next) {
		double value;
		int state;

		if (COUNTER_INACTIVE == entry->state)
			continue;

		if (0 != read_raw_counter(function, entry->counterpath, entry->handle, &entry->raw[entry->raw_slot])) {
			deactivate_entry(entry);
			continue;
		}

		/* On a copy: a value that is stored makes the entry ready, whatever the
		 * computation made of the state. */
		state = entry->state;
		status = compute_counter_value(function, entry->counterpath, &state, entry->handle, entry->raw,
				&entry->raw_slot, &value);

		if (0 == status)
			store_value(entry, value);
		else if (is_skipped_status(status))
			entry->state = state;
		else
			deactivate_entry(entry);
	}
out:
	nvn_log(LOGLEVEL_DEBUG, "End of %s()", function);
}

double perf_counter_average(const perf_counter_entry *entry, int n)
{
	std::lock_guard<std::mutex> hold(perfstat_lock);

	return entry_average(entry, n);
}

int perf_counter_ready_mean(const perf_counter_entry *entry, int n, double *mean)
{
	std::lock_guard<std::mutex> hold(perfstat_lock);

	return ready_mean(entry, n, mean);
}

int perf_counter_slot_mean(perf_counter_entry *const *slot, int n, double *mean)
{
	std::lock_guard<std::mutex> hold(perfstat_lock);

	return ready_mean(*slot, n, mean);
}

void perf_counter_slot_set(perf_counter_entry **slot, perf_counter_entry *entry)
{
	std::lock_guard<std::mutex> hold(perfstat_lock);

	*slot = entry;
}

perf_counter_entry *perf_counter_slot_take(perf_counter_entry **slot)
{
	std::lock_guard<std::mutex> hold(perfstat_lock);
	perf_counter_entry *entry = *slot;

	*slot = NULL;

	return entry;
}

void free_perf_collector(void)
{
	perf_counter_entry *entry;
	std::lock_guard<std::mutex> hold(perfstat_lock);

	if (NULL == perf_query)
		return;

	for (entry = perf_counter_list; NULL != entry; entry = entry->next) {
		if (NULL != entry->handle) {
			remove_query_counter(entry->handle);
			entry->handle = NULL;
		}
	}

	close_counter_query(perf_query);
	perf_query = NULL;

	while (NULL != (entry = perf_counter_list)) {
		perf_counter_list = entry->next;
		free_entry_fields(entry);
	}
}

void init_collector_data(void)
{
	const char *function = "init_collector_data";

	nvn_log(LOGLEVEL_DEBUG, "In %s()", function);

	int count = processor_count();
	collector_data *data = (collector_data *)NVN_CALLOC(NULL, 1,
			sizeof(collector_data) + sizeof(perf_counter_entry *) * (size_t)(count + 1));

	data->cpu_count = count;
	data->cpu_counters = (perf_counter_entry **)(data + 1);
	collector = data;

	nvn_log(LOGLEVEL_DEBUG, "End of %s()", function);
}

void free_collector_data(void)
{
	collector_data *data = collector;

	collector = NULL;
	free(data);
}
