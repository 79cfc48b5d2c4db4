/* Performance counter operations over the counter library's seam: paths built and
 * checked, names by index, queries, samples and values, with one message per failure. */
#include "nvnperf/perfmon.h"
#include "nvnperf/counter_path.h"
#include "nvnperf/pdh_api.h"

#include "nvncommon/clock.h"
#include "nvncommon/number.h"
#include "nvncommon/wide.h"
#include "nvnlog/log.h"

#include <string.h>

#include <atomic>

// Runs performance counters through a replaceable table of library calls and logs their failures.
// A reading opens a query, attaches a counter, collects, fetches the raw sample and computes a
// value from it; rate counters need a second sample, so the caller keeps a state and a two-entry
// sample array between computations. Path checking replaces numeric object and counter parts by
// names, which come from a process-wide list. The table pointer and the head of that list are
// atomics; queries, counters, states and samples belong to the caller.
int counter_read_timeout = 3;

namespace {

const wchar_t PDH_MODULE[] = L"PDH.DLL";
const wchar_t UNKNOWN_COUNTER_NAME[] = L"UnknownPerformanceCounter";

// Loaded anew for each call, so a replacement takes effect at the next call, even in the middle of
// a reading.
std::atomic<const pdh_api *> current_api(&platform_pdh);

const pdh_api *api(void)
{
	return current_api.load(std::memory_order_acquire);
}

const char *pdh_error_text(uint32_t status)
{
	return nvn_module_error_text(status, PDH_MODULE);
}

/* The names found by index, newest first; entries are never removed, so a name handed
 * out stays valid. Threads that look up the same index at once may both add it. A name
 * holds for the library table it came from (see pdh_generation). */
struct counter_name {
	counter_name *next;
	uint32_t index;
	unsigned generation;
	wchar_t name[PDH_MAX_COUNTER_NAME];
};

std::atomic<counter_name *> counter_name_cache(nullptr);
std::atomic<unsigned> api_generation(0);

// Failures that a further sample may cure; read_counter_once keeps sampling on these and gives up
// on any other status.
bool is_retry_status(uint32_t status)
{
	return PDH_CSTATUS_INVALID_DATA == status || PDH_CALC_NEGATIVE_DENOMINATOR == status ||
			PDH_CALC_NEGATIVE_TIMEBASE == status || PDH_CALC_NEGATIVE_VALUE == status;
}

bool is_good_status(uint32_t status)
{
	return PDH_CSTATUS_VALID_DATA == status || PDH_CSTATUS_NEW_DATA == status;
}

} // namespace

const pdh_api *pdh_use(const pdh_api *replacement)
{
	api_generation.fetch_add(1);

	return current_api.exchange(replacement, std::memory_order_acq_rel);
}

unsigned pdh_generation(void)
{
	return api_generation.load();
}

const pdh_api *pdh_current(void)
{
	return api();
}

// Writes path only on success, and path must then have room for PDH_MAX_COUNTER_PATH bytes,
// whatever the length of the text it holds now.
uint32_t make_counter_path(const char *caller, const counter_path_elements *elements, char *path)
{
	wchar_t *buffer = (wchar_t *)NVN_MALLOC(NULL, PDH_MAX_COUNTER_PATH * sizeof(wchar_t));
	uint32_t size = PDH_MAX_COUNTER_PATH;
	uint32_t status = format_counter_path(elements, buffer, &size);

	if (0 != status) {
		char *object = wide_to_utf8(NULL != elements->object ? elements->object : L"");
		char *counter = wide_to_utf8(NULL != elements->counter ? elements->counter : L"");

		nvn_log(LOGLEVEL_ERROR, "%s(): cannot make counterpath for \"\\%s\\%s\": %s", caller, object, counter,
				pdh_error_text(status));
		NVN_FREE(object);
		NVN_FREE(counter);
	} else {
		wide_to_utf8_buffer(buffer, path, PDH_MAX_COUNTER_PATH);
	}

	NVN_FREE(buffer);

	return status;
}

uint32_t open_counter_query(const char *caller, pdh_query *query)
{
	uint32_t status = api()->open_query(query);

	if (0 != status)
		nvn_log(LOGLEVEL_ERROR, "%s(): call to PdhOpenQuery() failed: %s", caller, pdh_error_text(status));

	return status;
}

void close_counter_query(pdh_query query)
{
	api()->close_query(query);
}

uint32_t remove_query_counter(pdh_counter counter)
{
	return api()->remove_counter(counter);
}

