/* Windows Sockets 2 under the transport: the seam the portable code calls, with
 * WSAGetLastError() kept per thread and turned into text by nvn_system_error_text. */

/* Winsock's socket sets are arrays of a size the program chooses; the listeners wait on
 * every listening socket at once. */
#define FD_SETSIZE 256

#include "nvncomms/socket.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"
#include "nvncommon/wide.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <limits.h>
#include <stdio.h>
#include <string.h>

namespace {

thread_local int last_error;
thread_local char resolver_text[1024];

void save_error(void)
{
	last_error = WSAGetLastError();
}

static_assert(FD_SETSIZE >= NVN_MAX_LISTEN_SOCKETS, "a socket set holds every listening socket");

SOCKET sock(nvn_socket_handle h)
{
	return (SOCKET)h;
}

/* Sockets are not handed to the commands the agent starts: a child holding a copy would
 * keep connections and the listening port open after the agent closed them. Both flags
 * are given so that the call sets them at once instead of reading them first: a socket
 * is never protected from closing. */
void no_inherit(SOCKET s)
{
	(void)SetHandleInformation((HANDLE)s, HANDLE_FLAG_INHERIT | HANDLE_FLAG_PROTECT_FROM_CLOSE, 0);
}

/* The event of this thread's timed sends and receives, made on first use. */
struct io_event {
	HANDLE handle = NULL;

	~io_event()
	{
		if (NULL != handle)
			CloseHandle(handle);
	}
};

thread_local io_event thread_io_event;

/* An overlapped call waited for at most timeout_ms. A call still running then is
 * cancelled and its end awaited, so that nothing uses the buffer once this returns; a
 * call that completed meanwhile counts as done. */
long timed_io(SOCKET s, bool receive, WSABUF *buffer, int timeout_ms)
{
	if (NULL == thread_io_event.handle && NULL == (thread_io_event.handle = CreateEventW(NULL, TRUE, FALSE, NULL))) {
		last_error = (int)GetLastError();
		return -1;
	}

	WSAOVERLAPPED ov;
	DWORD moved = 0, flags = 0;

	memset(&ov, 0, sizeof(ov));
	ov.hEvent = thread_io_event.handle;

	int rc = receive ? WSARecv(s, buffer, 1, &moved, &flags, &ov, NULL) : WSASend(s, buffer, 1, &moved, 0, &ov, NULL);

	if (0 == rc)
		return (long)moved;

	if (WSA_IO_PENDING != WSAGetLastError()) {
		save_error();
		return -1;
	}

	if (WAIT_OBJECT_0 != WaitForSingleObject(ov.hEvent, (DWORD)timeout_ms)) {
		(void)CancelIoEx((HANDLE)s, &ov);

		if (WSAGetOverlappedResult(s, &ov, &moved, TRUE, &flags))
			return (long)moved;

		last_error = WSAETIMEDOUT;
		return -1;
	}

	if (!WSAGetOverlappedResult(s, &ov, &moved, FALSE, &flags)) {
		save_error();
		return -1;
	}

	return (long)moved;
}

void fill_address(nvn_address *a, const struct sockaddr *sa, size_t length, int socktype, int protocol)
{
	memset(a, 0, sizeof(*a));
	a->native_family = sa->sa_family;
	a->native_socktype = socktype;
	a->native_protocol = protocol;
	a->native_length = length <= NVN_ADDRESS_NATIVE_SIZE ? (unsigned int)length : NVN_ADDRESS_NATIVE_SIZE;
	memcpy(a->native, sa, a->native_length);

	if (AF_INET == sa->sa_family) {
		a->family = NVN_AF_INET;
		memcpy(a->bytes, &((const struct sockaddr_in *)(const void *)sa)->sin_addr, 4);
	} else if (AF_INET6 == sa->sa_family) {
		a->family = NVN_AF_INET6;
		memcpy(a->bytes, &((const struct sockaddr_in6 *)(const void *)sa)->sin6_addr, 16);
	} else {
		a->family = NVN_AF_OTHER;
	}
}

int clamp_length(size_t length)
{
	return INT_MAX < length ? INT_MAX : (int)length;
}

int set_blocking(SOCKET s, bool blocking)
{
	u_long mode = blocking ? 0 : 1;

	return 0 == ioctlsocket(s, FIONBIO, &mode) ? SUCCEED : FAIL;
}

}

