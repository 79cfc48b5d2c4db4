/* The collector thread: registers the processor entries, then samples every counter
 * once a second. */
#ifndef NVN_STATS_H
#define NVN_STATS_H

#include "nvnperf/perfstat.h"

int init_cpu_collector(collector_data *data);
void free_cpu_collector(collector_data *data);
/* One sample of the processor times, when they are the source of the CPU entries. */
void collect_cpu_times(collector_data *data);

unsigned collector_worker(void *argument);

#endif
