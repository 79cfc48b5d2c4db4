/* Sampled performance counters: the process-wide list of counters that the collector
 * samples once a second, each with a ring of its last values and their running sum,
 * and the processor entries of the collector that the CPU items read. */
#ifndef NVN_PERFSTAT_H
#define NVN_PERFSTAT_H

#include "nvnperf/perfmon.h"

#include <time.h>

#include <atomic>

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

/* The head of the list; new entries go in front. Guarded by the list lock of this
 * process: other threads read entries only through the functions below, which take it.
 * Read directly only where no other thread runs. */
extern perf_counter_entry *perf_counter_list;

/* Opens the shared query. */
int init_perf_collector(void);
int perf_collector_ready(void);
void free_perf_collector(void);

/* An existing entry (same name; or, unnamed, same path and interval) or a new one,
 * attached to the shared query. Null when the collector is not started, the interval is
 * out of range, or the counter cannot be attached (the entry then stays in the list,
 * inactive, unless its instance is only missing for now). A name becomes the alias
 * "__UserPerfCounter[name]". */
perf_counter_entry *add_perf_counter(const char *name, const char *counterpath, int interval);
/* The same for an unnamed entry, but an existing one is returned without a word: the
 * lookup and the add of an item's first request are one step under the lock. */
perf_counter_entry *get_perf_counter(const char *counterpath, int interval);
/* Unlinks the entry, removes its counter from the query and frees it. */
void remove_perf_counter(perf_counter_entry *entry);
void deactivate_perf_counter(perf_counter_entry *entry);

/* One pass over the list: re-attaches inactive entries every 600 seconds, collects, and
 * stores a value in every entry that gives one. Allocates nothing. Holds the list lock
 * throughout: the query is never changed while it is collected. */
void collect_perfstat(void);
/* When the next pass re-attaches inactive entries, in seconds since the epoch. */
void schedule_perf_reactivation(time_t at);

/* Mean of the last n values (n = 0: of all stored); 0 unless the entry is ready. */
double perf_counter_average(const perf_counter_entry *entry, int n);

#define PERF_MEAN_READY     0
#define PERF_MEAN_NOT_READY 1
#define PERF_MEAN_NO_ENTRY  2

/* The mean as above into *mean, with the entry's state read in the same step. */
int perf_counter_ready_mean(const perf_counter_entry *entry, int n, double *mean);
/* The same for the entry a slot of collector_data refers to, read under the lock: the
 * collector nulls the slot under it before it frees the entry. */
int perf_counter_slot_mean(perf_counter_entry *const *slot, int n, double *mean);
void perf_counter_slot_set(perf_counter_entry **slot, perf_counter_entry *entry);
perf_counter_entry *perf_counter_slot_take(perf_counter_entry **slot);
/* After a one-shot read: the collector starts the entry again from a fresh sample. */
void perf_counter_restart(perf_counter_entry *entry);

/* The first entry with this name, or with this path and interval (name null). */
perf_counter_entry *find_perf_counter(const char *name, const char *counterpath, int interval);

/* Entries outside the list, filled by their owner through perf_counter_store (which
 * takes the list lock, as their readers do): the processor times that the collector
 * samples without counters. */
perf_counter_entry *perf_counter_entry_create(const char *name, const char *counterpath, int interval);
void perf_counter_entry_free(perf_counter_entry *entry);
/* Puts a value into the ring and makes the entry ready. */
void perf_counter_store(perf_counter_entry *entry, double value);

/* Processor count and the collector's CPU entries, created once in the agent mode;
 * null elsewhere. */
typedef struct {
	/* element 0: all processors; element n + 1: processor n. The slots are set and
	 * read under the list lock (perf_counter_slot_*). */
	perf_counter_entry **cpu_counters;
	/* the processor queue length; null until registered */
	perf_counter_entry *queue_counter;
	/* set once every cpu_counters element is, cleared before any is released */
	std::atomic<int> cpu_ready;
	int cpu_count;
} collector_data;

extern collector_data *volatile collector;

void init_collector_data(void);
void free_collector_data(void);

#endif
