/* The list of sampled performance counters: creation and removal under the list lock,
 * the once-a-second pass with its error handling and re-attachment, and the averages. */
#include "nvnwin32/perfstat.h"
#include "nvnwin32/cputimes.h"

#include "nvncommon/alias.h"
#include "nvncommon/mutex.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"

#include <string.h>
#include <time.h>

// Samples performance counters through one shared PDH query and keeps their recent values in
// rings. init_perf_collector opens the query, add_perf_counter links entries, and collect_perfstat
// takes an active entry from raw sample to computed value to perf_counter_store, whose ring and
// running sum perf_counter_average reads. An entry that fails goes inactive with an empty ring and
// waits for next_reactivation. The list lock covers changes to the links, while lookups and the
// collecting pass walk the list without it. Once free_perf_collector has cleared the query, adding
// and collecting stop at their first test.
perf_counter_entry *volatile perf_counter_list = NULL;
collector_data *volatile collector = NULL;

namespace {

/* Inactive counters are attached again this often, not in every pass. */
const time_t REACTIVATION_PERIOD = 600;

// Null while the collector is not running; perf_collector_ready reports nothing else.
pdh_query perf_query = NULL;
time_t next_reactivation = 0;
// Stays set while collections keep failing, so that only the first failure of a run brings
// re-attachment forward.
int collect_failed = 0;
named_mutex perfstat_lock = NVN_MUTEX_NULL;

// These results mean that a pass gives no value, not that the counter is broken: collect_perfstat
// then keeps the entry's ring instead of emptying it.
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

} // namespace

// The interval must be at least 1, because perf_counter_store takes a remainder by it. The zeroed
// allocation leaves the link, handle, count and sum empty, and the name null when none is given.
perf_counter_entry *perf_counter_entry_create(const char *name, const char *counterpath, int interval)
{
	perf_counter_entry *entry = (perf_counter_entry *)NVN_CALLOC(NULL, 1, sizeof(perf_counter_entry));

	if (NULL != name)
		entry->name = NVN_STRDUP(NULL, name);
	entry->counterpath = NVN_STRDUP(NULL, counterpath);
	entry->interval = interval;
	entry->state = COUNTER_INACTIVE;
	// With -1 the first store lands in slot 0, since (-1 + 1) % interval is 0.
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
	int last = (entry->last + 1) % entry->interval;

	// In a full ring the slot about to be overwritten holds the oldest value, so it leaves the sum
	// first. With interval 3 and 10, 20, 30 stored, the sum is 60; storing 40 goes to slot 0 and
	// gives 60 - 10 + 40 = 90.
	if (entry->count == entry->interval)
		entry->sum -= entry->history[last];

	entry->history[last] = value;
	entry->sum += value;
	entry->last = last;

	if (entry->count < entry->interval)
		entry->count++;

	entry->state = COUNTER_READY;
}

