/* Windows Sockets 2 under the transport: the seam the portable code calls, with
 * WSAGetLastError() kept per thread and turned into text by nvn_system_error_text. */

#include "nvncomms/win32/winsock.h"
#include "nvncomms/win32/recv_call.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"
#include "nvncommon/wide.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "nvncomms/sockaddr.h"

using namespace nvn_sockaddr;
using namespace nvn_winsock;

namespace {

NVN_THREAD_LOCAL(int) last_error;
NVN_THREAD_LOCAL(char) resolver_text[1024];
std::atomic<winsock_recv_call> recv_call(recv);

static_assert(FD_SETSIZE >= NVN_MAX_LISTEN_SOCKETS, "a socket set holds every listening socket");

/* Sockets are not handed to the commands the agent starts: a child holding a copy would
 * keep connections and the listening port open after the agent closed them. Both flags
 * are given so that the call sets them at once instead of reading them first: a socket
 * is never protected from closing. A socket the call failed on would leak just so, so
 * the caller closes it and fails; the error is kept. */
int no_inherit(SOCKET s)
{
	if (!SetHandleInformation((HANDLE)s, HANDLE_FLAG_INHERIT | HANDLE_FLAG_PROTECT_FROM_CLOSE, 0)) {
		last_error = (int)GetLastError();
		nvn_log(LOGLEVEL_WARNING, "SetHandleInformation() failed for a socket, which is closed: %s",
				nvn_system_error_text((unsigned long)(unsigned int)last_error));
		return FAIL;
	}

	return SUCCEED;
}

/* The event of this thread's overlapped calls, made on its first use and closed as the
 * thread ends; NULL with the error kept when it cannot be made. */
void *io_event_make(void)
{
	HANDLE event = CreateEventW(NULL, TRUE, FALSE, NULL);

	if (NULL == event)
		last_error = (int)GetLastError();

	return event;
}

void io_event_close(void *event)
{
	CloseHandle((HANDLE)event);
}

} // namespace

namespace nvn_winsock {

void save_error(void)
{
	last_error = WSAGetLastError();
}

void set_error_code(int error)
{
	last_error = error;
}

int error_code(void)
{
	return last_error;
}

HANDLE thread_event(void)
{
	static nvn_thread_owned event = nvn_thread_owned_create(io_event_make, io_event_close);

	return (HANDLE)nvn_thread_owned_get(&event);
}

SOCKET new_socket(int family, int type, int protocol)
{
	SOCKET s = WSASocketW(family, type, protocol, NULL, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);

	/* Systems before Windows 7 SP1 do not know the flag. */
	if (INVALID_SOCKET == s && WSAEINVAL == WSAGetLastError()) {
		if (INVALID_SOCKET != (s = socket(family, type, protocol)) && SUCCEED != no_inherit(s)) {
			(void)closesocket(s);
			return INVALID_SOCKET;
		}
	}

	if (INVALID_SOCKET == s)
		save_error();

	return s;
}

} // namespace nvn_winsock

