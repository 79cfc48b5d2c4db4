/* Deadlines of the transport: the limit one message has, and the time one call of it may
 * still wait. */
#include "nvncomms/transport.h"

namespace nvn_transport {

time_limit limit_for(const nvn_socket *s, int64_t whole_from)
{
	time_limit limit = {0, seconds_to_ms(s->timeout)};

	if (0 != s->exchange_deadline)
		limit.deadline = s->exchange_deadline;
	else if (0 != s->accepted && 0 != limit.per_call_ms)
		limit.deadline = whole_from + limit.per_call_ms;

	return limit;
}

int time_left(const time_limit *limit, int *ms)
{
	*ms = limit->per_call_ms;

	if (0 == limit->deadline)
		return SUCCEED;

	int left = nvn_ms_left(limit->deadline);

	if (0 == left) {
		nvn_sock_set_timed_out();
		return FAIL;
	}

	if (0 == *ms || left < *ms)
		*ms = left;

	return SUCCEED;
}

} // namespace nvn_transport