int init_perf_collector(int create_lock)
{
	const char *function = "init_perf_collector";
	int ret = FAIL;

	nvn_log(LOGLEVEL_DEBUG, "In %s()", function);

	if (0 != create_lock && SUCCEED != named_mutex_create(&perfstat_lock, "NVN_MUTEX_PERFSTAT")) {
		nvn_print_error("cannot create mutex for performance counters");
		exit(1);
	}

	if (0 == open_counter_query(function, &perf_query)) {
		// The first re-attachment is a full period away, as add_perf_counter attaches each new
		// entry itself.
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
	return NULL != perf_query ? SUCCEED : FAIL;
}

// A given name decides alone, and path and interval are then ignored. With a null name both must
// match, whether or not the entry found has a name of its own.
perf_counter_entry *find_perf_counter(const char *name, const char *counterpath, int interval)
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

perf_counter_entry *add_perf_counter(const char *name, const char *counterpath, int interval)
{
	const char *function = "add_perf_counter";
	perf_counter_entry *entry, *result;
	uint32_t status;

	nvn_log(LOGLEVEL_DEBUG, "In %s() counter:'%s' interval:%d", function, counterpath, interval);

	if (NULL == perf_query) {
		nvn_log(LOGLEVEL_WARNING, "PerfCounter '%s' FAILED: collector is not started!", counterpath);
		return NULL;
	}

	// The lower bound keeps the ring arithmetic from dividing by zero; the upper one limits a ring
	// to 900 doubles, 7200 bytes.
	if (1 > interval || PERF_COUNTER_INTERVAL_MAX < interval) {
		nvn_log(LOGLEVEL_WARNING, "PerfCounter '%s' FAILED: interval value out of range", counterpath);
		return NULL;
	}

	if (NULL != (entry = find_perf_counter(name, counterpath, interval))) {
		nvn_log(LOGLEVEL_DEBUG, "%s() counter '%s' already exists", function, counterpath);
		return entry;
	}

	entry = perf_counter_entry_create(name, counterpath, interval);
	status = attach_counter(function, &entry->state, perf_query, counterpath, &entry->handle);

	/* Linked only once built and attached: walkers without the lock see it whole. */
	NAMED_MUTEX_LOCK(&perfstat_lock);
	entry->next = perf_counter_list;
	perf_counter_list = entry;
	NAMED_MUTEX_UNLOCK(&perfstat_lock);

	result = entry;

	if (0 != status && PDH_CSTATUS_NO_INSTANCE != status) {
		nvn_log(LOGLEVEL_WARNING, "cannot add performance counter \"%s\": invalid format", counterpath);
		result = NULL;
	}

	if (NULL != name) {
		char *key = alloc_printf(NULL, "__UserPerfCounter[%s]", name);

		alias_add(name, key);
		free(key);
	}

	return result;
}

// A time that has already come makes the very next pass re-attach; that pass then sets the
// following date itself.
void schedule_perf_reactivation(time_t at)
{
	next_reactivation = at;
}

void deactivate_perf_counter(perf_counter_entry *entry)
{
	nvn_log(LOGLEVEL_DEBUG, "deactivate_perf_counter() counterpath:'%s'", entry->counterpath);

	/* The state first: a reader that still sees the entry ready finds a ring that is
	 * only emptied after it. */
	entry->state = COUNTER_INACTIVE;
	entry->last = -1;
	entry->count = 0;
	entry->raw_slot = 0;
	entry->sum = 0;
}

// Frees the entry after unlinking it, so the caller's pointer is dead afterwards. The head has no
// predecessor and is handled apart; for another entry the walk looks for the one that links to it.
void remove_perf_counter(perf_counter_entry *entry)
{
	if (NULL == entry || NULL == perf_counter_list)
		return;

	NAMED_MUTEX_LOCK(&perfstat_lock);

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

	NAMED_MUTEX_UNLOCK(&perfstat_lock);

	if (NULL != entry->handle)
		remove_query_counter(entry->handle);

	free_entry_fields(entry);
}

void collect_perfstat(void)
{
	const char *function = "collect_perfstat";
	perf_counter_entry *entry;
	time_t now;

	if (NULL == perf_query || NULL == perf_counter_list)
		return;

	nvn_log(LOGLEVEL_DEBUG, "In %s()", function);

	// Attaching comes before the collection below, so that a counter brought back here can take
	// part in this same pass.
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
				deactivate_perf_counter(entry);
		}

		nvn_log(LOGLEVEL_DEBUG, "%s() call to PdhCollectQueryData() failed: %s", function,
				nvn_module_error_text(status, L"PDH.DLL"));

		/* A collection that fails once says nothing about the counters: they are
		 * attached again by the next pass, not ten minutes later. Failures that go on
		 * are left to the usual period. */
		if (0 == collect_failed)
			next_reactivation = now;
		// Example: a first failure at 1000 sets the date to 1000, so the pass at 1001 attaches
		// again and moves the date to 1601. If that pass fails too, the flag is already set and
		// 1601 stands.
		collect_failed = 1;
		goto out;
	}

	// A collection that works ends the run of failures and makes the quick retry available again.
	collect_failed = 0;

	for (entry = perf_counter_list; NULL != entry; entry = entry->next) {
		double value;
		int state;

		if (COUNTER_INACTIVE == entry->state)
			continue;

		// One counter that cannot be read is emptied on its own; the pass goes on with the others.
		if (0 != read_raw_counter(function, entry->counterpath, entry->handle, &entry->raw[entry->raw_slot])) {
			deactivate_perf_counter(entry);
			continue;
		}

		/* Worked on a copy: the items read the state from other threads. */
		state = entry->state;
		status = compute_counter_value(function, entry->counterpath, &state, entry->handle, entry->raw,
				&entry->raw_slot, &value);

		// Three outcomes: a value enters the ring, a skipped status only publishes the state
		// worked out on the copy, and another error empties the ring and leaves the entry to
		// re-attachment.
		if (0 == status)
			perf_counter_store(entry, value);
		else if (is_skipped_status(status))
			entry->state = state;
		else
			deactivate_perf_counter(entry);
	}
