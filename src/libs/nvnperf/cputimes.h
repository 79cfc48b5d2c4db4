/* Processor times read from the system directly, for when the processor counters
 * cannot be used, and the processor count of the whole host. */
#ifndef NVN_CPUTIMES_H
#define NVN_CPUTIMES_H

#include "nvncommon/common.h"

/* Busy and total time of one processor (or of all), in the system's units. */
typedef struct {
	uint64_t busy;
	uint64_t total;
} processor_time;

/* Logical processors of every processor group; at least 1. */
int processor_count(void);

typedef struct cpu_sampler cpu_sampler;

/* Everything a reading needs, allocated once for count processors; null when the
 * system gives no processor times. */
cpu_sampler *cpu_sampler_create(int count);
void cpu_sampler_free(cpu_sampler *sampler);
/* times[0]: all processors; times[n + 1]: processor n. SUCCEED or FAIL. */
int cpu_sampler_read(cpu_sampler *sampler, processor_time *times);

/* Percent of the time between two readings that the processor was busy; FAIL when the
 * readings span no time or went backwards. */
int processor_utilisation(const processor_time *earlier, const processor_time *later, double *percent);

#endif
