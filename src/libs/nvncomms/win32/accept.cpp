/* The accept that also reads (AcceptEx): the connection, its peer's address and its
 * first bytes in one call, with the wait that lets silent and refused peers go. */
#include "nvncomms/win32/winsock.h"

#include <limits.h>
#include <mutex>
#include <string.h>

#include "nvncomms/sockaddr.h"

using namespace nvn_sockaddr;
using namespace nvn_winsock;

namespace {

/* AcceptEx reads the addresses after the data, each in this much room. */
const DWORD ACCEPT_ADDRESS_ROOM = sizeof(struct sockaddr_storage) + 16;

/* A wait for the first bytes this long or longer asks the system for the connection's
 * age; a shorter one had the connection arrive during it. */
const ULONGLONG SHORT_WAIT_MS = 100;

struct accept_functions {
	LPFN_ACCEPTEX accept;
	LPFN_GETACCEPTEXSOCKADDRS addresses;
};

std::mutex accept_functions_lock;
accept_functions accept_ex;
bool accept_functions_found = false;

/* The extension functions are the provider's, the same for every TCP socket: looked up
 * by the first listener to get here, again only if that failed. */
int find_accept_functions(SOCKET s)
{
	std::lock_guard<std::mutex> hold(accept_functions_lock);

	if (accept_functions_found)
		return SUCCEED;

	GUID accept_id = WSAID_ACCEPTEX, addresses_id = WSAID_GETACCEPTEXSOCKADDRS;
	DWORD length;

	if (0 != WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &accept_id, sizeof(accept_id), &accept_ex.accept,
			sizeof(accept_ex.accept), &length, NULL, NULL) ||
			0 != WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &addresses_id, sizeof(addresses_id),
			&accept_ex.addresses, sizeof(accept_ex.addresses), &length, NULL, NULL)) {
		save_error();
		return FAIL;
	}

	accept_functions_found = true;

	return SUCCEED;
}

/* Seconds since the connection arrived, or -1 while none has. */
long connect_age(SOCKET s)
{
	DWORD seconds = 0xFFFFFFFF;
	int length = sizeof(seconds);

	if (0 != getsockopt(s, SOL_SOCKET, SO_CONNECT_TIME, (char *)&seconds, &length) || 0xFFFFFFFF == seconds)
		return -1;

	return (long)seconds;
}

/* Errors of the connection being accepted, not of the listening socket. */
bool connection_error(int error)
{
	return WSAECONNRESET == error || WSAECONNABORTED == error || WSAENETRESET == error || WSAETIMEDOUT == error ||
			ERROR_NETNAME_DELETED == error || ERROR_CONNECTION_ABORTED == error || WSA_OPERATION_ABORTED == error;
}

/* The first look at a pending accept comes soon, for a silent peer that is not wanted to
 * be let go quickly; later looks come less often, down to one per silence limit while no
 * connection comes, which is the latest a silent one can be noticed. */
const DWORD FIRST_LOOK_MS = 250;

enum wait_end { BYTES_CAME, PEER_REFUSED, GIVEN_UP };

/* Cancels a pending AcceptEx and awaits its end: the system writes into the caller's
 * buffer until then. True when it completed meanwhile after all. */
bool cancel_accept(SOCKET listening, WSAOVERLAPPED *ov)
{
	DWORD moved, flags;

	(void)CancelIoEx((HANDLE)listening, ov);

	return WSAGetOverlappedResult(listening, ov, &moved, TRUE, &flags);
}

/* What a wait for the first bytes has learnt of the connection the accept took. */
struct first_wait {
	int silence_ms;
	ULONGLONG started, arrived;
	DWORD look;
	bool arrival_known, peer_looked_at;
};

/* How long the next wait on the accept lasts. */
DWORD next_wait(const first_wait *w)
{
	if (0 >= w->silence_ms)
		return INFINITE;

	DWORD wait = w->look;

	if (w->arrival_known) {
		ULONGLONG now = GetTickCount64(), end = w->arrived + (ULONGLONG)w->silence_ms;

		/* Once its peer has been looked at, only the end of its time is left to wait for. */
		if (end <= now)
			wait = 0;
		else if (w->peer_looked_at || end - now < wait)
			wait = (DWORD)(end - now);
	}

	return wait;
}

/* Whether the peer the system already tells is one the filter refuses. */
bool peer_refused(SOCKET s, nvn_peer_filter wanted, const void *arg, nvn_address *peer)
{
	struct sockaddr_storage ss;
	int length = sizeof(ss);

	if (0 != getpeername(s, (struct sockaddr *)&ss, &length))
		return false;

	fill_address(peer, (const struct sockaddr *)&ss, (size_t)length, SOCK_STREAM, 0);

	return !wanted(peer, arg);
}

/* The connection's age once its bytes came, to the second. */
int age_at_end(const first_wait *w, SOCKET s)
{
	ULONGLONG now = GetTickCount64();

	if (w->arrival_known)
		return (int)(now - w->arrived);

	if (SHORT_WAIT_MS <= now - w->started) {
		long seconds = connect_age(s);

		if (0 < seconds)
			return INT_MAX / 1000 < seconds ? INT_MAX : (int)seconds * 1000;
	}

	return 0;
}