int nvn_sock_startup(void)
{
	WSADATA data;
	int rc = WSAStartup(MAKEWORD(2, 2), &data);

	if (0 != rc) {
		last_error = rc;
		return FAIL;
	}

	return SUCCEED;
}

int nvn_sock_last_error_kind(void)
{
	switch (last_error) {
		case WSAEAFNOSUPPORT:
			return NVN_SOCKERR_AFNOSUPPORT;
		case WSAEADDRINUSE:
			return NVN_SOCKERR_ADDRINUSE;
		default:
			return NVN_SOCKERR_OTHER;
	}
}

const char *nvn_sock_last_error_text(void)
{
	return nvn_system_error_text((unsigned long)(unsigned int)last_error);
}

int nvn_sock_resolve(const char *host, const char *service, int flags, int socktype, nvn_address **list, int *count)
{
	ADDRINFOW hints, *result = NULL;
	wchar_t *whost = NULL, *wservice = NULL;

	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = NVN_SOCK_DGRAM == socktype ? SOCK_DGRAM : SOCK_STREAM;

	if (0 != (flags & NVN_RESOLVE_PASSIVE))
		hints.ai_flags |= AI_PASSIVE;

	if (0 != (flags & NVN_RESOLVE_NUMERIC))
		hints.ai_flags |= AI_NUMERICHOST;

	*list = NULL;
	*count = 0;

	/* Names are UTF-8 inside the agent. */
	if (NULL != host)
		whost = utf8_to_wide(host);

	if (NULL != service)
		wservice = utf8_to_wide(service);

	int rc = GetAddrInfoW(whost, wservice, &hints, &result);

	NVN_FREE(whost);
	NVN_FREE(wservice);

	if (0 != rc) {
		last_error = rc;
		return rc;
	}

	int n = 0;

	for (ADDRINFOW *ai = result; NULL != ai; ai = ai->ai_next)
		n++;

	*list = (nvn_address *)NVN_CALLOC(NULL, (size_t)(0 < n ? n : 1), sizeof(nvn_address));

	for (ADDRINFOW *ai = result; NULL != ai; ai = ai->ai_next)
		fill_address(&(*list)[(*count)++], ai->ai_addr, ai->ai_addrlen, ai->ai_socktype, ai->ai_protocol);

	FreeAddrInfoW(result);

	return 0;
}

/* The resolver codes are Winsock codes: the system's message without the code in front
 * of it, on one line. */
const char *nvn_sock_resolver_error_text(int code)
{
	const char *text = nvn_system_error_text((unsigned long)(unsigned int)code);

	if ('[' == text[0]) {
		const char *end = strstr(text, "] ");

		if (NULL != end)
			text = end + 2;
	}

	bounded_copy(resolver_text, text, sizeof(resolver_text));

	for (char *p = resolver_text; '\0' != *p; p++) {
		if ('\r' == *p || '\n' == *p)
			*p = ' ';
	}

	return resolver_text;
}

void nvn_addresses_free(nvn_address **list)
{
	NVN_FREE(*list);
}

int nvn_sock_create(const nvn_address *a, nvn_socket_handle *h)
{
	/* Made non-inheritable from the start, so that no command started meanwhile gets it. */
	SOCKET s = WSASocketW(a->native_family, a->native_socktype, a->native_protocol, NULL, 0,
			WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);

	/* Systems before Windows 7 SP1 do not know the flag. */
	if (INVALID_SOCKET == s && WSAEINVAL == WSAGetLastError()) {
		if (INVALID_SOCKET != (s = socket(a->native_family, a->native_socktype, a->native_protocol)))
			no_inherit(s);
	}

	if (INVALID_SOCKET == s) {
		save_error();
		return FAIL;
	}

	*h = (nvn_socket_handle)s;

	return SUCCEED;
}

