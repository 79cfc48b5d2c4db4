/* UDP: one datagram sent and one received on a socket nvn_udp_open connected. */
#include "nvncomms/transport.h"

#include <string.h>

using namespace nvn_transport;

namespace {

// The largest UDP payload over IPv4: 65535 bytes less 20 of IP header and 8 of UDP header.
const size_t UDP_MAX_DATAGRAM = 65507;

} // namespace

int nvn_udp_send(nvn_socket *s, const char *data, size_t length, int timeout)
{
	start_sockets();

	if (0 != timeout)
		nvn_socket_set_timeout(s, timeout);

	if (0 > nvn_sock_send(s->socket, data, length)) {
		set_error("sendto() failed: %s", nvn_sock_last_error_text());
		return FAIL;
	}

	return SUCCEED;
}

// An empty datagram is a success with length 0 and empty text; on failure *data is still the
// record's own empty buffer.
int nvn_udp_recv(nvn_socket *s, char **data, size_t *length, int timeout)
{
	start_sockets();
	nvn_socket_free_buffer(s);
	s->buffer[0] = '\0';
	*data = s->buffer;
	*length = 0;

	if (0 != timeout)
		nvn_socket_set_timeout(s, timeout);

	char *block = (char *)NVN_MALLOC(NULL, UDP_MAX_DATAGRAM + 1);
	long n = nvn_sock_recv(s->socket, block, UDP_MAX_DATAGRAM);

	if (0 > n) {
		set_error("recvfrom() failed: %s", nvn_sock_last_error_text());
		NVN_FREE(block);
		return FAIL;
	}

	// Strictly less leaves room for the terminator: a datagram of exactly NVN_SOCKET_BUFFER_SIZE
	// bytes goes to the dynamic buffer.
	if ((size_t)n < NVN_SOCKET_BUFFER_SIZE) {
		memcpy(s->buffer, block, (size_t)n);
		s->buffer[n] = '\0';
		NVN_FREE(block);
	} else {
		// The block is cut to the datagram and its terminator, then handed to the record instead
		// of being freed here.
		block = (char *)NVN_REALLOC(block, (size_t)n + 1);
		block[n] = '\0';
		s->dynamic_buffer = block;
		s->buffer_kind = NVN_BUFFER_DYNAMIC;
		*data = block;
	}

	*length = (size_t)n;

	return SUCCEED;
}