out:
	nvn_log(LOGLEVEL_DEBUG, "End of %s()", function);
}

double perf_counter_average(const perf_counter_entry *entry, int n)
{
	/* Read once: the collector may be storing or deactivating at the same time. */
	int count = entry->count, last = entry->last, interval = entry->interval;
	double sum = 0;

	// A count above zero keeps the divisions below defined, and the bounds on last keep the first
	// index inside the ring.
	if (COUNTER_READY != entry->state || n > interval || 0 >= count || 0 > last || last >= interval)
		return 0;

	if (0 == n)
		return entry->sum / count;

	// Fewer values than asked for are averaged over what is there. With interval 3, slots 40, 20,
	// 30 and last 0, n = 2 reads slot 0, wraps to slot 2 and returns (40 + 30) / 2 = 35.
	int m = count < n ? count : n;

	for (int i = 0, index = last; i < m; i++) {
		sum += entry->history[index];
		index = 0 == index ? interval - 1 : index - 1;
	}

	return sum / m;
}

void free_perf_collector(void)
{
	perf_counter_entry *entry;

	if (NULL == perf_query)
		return;

	// Counters are taken out of the query while it is still open; the entries themselves are freed
	// only after it is closed.
	for (entry = perf_counter_list; NULL != entry; entry = entry->next) {
		if (NULL != entry->handle) {
			remove_query_counter(entry->handle);
			entry->handle = NULL;
		}
	}

	close_counter_query(perf_query);
	perf_query = NULL;

	NAMED_MUTEX_LOCK(&perfstat_lock);

	while (NULL != (entry = perf_counter_list)) {
		perf_counter_list = entry->next;
		free_entry_fields(entry);
	}

	NAMED_MUTEX_UNLOCK(&perfstat_lock);

	named_mutex_destroy(&perfstat_lock);
}

void init_collector_data(void)
{
	const char *function = "init_collector_data";

	nvn_log(LOGLEVEL_DEBUG, "In %s()", function);

	int count = processor_count();
	// One block holds the record and, right behind it, the pointer array, so a single free
	// releases both. Four processors need five pointers: the total and one for each. All start
	// null.
	collector_data *data = (collector_data *)NVN_CALLOC(NULL, 1,
			sizeof(collector_data) + sizeof(perf_counter_entry *) * (size_t)(count + 1));

	data->cpu_count = count;
	data->cpu_counters = (perf_counter_entry *volatile *)(data + 1);
	collector = data;

	nvn_log(LOGLEVEL_DEBUG, "End of %s()", function);
}

void free_collector_data(void)
{
	collector_data *data = collector;

	// The shared pointer is cleared before the block is freed, so later readers find null. The
	// entries the array points to are not released here.
	collector = NULL;
	free(data);
}
