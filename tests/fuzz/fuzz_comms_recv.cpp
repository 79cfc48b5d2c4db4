/* Fuzzes the message receive: any bytes a peer may send, framed or bare, in both reading
 * modes, through a local socket pair closed after the input. */
#include "nvncomms/comms.h"

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	int pair[2];

	/* The whole input must fit the socket buffer, as the writer does not wait. */
	if (0 == size || 65536 < size || 0 != socketpair(AF_UNIX, SOCK_STREAM, 0, pair))
		return 0;

	int flags = 0 != (data[0] & 1) ? NVN_RECV_UNTIL_CLOSE : 0;

	if (size - 1 != (size_t)write(pair[1], data + 1, size - 1)) {
		close(pair[0]);
		close(pair[1]);
		return 0;
	}

	close(pair[1]);

	nvn_socket s;
	char *text = NULL;

	memset(&s, 0, sizeof(s));
	s.socket = (nvn_socket_handle)pair[0];
	s.saved_socket = NVN_SOCKET_INVALID;

	/* With a time-out a full short read first waits for more data: the writer has closed,
	 * so that wait ends at once and the fuzzer reaches the path without waiting. */
	int rc = nvn_socket_recv(&s, &text, flags, 5);

	/* The text is always terminated within the buffer the record owns. */
	if (FAIL != rc && strlen(text) > (size_t)rc)
		__builtin_trap();

	nvn_socket_close(&s);

	return 0;
}
