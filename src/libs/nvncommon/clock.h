/* Time stamps: time_now_precise and its forms in seconds, the platform clocks behind
 * it, and the step that keeps its results strictly increasing; the steady clock of
 * deadlines. */
#ifndef NVN_CLOCK_H
#define NVN_CLOCK_H

#include "nvncommon/common.h"

typedef struct {
	int32_t sec;
	int32_t ns;
} timespec_pair;

/* Calendar time from the high-resolution counter, strictly increasing across threads. */
void time_now_precise(timespec_pair *t);
double time_now_seconds(void);
/* Seconds since 1900-01-01, as NTP counts them. */
double time_now_ntp(void);

/* The high-resolution counter and its ticks per second; FAIL when there is none. */
int clock_counter(uint64_t *counter, uint64_t *frequency);

/* The calendar time: seconds since 1970-01-01 UTC and milliseconds. */
void clock_calendar(int64_t *seconds, int32_t *milliseconds);

/* Milliseconds of the steady clock, which no change of the calendar moves: the one clock
 * of the agent's deadlines and time-outs. */
int64_t nvn_steady_ms(void);
/* The milliseconds left before a deadline of the steady clock: 0 once it has passed, and
 * at most INT_MAX, so that the result fits a system call's time-out. */
int nvn_ms_left(int64_t deadline);

/* The last result handed out; the zero record before the first. */
typedef struct {
	timespec_pair last;
	int have_last;
} time_sequence;

/* Turns a raw time into the next result: the raw time itself when it is later than the
 * last result, else the last result plus one nanosecond. The caller serialises calls. */
void time_sequence_next(time_sequence *sequence, timespec_pair *t);

#endif
