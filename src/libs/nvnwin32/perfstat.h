/* Sampled performance counters: the process-wide list of counters that the collector
 * samples once a second, each with a ring of its last values and their running sum,
 * and the processor entries of the collector that the CPU items read. */
#ifndef NVN_PERFSTAT_H
#define NVN_PERFSTAT_H

#include "nvnwin32/perfmon.h"

#include <time.h>

#define PERF_COUNTER_INTERVAL_MAX 900

typedef struct perf_counter_entry {
	struct perf_counter_entry *next;
	char *name;        /* the PerfCounter name; null for unnamed entries */
	char *counterpath; /* as checked by check_counter_path */
	int interval;      /* values in the ring, 1 to PERF_COUNTER_INTERVAL_MAX */
	int state;
	pdh_counter handle;
	raw_counter raw[2];
	int raw_slot;      /* where the next raw sample goes */
	double *history;   /* interval values */
	int last;         /* newest value; -1 when the ring is empty */
	int count;
	double sum;
} perf_counter_entry;

/* The head of the list; new entries go in front. Readers walk it without the lock. */
extern perf_counter_entry *volatile perf_counter_list;

/* Opens the shared query; the lock exists only where threads run (the agent mode). */
int init_perf_collector(int create_lock);
int perf_collector_ready(void);
void free_perf_collector(void);

/* An existing entry (same name; or, unnamed, same path and interval) or a new one,
 * attached to the shared query. Null when the collector is not started, the interval is
 * out of range, or the counter cannot be attached (the entry then stays in the list,
 * inactive, unless its instance is only missing for now). A name becomes the alias
 * "__UserPerfCounter[name]". */
perf_counter_entry *add_perf_counter(const char *name, const char *counterpath, int interval);
void remove_perf_counter(perf_counter_entry *entry);
void deactivate_perf_counter(perf_counter_entry *entry);

/* One pass over the list: re-attaches inactive entries every 600 seconds, collects, and
 * stores a value in every entry that gives one. Allocates nothing. */
void collect_perfstat(void);
/* When the next pass re-attaches inactive entries, in seconds since the epoch. */
void schedule_perf_reactivation(time_t at);

/* Mean of the last n values (n = 0: of all stored); 0 unless the entry is ready. */
double perf_counter_average(const perf_counter_entry *entry, int n);

/* The first entry with this name, or with this path and interval (name null). */
perf_counter_entry *find_perf_counter(const char *name, const char *counterpath, int interval);

/* Entries outside the list, filled by their owner through perf_counter_store: the
 * processor times that the collector samples without counters. */
perf_counter_entry *perf_counter_entry_create(const char *name, const char *counterpath, int interval);
void perf_counter_entry_free(perf_counter_entry *entry);
/* Puts a value into the ring and makes the entry ready. */
void perf_counter_store(perf_counter_entry *entry, double value);

/* Processor count and the collector's CPU entries, created once in the agent mode;
 * null elsewhere. */
typedef struct {
	/* element 0: all processors; element n + 1: processor n */
	perf_counter_entry *volatile *cpu_counters;
	/* the processor queue length; null until registered */
	perf_counter_entry *volatile queue_counter;
	/* set once every cpu_counters element is, cleared before any is released */
	volatile int cpu_ready;
	int cpu_count;
} collector_data;

extern collector_data *volatile collector;

void init_collector_data(void);
void free_collector_data(void);

#endif
