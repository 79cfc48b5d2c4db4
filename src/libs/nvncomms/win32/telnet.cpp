/* Winsock calls of the telnet client: non-blocking mode, select and the raw transfers,
 * with WSAGetLastError() kept for the caller's debug lines. */
#include "nvncomms/telnet.h"
#include "nvnlog/log.h"

#include <winsock2.h>
#include <windows.h>

#include <limits.h>

namespace {

// Written only when a call fails, so a success leaves the older code in place: read it right after
// a failure.
NVN_THREAD_LOCAL(int) last_error;

int clamp(size_t length)
{
	// Winsock takes an int length; a longer request is cut to INT_MAX, and the returned count
	// tells how much was moved.
	return INT_MAX < length ? INT_MAX : (int)length;
}

}

int telnet_os_set_nonblocking(nvn_socket_handle s)
{
	u_long mode = 1;

	if (0 != ioctlsocket((SOCKET)s, FIONBIO, &mode)) {
		last_error = WSAGetLastError();
		return FAIL;
	}

	return SUCCEED;
}

int telnet_os_select(nvn_socket_handle s, int for_write, long microseconds)
{
	fd_set set;
	struct timeval tv;

	FD_ZERO(&set);
	FD_SET((SOCKET)s, &set);
	// 2500000 microseconds become 2 s and 500000 us, as tv_usec holds only the part below a
	// second.
	tv.tv_sec = microseconds / 1000000;
	tv.tv_usec = microseconds % 1000000;

	int rc = select(0, for_write ? NULL : &set, for_write ? &set : NULL, NULL, &tv);

	if (SOCKET_ERROR == rc)
		last_error = WSAGetLastError();

	return rc;
}

long telnet_os_recv(nvn_socket_handle s, void *buffer, size_t size)
{
	int rc = recv((SOCKET)s, (char *)buffer, clamp(size), 0);

	// A result of 0, the peer's orderly close, is passed on as it is; a non-blocking socket
	// without data yet gives -1 with WSAEWOULDBLOCK kept.
	if (SOCKET_ERROR == rc) {
		last_error = WSAGetLastError();
		return -1;
	}

	return rc;
}

long telnet_os_send(nvn_socket_handle s, const void *data, size_t length)
{
	int rc = send((SOCKET)s, (const char *)data, clamp(length), 0);

	if (SOCKET_ERROR == rc) {
		last_error = WSAGetLastError();
		return -1;
	}

	return rc;
}

int telnet_os_error(void)
{
	return last_error;
}

int telnet_os_would_block(int error)
{
	return WSAEWOULDBLOCK == error;
}

const char *telnet_os_error_text(int error)
{
	return nvn_system_error_text((unsigned long)(unsigned int)error);
}
