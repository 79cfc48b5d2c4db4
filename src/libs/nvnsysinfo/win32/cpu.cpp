/* Processor items: the processor count, and utilisation and queue length averaged
 * over the collector's history. */
#include "nvnsysinfo/handlers.h"

#include "nvncommon/key.h"
#include "nvncommon/number.h"
#include "nvncommon/str.h"
#include "nvnperf/cputimes.h"
#include "nvnperf/perfstat.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Answers the processor items. The count is taken at the request, while utilisation and queue
// length are means over counter slots in the shared collector, so those two answer with a message
// until it is ready. An empty parameter selects the default, and an unknown word fails the item.
// The averaging mode becomes a sample count through mode_samples, and only a mean reported as
// PERF_MEAN_READY becomes a value.
const char NOT_STARTED[] = "Collector is not started!";

/* A parameter that does not fit its buffer counts as empty. */
void get_param(const char *params, int n, char *buffer, size_t size)
{
	if (0 != param_get(params, n, buffer, size))
		*buffer = '\0';
}

/* The number of values an averaging mode covers: 0 stands for all stored; FAIL for a
 * mode that does not exist. */
int mode_samples(const char *mode, int *samples)
{
	if ('\0' == *mode || 0 == strcmp(mode, "avg1"))
		*samples = 60;
	else if (0 == strcmp(mode, "avg5"))
		*samples = 300;
	else if (0 == strcmp(mode, "avg15"))
		*samples = 0;
	else
		return FAIL;

	return SUCCEED;
}

} // namespace

int system_cpu_num(const char *key, const char *params, unsigned flags, item_result *result)
{
	char type[16];

	if (1 < param_count(params))
		return ITEM_FAIL;

	get_param(params, 1, type, sizeof(type));

	if ('\0' != *type && 0 != strcmp(type, "online"))
		return ITEM_FAIL;

	result_set_uint64(result, (uint64_t)processor_count());

	return ITEM_OK;
}

int system_cpu_util(const char *key, const char *params, unsigned flags, item_result *result)
{
	collector_data *data = collector;
	char cpu[16], type[16], mode[16];
	int samples, index = 0;
	double value;

	// This test comes before the parameters are looked at, so a request with bad parameters also
	// gets the message while the collector is not ready.
	if (NULL == data || 0 == data->cpu_ready) {
		result_set_message(result, NOT_STARTED);
		return ITEM_FAIL;
	}

	if (3 < param_count(params))
		return ITEM_FAIL;

	get_param(params, 1, cpu, sizeof(cpu));
	get_param(params, 2, type, sizeof(type));
	get_param(params, 3, mode, sizeof(mode));

	if ('\0' != *cpu && 0 != strcmp(cpu, "all")) {
		if (SUCCEED != is_unsigned_number(cpu))
			return ITEM_FAIL;

		unsigned long n = strtoul(cpu, NULL, 10);

		// Valid numbers run from 0 to cpu_count - 1. Comparing before the cast to int also refuses
		// huge input, which strtoul caps at ULONG_MAX.
		if ((unsigned long)data->cpu_count <= n)
			return ITEM_FAIL;

		// Slot 0 serves "all", so processor n sits at n + 1: with four processors, "3" reads slot
		// 4 and "4" has already been refused.
		index = (int)n + 1;
	}

	if ('\0' != *type && 0 != strcmp(type, "system"))
		return ITEM_FAIL;

	if (SUCCEED != mode_samples(mode, &samples))
		return ITEM_FAIL;

	if (PERF_MEAN_READY != perf_counter_slot_mean(&data->cpu_counters[index], samples, &value))
		return ITEM_FAIL;

	result_set_double(result, value);

	return ITEM_OK;
}

int system_cpu_load(const char *key, const char *params, unsigned flags, item_result *result)
{
	collector_data *data = collector;
	char cpu[16], mode[16];
	int samples, per_cpu = 0;
	double value;

	// This first call only asks whether the queue counter has an entry; the mean that is returned
	// comes from the second call, made with the requested sample count.
	if (NULL == data || PERF_MEAN_NO_ENTRY == perf_counter_slot_mean(&data->queue_counter, 0, &value)) {
		result_set_message(result, NOT_STARTED);
		return ITEM_FAIL;
	}

	if (2 < param_count(params))
		return ITEM_FAIL;

	get_param(params, 1, cpu, sizeof(cpu));
	get_param(params, 2, mode, sizeof(mode));

	if (0 == strcmp(cpu, "percpu"))
		per_cpu = 1;
	else if ('\0' != *cpu && 0 != strcmp(cpu, "all"))
		return ITEM_FAIL;

	if (SUCCEED != mode_samples(mode, &samples))
		return ITEM_FAIL;

	if (PERF_MEAN_READY != perf_counter_slot_mean(&data->queue_counter, samples, &value))
		return ITEM_FAIL;

	if (0 != per_cpu) {
		int count = processor_count();

		if (0 >= count)
			return ITEM_FAIL;
		// A mean queue of 6 on 4 processors gives 1.5.
		value /= count;
	}

	result_set_double(result, value);

	return ITEM_OK;
}
