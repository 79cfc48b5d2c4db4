/* Time stamps: the precise clock that never steps back, in seconds and NTP seconds; the
 * steady clock of deadlines. */
#include "nvncommon/clock.h"

#include <chrono>
#include <limits.h>
#include <mutex>

namespace {

const int32_t NS_PER_SECOND = 1000000000;

/* Offset (in nanoseconds), last result and its guard: one indivisible step for every
 * thread. */
std::mutex time_lock;
bool time_offset_set = false;
int64_t time_offset = 0;
time_sequence time_state = {{0, 0}, 0};

bool time_before_or_equal(const timespec_pair &a, const timespec_pair &b)
{
	return a.sec < b.sec || (a.sec == b.sec && a.ns <= b.ns);
}

}

void time_sequence_next(time_sequence *sequence, timespec_pair *t)
{
	if (0 != sequence->have_last && time_before_or_equal(*t, sequence->last)) {
		*t = sequence->last;

		if (NS_PER_SECOND <= ++t->ns) {
			t->ns -= NS_PER_SECOND;
			t->sec++;
		}
	}

	sequence->last = *t;
	sequence->have_last = 1;
}

void time_now_precise(timespec_pair *t)
{
	uint64_t counter, frequency;
	int64_t calendar_seconds;
	int32_t milliseconds;
	std::lock_guard<std::mutex> guard(time_lock);

	if (SUCCEED == clock_counter(&counter, &frequency) && 0 != frequency) {
		/* 128 bits: the remainder times 10^9 passes 64 bits for counters above 18 GHz. */
		unsigned __int128 rest = static_cast<unsigned __int128>(counter % frequency) * NS_PER_SECOND;
		int64_t counter_ns = static_cast<int64_t>(counter / frequency) * NS_PER_SECOND +
		                     static_cast<int64_t>(rest / frequency);

		/* Aligned to the calendar's millisecond, not its second: whole seconds on both
		 * sides would leave every stamp up to a second behind the calendar for good. */
		if (!time_offset_set) {
			clock_calendar(&calendar_seconds, &milliseconds);
			time_offset = calendar_seconds * NS_PER_SECOND + INT64_C(1000000) * milliseconds - counter_ns;
			time_offset_set = true;
		}

		int64_t now_ns = time_offset + counter_ns;

		t->sec = static_cast<int32_t>(now_ns / NS_PER_SECOND);
		t->ns = static_cast<int32_t>(now_ns % NS_PER_SECOND);
	} else {
		clock_calendar(&calendar_seconds, &milliseconds);
		t->sec = static_cast<int32_t>(calendar_seconds);
		t->ns = milliseconds * 1000000;
	}

	time_sequence_next(&time_state, t);
}

double time_now_seconds(void)
{
	timespec_pair t;

	time_now_precise(&t);

	return t.sec + t.ns * 1e-9;
}

double time_now_ntp(void)
{
	/* Seconds from 1900-01-01 to 1970-01-01. */
	return time_now_seconds() + 2208988800.0;
}

int64_t nvn_steady_ms(void)
{
	using namespace std::chrono;

	return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int nvn_ms_left(int64_t deadline)
{
	int64_t left = deadline - nvn_steady_ms();

	if (0 >= left)
		return 0;

	return INT_MAX < left ? INT_MAX : (int)left;
}
