/* Native stand-in: one processor and no processor times. */
#include "nvnperf/cputimes.h"

int processor_count(void)
{
	return 1;
}

cpu_sampler *cpu_sampler_create(int count)
{
	return NULL;
}

void cpu_sampler_free(cpu_sampler *sampler)
{
}

int cpu_sampler_read(cpu_sampler *sampler, processor_time *times)
{
	return FAIL;
}
