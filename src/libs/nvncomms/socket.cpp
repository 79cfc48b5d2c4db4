/* The portable half of the socket seam: the connect with a time-out, the two ends of a
 * connection and the address lists, over the system calls of the platform halves. */
#include "nvncomms/socket.h"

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
