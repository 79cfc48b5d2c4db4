/* Sending: the whole of one message within its deadline, framed or bare. */
#include "nvncomms/transport.h"
#include "nvncommon/byteorder.h"

#include <string.h>

namespace nvn_transport {

int send_all(nvn_socket *s, const char *data, size_t length, const time_limit *limit)
{
	while (0 < length) {
		long n;
		int ms;

		if (SUCCEED != time_left(limit, &ms)) {
			set_error("NVN_TCP_WRITE() failed: %s", nvn_sock_last_error_text());
			return FAIL;
		}

		if (0 > (n = connection_send(s, data, length, ms))) {
			set_error("NVN_TCP_WRITE() failed: %s", connection_error(s));
			return FAIL;
		}

		if (0 == n) {
			set_error("NVN_TCP_WRITE() failed: nothing was written");
			return FAIL;
		}

		data += n;
		length -= (size_t)n;
	}

	return SUCCEED;
}

} // namespace nvn_transport

using namespace nvn_transport;

int nvn_socket_send(nvn_socket *s, const char *data, int flags, int timeout)
{
	size_t length = strlen(data);

	start_sockets();

	if (0 != timeout)
		s->timeout = timeout;

	/* An answer, like the request, must not take longer than the time-out as a whole. */
	time_limit limit = limit_for(s, 0 != s->accepted ? nvn_steady_ms() : 0);

	if (0 == (flags & NVN_SEND_FRAMED))
		return send_all(s, data, length, &limit);

	/* The header goes out in one piece, and with a short payload in the same piece:
	 * separate small writes would wait on the peer's delayed acknowledgement. */
	char packet[NVN_SOCKET_BUFFER_SIZE];

	memcpy(packet, NVN_PROTOCOL_SIGNATURE, NVN_PROTOCOL_SIGNATURE_LEN);

	uint64_t le = host_to_le64((uint64_t)length);

	memcpy(packet + NVN_PROTOCOL_SIGNATURE_LEN, &le, sizeof(le));

	if (length <= sizeof(packet) - NVN_PROTOCOL_HEADER_LEN) {
		memcpy(packet + NVN_PROTOCOL_HEADER_LEN, data, length);
		return send_all(s, packet, NVN_PROTOCOL_HEADER_LEN + length, &limit);
	}

	if (SUCCEED != send_all(s, packet, NVN_PROTOCOL_HEADER_LEN, &limit))
		return FAIL;

	return send_all(s, data, length, &limit);
}