namespace {

/* An overlapped call waited for at most timeout_ms. A call still running then is
 * cancelled and its end awaited, so that nothing uses the buffer once this returns; a
 * call that completed meanwhile counts as done. */
long timed_io(SOCKET s, bool receive, WSABUF *buffer, int timeout_ms)
{
	HANDLE event = thread_event();

	if (NULL == event)
		return -1;

	WSAOVERLAPPED ov;
	DWORD moved = 0, flags = 0;

	memset(&ov, 0, sizeof(ov));
	ov.hEvent = event;

	int rc = receive ? WSARecv(s, buffer, 1, &moved, &flags, &ov, NULL) : WSASend(s, buffer, 1, &moved, 0, &ov, NULL);

	if (0 == rc)
		return (long)moved;

	if (WSA_IO_PENDING != WSAGetLastError()) {
		save_error();
		return -1;
	}

	nvn_sock_wait w;
	DWORD waited = WAIT_TIMEOUT;
	int ms;

	nvn_sock_wait_begin(&w, timeout_ms);

	while (WAIT_TIMEOUT == waited && SUCCEED == nvn_sock_wait_slice(&w, &ms))
		waited = WaitForSingleObject(ov.hEvent, (DWORD)ms);

	if (WAIT_OBJECT_0 != waited) {
		/* A wait that failed is no time-out: its own error says what went wrong. A
		 * wait that ran out has its reason, the time or a stop, as the last error. */
		int error = WAIT_FAILED == waited ? (int)GetLastError() : last_error;

		(void)CancelIoEx((HANDLE)s, &ov);

		if (WSAGetOverlappedResult(s, &ov, &moved, TRUE, &flags))
			return (long)moved;

		last_error = error;
		return -1;
	}

	if (!WSAGetOverlappedResult(s, &ov, &moved, FALSE, &flags)) {
		save_error();
		return -1;
	}

	return (long)moved;
}

int clamp_length(size_t length)
{
	return INT_MAX < length ? INT_MAX : (int)length;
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

	resolver_hints(&hints, flags, socktype);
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

	address_list(result, list, count);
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



int nvn_sock_create(const nvn_address *a, nvn_socket_handle *h)
{
	SOCKET s = new_socket(a->native_family, a->native_socktype, a->native_protocol);

	if (INVALID_SOCKET == s)
		return FAIL;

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

namespace {

/* One select on one socket for reading, or for a connect's end (written, or failed),
 * in the slices of a wait: 1 ready (*failed for a connect that failed), 0 the time ran
 * out (the time-out error set), -1 an error or a stop (its error set). */
int select_ready(SOCKET s, bool connecting, int timeout_ms, bool *failed)
{
	nvn_sock_wait w;
	int ms;

	nvn_sock_wait_begin(&w, timeout_ms);

	while (SUCCEED == nvn_sock_wait_slice(&w, &ms)) {
		fd_set ready, broken;
		struct timeval tv;

		FD_ZERO(&ready);
		FD_ZERO(&broken);
		FD_SET(s, &ready);
		FD_SET(s, &broken);
		tv.tv_sec = ms / 1000;
		tv.tv_usec = (ms % 1000) * 1000;

		int rc = connecting ? select(0, NULL, &ready, &broken, &tv) : select(0, &ready, NULL, NULL, &tv);

		if (SOCKET_ERROR == rc) {
			save_error();
			return -1;
		}

		if (0 < rc) {
			*failed = connecting && FD_ISSET(s, &broken);
			return 1;
		}
	}

	return w.stopped ? -1 : 0;
}

}

int nvn_sock_wait_data(nvn_socket_handle h, int timeout_ms)
{
	bool failed;

	return select_ready(sock(h), false, timeout_ms, &failed);
}

int nvn_sock_accept(nvn_socket_handle h, nvn_socket_handle *accepted)
{
	SOCKET s = accept(sock(h), NULL, NULL);

	if (INVALID_SOCKET == s) {
		save_error();
		return FAIL;
	}

	/* An accepted socket is inheritable whatever its listening socket is (so under Wine). */
	if (SUCCEED != no_inherit(s)) {
		(void)closesocket(s);
		return FAIL;
	}

	*accepted = (nvn_socket_handle)s;

	return SUCCEED;
}

int nvn_sock_set_blocking(nvn_socket_handle h, bool blocking)
{
	u_long mode = blocking ? 0 : 1;

	if (0 != ioctlsocket(sock(h), FIONBIO, &mode)) {
		save_error();
		return FAIL;
	}

	return SUCCEED;
}

int nvn_sock_connect_start(nvn_socket_handle h, const nvn_address *a)
{
	if (0 == connect(sock(h), (const struct sockaddr *)(const void *)a->native, (int)a->native_length))
		return SUCCEED;

	save_error();

	return WSAEWOULDBLOCK == last_error ? NVN_CONNECT_PENDING : FAIL;
}

/* A connect that failed shows in the exception set, not as writable. */
int nvn_sock_wait_connected(nvn_socket_handle h, int timeout_ms)
{
	SOCKET s = sock(h);
	bool failed;

	if (1 != select_ready(s, true, timeout_ms, &failed))
		return FAIL;

	if (failed) {
		int error = 0, length = sizeof(error);

		if (0 != getsockopt(s, SOL_SOCKET, SO_ERROR, (char *)&error, &length))
			save_error();
		else
			last_error = 0 != error ? error : WSAECONNREFUSED;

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

winsock_recv_call winsock_recv_use(winsock_recv_call call)
{
	return recv_call.exchange(call);
}

long nvn_sock_recv(nvn_socket_handle h, void *buffer, size_t size)
{
	int n = recv_call.load(std::memory_order_relaxed)(sock(h), (char *)buffer, clamp_length(size), 0);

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

void nvn_sock_set_interrupted(void)
{
	last_error = WSAEINTR;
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

int nvn_sock_name(nvn_socket_handle h, int which, nvn_address *a, unsigned short *port)
{
	struct sockaddr_storage ss;
	int length = sizeof(ss);
	struct sockaddr *sa = (struct sockaddr *)&ss;

	if (0 != (NVN_SOCK_PEER == which ? getpeername(sock(h), sa, &length) : getsockname(sock(h), sa, &length))) {
		save_error();
		return FAIL;
	}

	fill_address(a, sa, (size_t)length, SOCK_STREAM, 0);
	*port = address_port(&ss);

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