// Adds the counter only when *counter is null; a counter kept from an earlier call just has its
// path validated again. state may be null for callers that track none.
uint32_t attach_counter(const char *caller, int *state, pdh_query query, const char *path, pdh_counter *counter)
{
	wchar_t *wide = utf8_to_wide(path);
	uint32_t status = 0;

	if (NULL == *counter)
		status = api()->add_counter(query, wide, counter);

	if (0 == status)
		status = api()->validate_path(wide);

	NVN_FREE(wide);

	if (0 != status) {
		// Nulling the handle lets a later call add the counter afresh. It is kept when removal
		// fails, as it then still belongs to the query.
		if (NULL != *counter && 0 == api()->remove_counter(*counter))
			*counter = NULL;

		if (NULL != state)
			*state = COUNTER_INACTIVE;

		nvn_log(LOGLEVEL_DEBUG, "%s(): unable to add PerfCounter '%s': %s", caller, path, pdh_error_text(status));
		return status;
	}

	if (NULL != state)
		*state = COUNTER_ADDED;

	nvn_log(LOGLEVEL_DEBUG, "%s(): PerfCounter '%s' successfully added", caller, path);

	return 0;
}

uint32_t collect_counter_query(const char *caller, const char *path, pdh_query query)
{
	uint32_t status = api()->collect(query);

	if (0 != status)
		nvn_log(LOGLEVEL_DEBUG, "%s(): cannot collect data '%s': %s", caller, path, pdh_error_text(status));

	return status;
}

uint32_t read_raw_counter(const char *caller, const char *path, pdh_counter counter, raw_counter *raw)
{
	uint32_t status = api()->get_raw(counter, raw);

	if (0 == status) {
		// The call can succeed while the sample itself is bad, so the sample's own status is
		// checked too and returned in place of 0.
		if (is_good_status(raw->status))
			return 0;
		status = raw->status;
	}

	nvn_log(LOGLEVEL_DEBUG, "%s(): cannot get counter value '%s': %s", caller, path, pdh_error_text(status));

	return status;
}

// Computes from raw[*slot], the sample just read, and flips *slot before anything can fail, so the
// next sample overwrites the older one. With *slot 0, raw[0] is the newest, raw[1] the previous,
// and the next read goes to raw[1].
uint32_t compute_counter_value(const char *caller, const char *path, int *state, pdh_counter counter,
		raw_counter raw[2], int *slot, double *value)
{
	int newest = *slot;
	const raw_counter *previous = NULL;
	uint32_t value_status = 0;
	uint32_t status;

	*slot = 1 - newest;

	// In other states the second entry holds no sample yet, so null is passed instead.
	if (COUNTER_ONE_SAMPLE == *state || COUNTER_READY == *state)
		previous = &raw[1 - newest];

	status = api()->calculate(counter, &raw[newest], previous, &value_status, value);

	if (0 == status) {
		if (is_good_status(value_status))
			return 0;
		status = value_status;
	}

	switch (status) {
		// A rate counter ends up here on its first sample. The new state makes the next call pass
		// this sample as the previous one.
		case PDH_CSTATUS_INVALID_DATA:
			*state = COUNTER_ONE_SAMPLE;
			break;
		case PDH_CALC_NEGATIVE_DENOMINATOR:
			nvn_log(LOGLEVEL_DEBUG, "%s(): PDH_CALC_NEGATIVE_DENOMINATOR error occurred in counterpath '%s'."
					" Value ignored", caller, path);
			break;
		case PDH_CALC_NEGATIVE_TIMEBASE:
			nvn_log(LOGLEVEL_DEBUG, "%s(): PDH_CALC_NEGATIVE_TIMEBASE error occurred in counterpath '%s'."
					" Value ignored", caller, path);
			break;
		case PDH_CALC_NEGATIVE_VALUE:
			nvn_log(LOGLEVEL_DEBUG, "%s(): PDH_CALC_NEGATIVE_VALUE error occurred in counterpath '%s'."
					" Value ignored", caller, path);
			break;
		default:
			nvn_log(LOGLEVEL_DEBUG, "%s(): cannot calculate performance counter value '%s': %s", caller, path,
					pdh_error_text(status));
			break;
	}

	return status;
}