/* Windows rebinds a recently used address by default, so a restart needs no option.
 * SO_REUSEADDR there would let a second socket bind the port the agent listens on (two
 * agents would both start, and another program could take the connections), and
 * SO_EXCLUSIVEADDRUSE would keep the port unusable while connections the agent closed
 * wait out TIME_WAIT, failing a quick service restart. */
int nvn_sock_claim_address(nvn_socket_handle)
{
	return SUCCEED;
}

const char *nvn_sock_claim_option_name(void)
{
	return "no option";
}

int nvn_sock_bind(nvn_socket_handle h, const nvn_address *a)
{
	if (0 != bind(sock(h), (const struct sockaddr *)(const void *)a->native, (int)a->native_length)) {
		save_error();
		return FAIL;
	}

	return SUCCEED;
}

int nvn_sock_listen(nvn_socket_handle h)
{
	if (0 != listen(sock(h), SOMAXCONN)) {
		save_error();
		return FAIL;
	}

	return SUCCEED;
}

int nvn_sock_wait_readable(const nvn_socket_handle *handles, int count, int *ready)
{
	fd_set set;

	FD_ZERO(&set);

	for (int i = 0; i < count && i < FD_SETSIZE; i++)
		FD_SET(sock(handles[i]), &set);

	if (SOCKET_ERROR == select(0, &set, NULL, NULL, NULL)) {
		save_error();
		return FAIL;
	}

	for (int i = 0; i < count; i++) {
		if (FD_ISSET(sock(handles[i]), &set)) {
			*ready = i;
			return SUCCEED;
		}
	}

	last_error = WSAEINVAL;

	return FAIL;
}

int nvn_sock_wait_data(nvn_socket_handle h, int timeout_ms)
{
	fd_set set;
	struct timeval tv;

	FD_ZERO(&set);
	FD_SET(sock(h), &set);
	tv.tv_sec = timeout_ms / 1000;
	tv.tv_usec = (timeout_ms % 1000) * 1000;

	int rc = select(0, &set, NULL, NULL, &tv);

	if (SOCKET_ERROR == rc) {
		save_error();
		return -1;
	}

	return 0 < rc ? 1 : 0;
}

int nvn_sock_accept(nvn_socket_handle h, nvn_socket_handle *accepted)
{
	SOCKET s = accept(sock(h), NULL, NULL);

	if (INVALID_SOCKET == s) {
		save_error();
		return FAIL;
	}

	/* An accepted socket is inheritable whatever its listening socket is (so under Wine). */
	no_inherit(s);
	*accepted = (nvn_socket_handle)s;

	return SUCCEED;
}

int nvn_sock_connect(nvn_socket_handle h, const nvn_address *a, int timeout_ms)
{
	const struct sockaddr *sa = (const struct sockaddr *)(const void *)a->native;
	SOCKET s = sock(h);

	if (0 >= timeout_ms) {
		if (0 != connect(s, sa, (int)a->native_length)) {
			save_error();
			return FAIL;
		}

		return SUCCEED;
	}

	if (SUCCEED != set_blocking(s, false)) {
		save_error();
		return FAIL;
	}

	if (0 != connect(s, sa, (int)a->native_length)) {
		if (WSAEWOULDBLOCK != WSAGetLastError()) {
			save_error();
			return FAIL;
		}

		fd_set writable, failed;
		struct timeval tv;

		FD_ZERO(&writable);
		FD_ZERO(&failed);
		FD_SET(s, &writable);
		FD_SET(s, &failed);
		tv.tv_sec = timeout_ms / 1000;
		tv.tv_usec = (timeout_ms % 1000) * 1000;

		int rc = select(0, NULL, &writable, &failed, &tv);

		if (SOCKET_ERROR == rc) {
			save_error();
			return FAIL;
		}

		if (0 == rc) {
			last_error = WSAETIMEDOUT;
			return FAIL;
		}

		if (FD_ISSET(s, &failed)) {
			int error = 0, length = sizeof(error);

			if (0 != getsockopt(s, SOL_SOCKET, SO_ERROR, (char *)&error, &length))
				save_error();
			else
				last_error = 0 != error ? error : WSAECONNREFUSED;

			return FAIL;
		}
	}

	if (SUCCEED != set_blocking(s, true)) {
		save_error();
		return FAIL;
	}

	return SUCCEED;
}

