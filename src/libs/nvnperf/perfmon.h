/* Performance counter access: counter paths built and checked (their grammar is in
 * counter_path.h), names by index, queries, raw samples and the values computed from them. */
#ifndef NVN_PERFMON_H
#define NVN_PERFMON_H

#include "nvncommon/common.h"
#include "nvnperf/counter_path.h"

#include <wchar.h>

/* Status codes of the performance counter library that the logic tests. */
#define PDH_CSTATUS_VALID_DATA        0x00000000u
#define PDH_CSTATUS_NEW_DATA          0x00000001u
#define PDH_CSTATUS_NO_MACHINE        0x800007D0u
#define PDH_CSTATUS_NO_INSTANCE       0x800007D1u
#define PDH_MORE_DATA                 0x800007D2u
#define PDH_CALC_NEGATIVE_DENOMINATOR 0x800007D6u
#define PDH_CALC_NEGATIVE_TIMEBASE    0x800007D7u
#define PDH_CALC_NEGATIVE_VALUE       0x800007D8u
#define PDH_CSTATUS_NO_OBJECT         0xC0000BB8u
#define PDH_CSTATUS_NO_COUNTER        0xC0000BB9u
#define PDH_CSTATUS_INVALID_DATA      0xC0000BBAu
#define PDH_INVALID_ARGUMENT          0xC0000BBDu
#define PDH_CSTATUS_BAD_COUNTERNAME   0xC0000BC0u
#define PDH_INSUFFICIENT_BUFFER       0xC0000BC2u
#define PDH_INVALID_PATH              0xC0000BD0u

/* Counter paths are UTF-8 texts of at most this many bytes with their terminator. */
#define PDH_MAX_COUNTER_PATH 2048
/* Names looked up by index, in UTF-16 units with their terminator. */
#define PDH_MAX_COUNTER_NAME 1024

/* States of a counter read from consecutive raw samples. */
#define COUNTER_INACTIVE   0
#define COUNTER_ADDED      1
#define COUNTER_ONE_SAMPLE 2
#define COUNTER_READY      3

typedef void *pdh_query;
typedef void *pdh_counter;


/* One raw sample; the fields of the platform's record, its time stamp as a file time. */
typedef struct {
	uint32_t status;
	uint64_t time_stamp;
	int64_t first_value;
	int64_t second_value;
	uint32_t multi_count;
} raw_counter;

/* Builds "\\machine\object(parent/instance#index)\counter" from its parts into a UTF-8
 * buffer of PDH_MAX_COUNTER_PATH bytes, which keeps its content on failure. */
uint32_t make_counter_path(const char *caller, const counter_path_elements *elements, char *path);

uint32_t open_counter_query(const char *caller, pdh_query *query);
void close_counter_query(pdh_query query);
/* Adds the counter to the query unless *counter is already set, then checks that the
 * path names a counter that exists now. state, when given, becomes COUNTER_ADDED or
 * COUNTER_INACTIVE. */
uint32_t attach_counter(const char *caller, int *state, pdh_query query, const char *path,
		pdh_counter *counter);
uint32_t remove_query_counter(pdh_counter counter);
uint32_t collect_counter_query(const char *caller, const char *path, pdh_query query);
uint32_t read_raw_counter(const char *caller, const char *path, pdh_counter counter, raw_counter *raw);
/* *slot names the raw sample just read; the previous one (the other slot) is used only
 * in COUNTER_ONE_SAMPLE and COUNTER_READY. */
uint32_t compute_counter_value(const char *caller, const char *path, int *state, pdh_counter counter,
		raw_counter raw[2], int *slot, double *value);
/* How long a one-shot read may take, in seconds: the agent's Timeout, handed down by the
 * program before any thread starts. */
extern int counter_read_timeout;

/* Reads the counter through a query of its own, with one collection a second until it
 * gives a value or counter_read_timeout seconds have passed. */
uint32_t read_counter_once(const char *caller, const char *path, double *value);

/* The name of a counter or object by its index; never fails: an unknown index gives
 * "UnknownPerformanceCounter". The names stay valid for the life of the process. */
const wchar_t *get_counter_name(uint32_t index);

/* Checks a UTF-8 path held in a PDH_MAX_COUNTER_PATH buffer and rewrites it in place
 * when its object or counter is given by index. */
int check_counter_path(char *path);

#endif
