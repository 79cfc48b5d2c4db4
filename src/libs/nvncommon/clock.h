/* The platform clocks behind time_now_precise, and the step that keeps its results
 * strictly increasing. */
#ifndef NVN_CLOCK_H
#define NVN_CLOCK_H

#include "nvncommon/str.h"

/* The high-resolution counter and its ticks per second; FAIL when there is none. */
int clock_counter(uint64_t *counter, uint64_t *frequency);

/* The calendar time: seconds since 1970-01-01 UTC and milliseconds. */
void clock_calendar(int64_t *seconds, int32_t *milliseconds);

/* The last result handed out; the zero record before the first. */
typedef struct {
	timespec_pair last;
	int have_last;
} time_sequence;

/* Turns a raw time into the next result: the raw time itself when it is later than the
 * last result, else the last result plus one nanosecond. The caller serialises calls. */
void time_sequence_next(time_sequence *sequence, timespec_pair *t);

#endif