/* Waits for a pending AcceptEx to end. Meanwhile it looks at the connection the accept
 * took: one silent for silence_ms since its arrival is given up (the time-out error), and
 * one whose peer the system already tells and the filter refuses is given back. age_ms is
 * the connection's age at the end, to the second. */
wait_end wait_first_bytes(SOCKET listening, SOCKET s, WSAOVERLAPPED *ov, int silence_ms, nvn_peer_filter wanted,
		const void *arg, nvn_address *peer, int *age_ms)
{
	first_wait w = {silence_ms, GetTickCount64(), 0,
			0 < silence_ms && (DWORD)silence_ms < FIRST_LOOK_MS ? (DWORD)silence_ms : FIRST_LOOK_MS, false, false};

	for (;;) {
		DWORD rc = WaitForSingleObject(ov->hEvent, next_wait(&w));

		if (WAIT_OBJECT_0 == rc)
			break;

		if (WAIT_TIMEOUT != rc) {
			set_error_code((int)GetLastError());
			(void)cancel_accept(listening, ov);
			return GIVEN_UP;
		}

		ULONGLONG now = GetTickCount64();
		long seconds = connect_age(s);

		if (0 > seconds) {
			w.look = w.look < (DWORD)silence_ms / 2 ? w.look * 2 : (DWORD)silence_ms;
			continue;
		}

		if (!w.arrival_known) {
			w.arrived = now - (ULONGLONG)seconds * 1000;
			w.arrival_known = true;
		}

		if (!w.peer_looked_at) {
			w.peer_looked_at = true;

			if (peer_refused(s, wanted, arg, peer)) {
				if (cancel_accept(listening, ov))
					break;

				*age_ms = (int)(now - w.arrived);
				return PEER_REFUSED;
			}
		}

		if (w.arrived + (ULONGLONG)silence_ms <= now) {
			if (cancel_accept(listening, ov))
				break;

			set_error_code(WSAETIMEDOUT);
			return GIVEN_UP;
		}
	}

	*age_ms = age_at_end(&w, s);

	return BYTES_CAME;
}

/* Closes the socket of a failed accept: the connection's errors (a time-out included) lose
 * that connection only, the others are the listening socket's. */
int give_up(SOCKET s, int error)
{
	(void)closesocket(s);
	set_error_code(error);

	return WSAETIMEDOUT == error || connection_error(error) ? NVN_ACCEPT_LOST : FAIL;
}

} // namespace

/* AcceptEx: the accept, the peer's address and the first read in one call, on a socket
 * made non-inheritable when it is created; the plain calls cost three more requests to
 * the system for every connection (and under Wine a handle-information call, as accepted
 * sockets come out inheritable there). */
int nvn_sock_accept_first(nvn_socket_handle h, int family, nvn_socket_handle *accepted, char *buffer, size_t size,
		nvn_accepted *info, int silence_ms, nvn_peer_filter wanted, const void *arg)
{
	SOCKET listening = sock(h);
	char area[NVN_SOCKET_BUFFER_SIZE + 2 * ACCEPT_ADDRESS_ROOM];
	DWORD room = size < NVN_SOCKET_BUFFER_SIZE ? (DWORD)size : NVN_SOCKET_BUFFER_SIZE;

	if (SUCCEED != find_accept_functions(listening))
		return FAIL;

	HANDLE event = thread_event();

	if (NULL == event)
		return FAIL;

	SOCKET s = new_socket(NVN_AF_INET6 == family ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);

	if (INVALID_SOCKET == s)
		return FAIL;

	WSAOVERLAPPED ov;
	DWORD moved = 0, flags = 0;
	int age_ms = 0;

	memset(&ov, 0, sizeof(ov));
	ov.hEvent = event;

	if (!accept_ex.accept(listening, s, area, room, ACCEPT_ADDRESS_ROOM, ACCEPT_ADDRESS_ROOM, &moved, &ov)) {
		int error = WSAGetLastError();

		if (ERROR_IO_PENDING != error)
			return give_up(s, error);

		wait_end end = wait_first_bytes(listening, s, &ov, silence_ms, wanted, arg, &info->peer, &age_ms);

		if (PEER_REFUSED == end) {
			info->first = -1;
			info->age_ms = age_ms;
			*accepted = (nvn_socket_handle)s;
			return SUCCEED;
		}

		if (GIVEN_UP == end)
			return give_up(s, error_code());

		if (!WSAGetOverlappedResult(listening, &ov, &moved, FALSE, &flags))
			return give_up(s, WSAGetLastError());
	}

	/* Without the listening socket's context shutdown and getpeername refuse the socket:
	 * a connection that cannot have it is given up. */
	if (0 != setsockopt(s, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT, (const char *)&listening, sizeof(listening)))
		return give_up(s, WSAGetLastError());

	struct sockaddr *local = NULL, *remote = NULL;
	int local_length = 0, remote_length = 0;

	accept_ex.addresses(area, room, ACCEPT_ADDRESS_ROOM, ACCEPT_ADDRESS_ROOM, &local, &local_length, &remote,
			&remote_length);

	if (NULL != remote && 0 < remote_length)
		fill_address(&info->peer, remote, (size_t)remote_length, SOCK_STREAM, 0);
	else
		memset(&info->peer, 0, sizeof(info->peer));

	memcpy(buffer, area, moved);
	info->first = (long)moved;
	info->age_ms = age_ms;
	*accepted = (nvn_socket_handle)s;

	return SUCCEED;
}