// Blocks the calling thread, sleeping a second between samples, until a value comes, a lasting
// error occurs or the deadline passes. *value is written only on success; after a timeout the
// status of the last attempt is returned.
uint32_t read_counter_once(const char *caller, const char *path, double *value)
{
	pdh_query query = NULL;
	pdh_counter counter = NULL;
	raw_counter raw[2];
	int state = COUNTER_ADDED, slot = 0;
	timespec_pair start, now;
	uint32_t status;

	if (0 != (status = open_counter_query(caller, &query)))
		return status;

	if (0 != (status = attach_counter(caller, NULL, query, path, &counter)))
		goto close;

	memset(raw, 0, sizeof(raw));
	time_now_precise(&start);
	// From here start is the deadline: begun at 10.5 s with a timeout of 3, it is 13.5 s.
	start.sec += counter_read_timeout;

	if (0 != (status = collect_counter_query(caller, path, query)))
		goto remove;

	for (;;) {
		double computed;

		if (0 != (status = read_raw_counter(caller, path, counter, &raw[slot])))
			break;

		status = compute_counter_value(caller, path, &state, counter, raw, &slot, &computed);

		if (0 == status) {
			*value = computed;
			break;
		}

		if (!is_retry_status(status))
			break;

		time_now_precise(&now);

		/* What is left until the deadline, in whole seconds or, within its second,
		 * in nanoseconds. */
		if (start.sec != now.sec ? start.sec < now.sec : start.ns < now.ns) {
			nvn_log(LOGLEVEL_DEBUG, "%s(): timeout while calculating counter value '%s': %s", caller, path,
					pdh_error_text(status));
			break;
		}

		api()->sleep_ms(1000);

		if (0 != (status = collect_counter_query(caller, path, query)))
			break;
	}
remove:
	// The labels undo the steps in reverse order: a failed attach skips the removal, and a failed
	// open returns earlier with nothing to close.
	api()->remove_counter(counter);
close:
	api()->close_query(query);

	return status;
}

const wchar_t *get_counter_name(uint32_t index)
{
	const char *function = "get_counter_name";
	counter_name *entry;
	uint32_t size = PDH_MAX_COUNTER_NAME;
	uint32_t status;

	nvn_log(LOGLEVEL_DEBUG, "In %s() pdhIndex:%u", function, index);

	const unsigned generation = api_generation.load();

	for (entry = counter_name_cache.load(std::memory_order_acquire); NULL != entry; entry = entry->next) {
		if (entry->index == index && entry->generation == generation) {
			nvn_log(LOGLEVEL_DEBUG, "End of %s():SUCCEED", function);
			return entry->name;
		}
	}

	entry = (counter_name *)NVN_MALLOC(NULL, sizeof(counter_name));

	if (0 != (status = api()->lookup_name(index, entry->name, &size))) {
		NVN_FREE(entry);
		nvn_log(LOGLEVEL_ERROR, "PdhLookupPerfNameByIndex() failed: %s", pdh_error_text(status));
		nvn_log(LOGLEVEL_DEBUG, "End of %s():FAIL", function);
		return UNKNOWN_COUNTER_NAME;
	}

	entry->name[PDH_MAX_COUNTER_NAME - 1] = L'\0';
	entry->index = index;
	entry->generation = generation;
	entry->next = counter_name_cache.load(std::memory_order_relaxed);
	while (!counter_name_cache.compare_exchange_weak(entry->next, entry, std::memory_order_release,
			std::memory_order_relaxed))
		;

	nvn_log(LOGLEVEL_DEBUG, "End of %s():SUCCEED", function);

	return entry->name;
}

// Rewrites path in place when its object or counter is a number: "\238(_Total)\6" has both looked
// up, while a path of names is left as it is.
int check_counter_path(char *path)
{
	wchar_t *wide = utf8_to_wide(path);
	wchar_t *buffer = (wchar_t *)NVN_MALLOC(NULL, (wcslen(wide) + 1) * sizeof(wchar_t));
	counter_path_elements elements;
	uint32_t index;
	int converted = 0, ret = FAIL;

	/* The platform's own parser is missing where it matters most (and ends the process
	 * there), so the path grammar is parsed here, the same on every system. */
	if (SUCCEED != parse_counter_path(wide, buffer, &elements)) {
		nvn_log(LOGLEVEL_ERROR, "cannot get required buffer size for counter path '%s': %s", path,
				pdh_error_text(PDH_INVALID_PATH));
		goto out;
	}

	if (counter_path_index(elements.object, &index)) {
		elements.object = get_counter_name(index);
		converted = 1;
	}

	if (counter_path_index(elements.counter, &index)) {
		elements.counter = get_counter_name(index);
		converted = 1;
	}

	if (0 == converted) {
		ret = SUCCEED;
		goto out;
	}

	if (0 == make_counter_path("check_counter_path", &elements, path)) {
		nvn_log(LOGLEVEL_DEBUG, "counter path converted to '%s'", path);
		ret = SUCCEED;
	}
out:
	// Freed only after the path is made, because the elements not replaced by names still point
	// into buffer.
	NVN_FREE(buffer);
	NVN_FREE(wide);

	return ret;
}
