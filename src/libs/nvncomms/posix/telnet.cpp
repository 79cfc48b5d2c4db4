/* BSD socket calls of the telnet client for the native build: the same seam as the
 * Winsock file, with errno kept for the caller's debug lines. */
#include "nvncomms/telnet.h"
#include "nvnlog/log.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

NVN_THREAD_LOCAL(int) last_error;

}

int telnet_os_set_nonblocking(nvn_socket_handle s)
{
	int flags = fcntl((int)s, F_GETFL, 0);

	if (-1 == flags || -1 == fcntl((int)s, F_SETFL, flags | O_NONBLOCK)) {
		last_error = errno;
		return FAIL;
	}

	return SUCCEED;
}

int telnet_os_select(nvn_socket_handle s, int for_write, long microseconds)
{
	struct pollfd p;

	p.fd = (int)s;
	p.events = for_write ? POLLOUT : POLLIN;
	p.revents = 0;

	int rc = poll(&p, 1, (int)(microseconds / 1000));

	if (-1 == rc)
		last_error = errno;

	return rc;
}

long telnet_os_recv(nvn_socket_handle s, void *buffer, size_t size)
{
	ssize_t rc = recv((int)s, buffer, size, 0);

	if (-1 == rc)
		last_error = errno;

	return (long)rc;
}

long telnet_os_send(nvn_socket_handle s, const void *data, size_t length)
{
	ssize_t rc = send((int)s, data, length, MSG_NOSIGNAL);

	if (-1 == rc)
		last_error = errno;

	return (long)rc;
}

int telnet_os_error(void)
{
	return last_error;
}

int telnet_os_would_block(int error)
{
	return EAGAIN == error || EWOULDBLOCK == error;
}

const char *telnet_os_error_text(int error)
{
	return nvn_errno_text(error);
}
