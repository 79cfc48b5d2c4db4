/* The portable half of the socket seam: the connect with a time-out, the two ends of a
 * connection and the address lists, over the system calls of the platform halves. */
#include "nvncomms/socket.h"
#include "nvncomms/transport.h"

namespace {

/* The stop the calling thread's waits end on, or NULL. */
NVN_THREAD_LOCAL(const std::atomic<int32_t> *) watched_stop;

bool stop_came(void)
{
	return NULL != watched_stop && 1 != watched_stop->load();
}

} // namespace

void nvn_comms_watch_stop(const std::atomic<int32_t> *running)
{
	watched_stop = running;
}

void nvn_sock_wait_begin(nvn_sock_wait *w, int timeout_ms)
{
	w->end = nvn_steady_ms() + (0 < timeout_ms ? timeout_ms : 0);
	w->begun = false;
	w->stopped = false;
}

int nvn_sock_wait_slice(nvn_sock_wait *w, int *ms)
{
	bool first = !w->begun;

	w->begun = true;

	if (stop_came()) {
		/* What has come already is still taken: an answer written a moment before the
		 * stop goes out, a reply already here is read. */
		if (first) {
			*ms = 0;
			return SUCCEED;
		}

		w->stopped = true;
		nvn_sock_set_interrupted();
		return FAIL;
	}

	int64_t left = w->end - nvn_steady_ms();

	/* Unwatched, one slice is the whole wait, as if there were none. */
	if ((!first && NULL == watched_stop) || 0 >= left) {
		nvn_sock_set_timed_out();
		return FAIL;
	}

	*ms = NULL != watched_stop && NVN_SOCK_STOP_SLICE_MS < left ? NVN_SOCK_STOP_SLICE_MS : (int)left;

	return SUCCEED;
}

int nvn_sock_connect(nvn_socket_handle h, const nvn_address *a, int timeout_ms)
{
	if (0 >= timeout_ms)
		return SUCCEED == nvn_sock_connect_start(h, a) ? SUCCEED : FAIL;

	/* Non-blocking for the connect only, so that its wait can end at the time-out. */
	if (SUCCEED != nvn_sock_set_blocking(h, false))
		return FAIL;

	int rc = nvn_sock_connect_start(h, a);

	if (FAIL == rc)
		return FAIL;

	if (NVN_CONNECT_PENDING == rc && SUCCEED != nvn_sock_wait_connected(h, timeout_ms))
		return FAIL;

	return nvn_sock_set_blocking(h, true);
}

int nvn_sock_peer_address(nvn_socket_handle h, nvn_address *a)
{
	unsigned short port;

	return nvn_sock_name(h, NVN_SOCK_PEER, a, &port);
}

int nvn_sock_local_port(nvn_socket_handle h, unsigned short *port)
{
	nvn_address a;

	return nvn_sock_name(h, NVN_SOCK_LOCAL, &a, port);
}

void nvn_addresses_free(nvn_address **list)
{
	NVN_FREE(*list);
}