int nvn_sock_set_timeout(nvn_socket_handle h, int which, int timeout_ms)
{
	DWORD ms = (DWORD)timeout_ms;
	int option = NVN_SOCK_RECV_TIMEOUT == which ? SO_RCVTIMEO : SO_SNDTIMEO;

	if (0 != setsockopt(sock(h), SOL_SOCKET, option, (const char *)&ms, sizeof(ms))) {
		save_error();
		return FAIL;
	}

	return SUCCEED;
}

long nvn_sock_send(nvn_socket_handle h, const void *data, size_t length)
{
	int n = send(sock(h), (const char *)data, clamp_length(length), 0);

	if (SOCKET_ERROR == n) {
		save_error();
		return -1;
	}

	return (long)n;
}

long nvn_sock_recv(nvn_socket_handle h, void *buffer, size_t size)
{
	int n = recv(sock(h), (char *)buffer, clamp_length(size), 0);

	if (SOCKET_ERROR == n) {
		save_error();
		return -1;
	}

	return (long)n;
}

long nvn_sock_send_within(nvn_socket_handle h, const void *data, size_t length, int timeout_ms)
{
	if (0 >= timeout_ms)
		return nvn_sock_send(h, data, length);

	WSABUF buffer = {(ULONG)clamp_length(length), (CHAR *)data};

	return timed_io(sock(h), false, &buffer, timeout_ms);
}

long nvn_sock_recv_within(nvn_socket_handle h, void *data, size_t size, int timeout_ms)
{
	if (0 >= timeout_ms)
		return nvn_sock_recv(h, data, size);

	WSABUF buffer = {(ULONG)clamp_length(size), (CHAR *)data};

	return timed_io(sock(h), true, &buffer, timeout_ms);
}

void nvn_sock_set_timed_out(void)
{
	last_error = WSAETIMEDOUT;
}

void nvn_sock_shutdown(nvn_socket_handle h)
{
	(void)shutdown(sock(h), SD_BOTH);
}

void nvn_sock_close(nvn_socket_handle h)
{
	if (NVN_SOCKET_INVALID != h)
		(void)closesocket(sock(h));
}

int nvn_sock_peer_address(nvn_socket_handle h, nvn_address *a)
{
	struct sockaddr_storage ss;
	int length = sizeof(ss);

	if (0 != getpeername(sock(h), (struct sockaddr *)&ss, &length)) {
		save_error();
		return FAIL;
	}

	fill_address(a, (const struct sockaddr *)&ss, (size_t)length, SOCK_STREAM, 0);

	return SUCCEED;
}

int nvn_sock_local_port(nvn_socket_handle h, unsigned short *port)
{
	struct sockaddr_storage ss;
	int length = sizeof(ss);

	if (0 != getsockname(sock(h), (struct sockaddr *)&ss, &length)) {
		save_error();
		return FAIL;
	}

	if (AF_INET == ss.ss_family)
		*port = ntohs(((const struct sockaddr_in *)(const void *)&ss)->sin_port);
	else if (AF_INET6 == ss.ss_family)
		*port = ntohs(((const struct sockaddr_in6 *)(const void *)&ss)->sin6_port);
	else
		*port = 0;

	return SUCCEED;
}

int nvn_sock_format_address(const nvn_address *a, char *text, size_t size)
{
	int rc = getnameinfo((const struct sockaddr *)(const void *)a->native, (socklen_t)a->native_length, text,
			(DWORD)size, NULL, 0, NI_NUMERICHOST);

	if (0 != rc) {
		last_error = WSAGetLastError();

		if (0 == last_error)
			last_error = rc;

		return FAIL;
	}

	return SUCCEED;
}
