/* The collector thread and the processor entries it keeps: processor time of all and
 * of each processor, and the processor queue length, from the counters or, when those
 * cannot be registered, from the processor times the system keeps. */
#include "norvane_agent/core/stats.h"
#include "norvane_agent/core/threads.h"

#include "nvncommon/str.h"
#include "nvnlog/log.h"
#include "nvnperf/cputimes.h"

#include <string.h>


namespace {

/* Counter name table indexes: objects Processor and System, counters % Processor Time
 * and Processor Queue Length. Looked up by index, the paths hold in any language. */
const uint32_t PROCESSOR_OBJECT = 238;
const uint32_t PROCESSOR_TIME_COUNTER = 6;
const uint32_t SYSTEM_OBJECT = 2;
const uint32_t QUEUE_LENGTH_COUNTER = 44;

/* Processor times read directly: the sampler, and the last and the current reading. */
cpu_sampler *sampler = NULL;
processor_time *times[2] = {NULL, NULL};
int have_times = 0;

/* The processor-time entries from the counter library; SUCCEED or FAIL. */
int register_cpu_counters(collector_data *data)
{
	const wchar_t *object = get_counter_name(PROCESSOR_OBJECT);
	const wchar_t *counter = get_counter_name(PROCESSOR_TIME_COUNTER);
	char path[PDH_MAX_COUNTER_PATH];

	for (int n = 0; n <= data->cpu_count; n++) {
		wchar_t instance[8];
		counter_path_elements elements = {NULL, object, instance, NULL, PDH_NO_INSTANCE_INDEX, counter};

		char digits[NVN_ARRAY_SIZE(instance)];

		bounded_printf(digits, sizeof(digits), "%d", n - 1);
		for (size_t i = 0; i < sizeof(digits); i++)
			instance[i] = (wchar_t)(unsigned char)digits[i];

		static_assert(sizeof(L"_Total") <= sizeof(instance), "the total's instance name fits");
		if (0 == n)
			wmemcpy(instance, L"_Total", NVN_ARRAY_SIZE(L"_Total"));

		if (0 != make_counter_path("init_cpu_collector", &elements, path))
			return FAIL;

		perf_counter_entry *entry = add_perf_counter(NULL, path, PERF_COUNTER_INTERVAL_MAX);

		if (NULL == entry)
			return FAIL;
		perf_counter_slot_set(&data->cpu_counters[n], entry);
	}

	return SUCCEED;
}

void release_cpu_entries(collector_data *data)
{
	for (int n = 0; n <= data->cpu_count; n++) {
		perf_counter_entry *entry = perf_counter_slot_take(&data->cpu_counters[n]);

		if (NULL != sampler)
			perf_counter_entry_free(entry);
		else
			remove_perf_counter(entry);
	}

	if (NULL != sampler) {
		cpu_sampler_free(sampler);
		sampler = NULL;
		NVN_FREE(times[0]);
		NVN_FREE(times[1]);
		have_times = 0;
	}
}

/* The same entries, fed from the processor times instead; SUCCEED or FAIL. */
int register_cpu_times(collector_data *data)
{
	char path[64];

	if (NULL == (sampler = cpu_sampler_create(data->cpu_count)))
		return FAIL;

	for (int i = 0; i < 2; i++)
		times[i] = (processor_time *)NVN_CALLOC(NULL, (size_t)data->cpu_count + 1, sizeof(processor_time));

	for (int n = 0; n <= data->cpu_count; n++) {
		if (0 == n)
			bounded_copy(path, "processor times (all)", sizeof(path));
		else
			bounded_printf(path, sizeof(path), "processor times (%d)", n - 1);

		perf_counter_slot_set(&data->cpu_counters[n], perf_counter_entry_create(NULL, path, PERF_COUNTER_INTERVAL_MAX));
	}

	return SUCCEED;
}

} // namespace

int init_cpu_collector(collector_data *data)
{
	const char *function = "init_cpu_collector";
	char path[PDH_MAX_COUNTER_PATH];
	int ret = FAIL;

	nvn_log(LOGLEVEL_DEBUG, "In %s()", function);

	if (SUCCEED != register_cpu_counters(data)) {
		release_cpu_entries(data);

		/* A damaged counter name table, or a system without the Processor object,
		 * would leave the CPU items without values for the whole run. */
		if (SUCCEED != register_cpu_times(data)) {
			nvn_log(LOGLEVEL_WARNING, "processor counters cannot be registered and the processor times cannot be"
					" read: CPU utilisation is not collected");
			goto out;
		}

		nvn_log(LOGLEVEL_WARNING, "processor counters cannot be registered: CPU utilisation is taken from the"
				" processor times of the system");
	}

	/* Set last: every element is in place once an item sees it. */
	data->cpu_ready = 1;

	{
		counter_path_elements elements = {NULL, get_counter_name(SYSTEM_OBJECT), NULL, NULL, PDH_NO_INSTANCE_INDEX,
				get_counter_name(QUEUE_LENGTH_COUNTER)};

		if (0 == make_counter_path(function, &elements, path))
			perf_counter_slot_set(&data->queue_counter, add_perf_counter(NULL, path, PERF_COUNTER_INTERVAL_MAX));
	}

	if (NULL != data->queue_counter)
		ret = SUCCEED;
out:
	nvn_log(LOGLEVEL_DEBUG, "End of %s():%s", function, result_code_name(ret));

	return ret;
}

void free_cpu_collector(collector_data *data)
{
	const char *function = "free_cpu_collector";

	nvn_log(LOGLEVEL_DEBUG, "In %s()", function);

	remove_perf_counter(perf_counter_slot_take(&data->queue_counter));

	data->cpu_ready = 0;
	release_cpu_entries(data);

	nvn_log(LOGLEVEL_DEBUG, "End of %s()", function);
}

void collect_cpu_times(collector_data *data)
{
	if (NULL == sampler || SUCCEED != cpu_sampler_read(sampler, times[1]))
		return;

	if (0 != have_times) {
		for (int n = 0; n <= data->cpu_count; n++) {
			double percent;

			if (SUCCEED == processor_utilisation(&times[0][n], &times[1][n], &percent))
				perf_counter_store(data->cpu_counters[n], percent);
		}
	}

	processor_time *swap = times[0];

	times[0] = times[1];
	times[1] = swap;
	have_times = 1;
}

unsigned collector_worker(void *argument)
{
	thread_arg *arg = (thread_arg *)argument;
	collector_data *data = collector;

	nvn_log(LOGLEVEL_ALWAYS, "agent #%d started [collector]", arg->thread_number);
	free(arg);

	/* The counters configured are sampled also when the processor entries cannot be
	 * registered; those are not tried again. */
	if (NULL != data && SUCCEED != init_cpu_collector(data) && 0 == data->cpu_ready)
		free_cpu_collector(data);

	while (1 == agent_running) {
		set_activity_title("collector [processing data]");
		collect_perfstat();
		if (NULL != data)
			collect_cpu_times(data);
		set_activity_title("collector [sleeping for 1 seconds]");
		agent_pause_ms(1000);
	}

	if (NULL != data && (NULL != data->queue_counter || 0 != data->cpu_ready))
		free_cpu_collector(data);

	nvn_log(LOGLEVEL_ALWAYS, "norvane_agentd collector stopped");
	agent_request_stop();

	return 0;
}
