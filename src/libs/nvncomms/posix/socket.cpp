/* BSD sockets under the transport for the native build: the same seam as the Winsock
 * file, with errno and resolver codes as this thread's last error. */
#include "nvncomms/socket.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "nvncomms/sockaddr.h"

using namespace nvn_sockaddr;

namespace {

/* Resolver codes are kept apart from errno values: they have their own texts. */
NVN_THREAD_LOCAL(int) last_error;
// Tells which number space last_error belongs to, as a resolver code and an errno value can be the
// same number. Code that stores one has to set the other to match.
NVN_THREAD_LOCAL(bool) last_error_is_resolver;
NVN_THREAD_LOCAL(char) error_text[256];

// Has to run straight after the failed call, before anything else can change errno. Successful
// calls leave the saved error as it was, so it means something only after a failure.
void save_errno(void)
{
	last_error = errno;
	last_error_is_resolver = false;
}

int fd(nvn_socket_handle h)
{
	return (int)h;
}

}

// BSD sockets need no process-wide start, so start_sockets() sets its flag at the first call.
int nvn_sock_startup(void)
{
	return SUCCEED;
}

int nvn_sock_last_error_kind(void)
{
	if (last_error_is_resolver)
		return NVN_SOCKERR_OTHER;

	// listen_on_address() skips an address for either of these two kinds and fails the start for
	// the rest, so mapping another errno here changes which listeners are required.
	switch (last_error) {
		case EAFNOSUPPORT:
			return NVN_SOCKERR_AFNOSUPPORT;
		case EADDRINUSE:
			return NVN_SOCKERR_ADDRINUSE;
		default:
			return NVN_SOCKERR_OTHER;
	}
}

const char *nvn_sock_last_error_text(void)
{
	if (last_error_is_resolver)
		return nvn_sock_resolver_error_text(last_error);

	return nvn_errno_text(last_error);
}

// Returns the resolver's own code rather than FAIL, so a caller can pass it to
// nvn_sock_resolver_error_text(). On failure the list is NULL and the count 0.
int nvn_sock_resolve(const char *host, const char *service, int flags, int socktype, nvn_address **list, int *count)
{
	struct addrinfo hints, *result = NULL;

	resolver_hints(&hints, flags, socktype);
	*list = NULL;
	*count = 0;

	int rc = getaddrinfo(host, service, &hints, &result);

	if (0 != rc) {
		last_error = rc;
		last_error_is_resolver = true;
		return rc;
	}

	address_list(result, list, count);
	freeaddrinfo(result);

	return 0;
}

// The text lives in one buffer per thread: the next resolver text on the same thread overwrites
// it.
const char *nvn_sock_resolver_error_text(int code)
{
	bounded_copy(error_text, gai_strerror(code), sizeof(error_text));

	return error_text;
}

int nvn_sock_create(const nvn_address *a, nvn_socket_handle *h)
{
	// SOCK_CLOEXEC sets the flag together with the creation, so a program started by another
	// thread in between cannot inherit the socket.
	int s = socket(a->native_family, a->native_socktype | SOCK_CLOEXEC, a->native_protocol);

	if (-1 == s) {
		save_errno();
		return FAIL;
	}

	/* One socket per family, as on Windows: an IPv6 wildcard socket must not take the
	 * IPv4 port from the IPv4 wildcard socket. */
	if (AF_INET6 == a->native_family) {
		int on = 1;

		(void)setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
	}

	*h = (nvn_socket_handle)s;

	return SUCCEED;
}

// Has to be called before nvn_sock_bind(): it lets a restarted listener bind while old connections
// of the port are still in TIME_WAIT.
int nvn_sock_claim_address(nvn_socket_handle h)
{
	int on = 1;

	if (0 != setsockopt(fd(h), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on))) {
		save_errno();
		return FAIL;
	}

	return SUCCEED;
}

const char *nvn_sock_claim_option_name(void)
{
	return "SO_REUSEADDR";
}

int nvn_sock_bind(nvn_socket_handle h, const nvn_address *a)
{
	if (0 != bind(fd(h), (const struct sockaddr *)(const void *)a->native, (socklen_t)a->native_length)) {
		save_errno();
		return FAIL;
	}

	return SUCCEED;
}

int nvn_sock_listen(nvn_socket_handle h)
{
	if (0 != listen(fd(h), SOMAXCONN)) {
		save_errno();
		return FAIL;
	}

	return SUCCEED;
}

int nvn_sock_wait_readable(const nvn_socket_handle *handles, int count, int *ready)
{
	struct pollfd fds[NVN_MAX_LISTEN_SOCKETS];

	if (count > NVN_MAX_LISTEN_SOCKETS)
		count = NVN_MAX_LISTEN_SOCKETS;

	for (int i = 0; i < count; i++) {
		fds[i].fd = fd(handles[i]);
		fds[i].events = POLLIN;
		fds[i].revents = 0;
	}

	for (;;) {
		// Waits without a limit: the function returns only when a socket is ready or poll() fails.
		int rc = poll(fds, (nfds_t)count, -1);

		if (0 > rc) {
			if (EINTR == errno)
				continue;

			save_errno();
			return FAIL;
		}

		for (int i = 0; i < count; i++) {
			// Any event counts, errors included, so a broken socket is handed to the caller
			// instead of spinning here. The lowest index wins: with sockets 1 and 2 ready, 1 is
			// reported, and 2 is still ready at the next call.
			if (0 != fds[i].revents) {
				*ready = i;
				return SUCCEED;
			}
		}
	}
}

namespace {

/* 1 when the socket is ready for the events within the time, 0 when the time ran out
 * (the time-out error is then set), -1 on an error or a stop (its error set). */
int wait_ready(int s, short events, int timeout_ms)
{
	nvn_sock_wait w;
	int ms;

	nvn_sock_wait_begin(&w, timeout_ms);

	while (SUCCEED == nvn_sock_wait_slice(&w, &ms)) {
		struct pollfd p = {s, events, 0};
		int rc;

		while (-1 == (rc = poll(&p, 1, ms)) && EINTR == errno)
			;

		if (0 > rc) {
			save_errno();
			return -1;
		}

		if (0 < rc)
			return 1;
	}

	return w.stopped ? -1 : 0;
}

}

int nvn_sock_wait_data(nvn_socket_handle h, int timeout_ms)
{
	return wait_ready(fd(h), POLLIN, timeout_ms);
}

int nvn_sock_accept(nvn_socket_handle h, nvn_socket_handle *accepted)
{
	int s;

	while (-1 == (s = accept4(fd(h), NULL, NULL, SOCK_CLOEXEC)) && EINTR == errno)
		;

	if (-1 == s) {
		save_errno();
		return FAIL;
	}

	*accepted = (nvn_socket_handle)s;

	return SUCCEED;
}

/* The same outcome as the Windows accept that reads: the accept, a wait for the first
 * bytes within the limit counted from the accept, and one read. */
int nvn_sock_accept_first(nvn_socket_handle h, int, nvn_socket_handle *accepted, char *buffer, size_t size,
		nvn_accepted *info, int silence_ms, nvn_peer_filter wanted, const void *arg)
{
	struct sockaddr_storage ss;
	socklen_t length = sizeof(ss);
	int s, rc = 1;

	while (-1 == (s = accept4(fd(h), (struct sockaddr *)&ss, &length, SOCK_CLOEXEC)) && EINTR == errno)
		;

	// FAIL means that nothing was accepted. A connection that was accepted and then failed or
	// stayed silent gives NVN_ACCEPT_LOST below, so the caller can tell the two apart.
	if (-1 == s) {
		save_errno();
		return FAIL;
	}

	fill_address(&info->peer, (const struct sockaddr *)&ss, length, SOCK_STREAM, 0);
	info->age_ms = 0;
	*accepted = (nvn_socket_handle)s;

	struct timespec from, to;

	(void)clock_gettime(CLOCK_MONOTONIC, &from);

	/* The peer is known from the accept: one that is not wanted is not waited for. */
	if (!wanted(&info->peer, arg)) {
		// Still a success: the socket stays open in *accepted for the caller to deal with, and -1
		// says that no read was made.
		info->first = -1;
		return SUCCEED;
	}

	struct pollfd p = {s, POLLIN, 0};

	// With silence_ms at 0 there is no poll() and rc keeps its initial 1, so the code goes
	// straight to recv(), which blocks until data or the end of the stream.
	while (0 < silence_ms && 0 > (rc = poll(&p, 1, silence_ms)) && EINTR == errno)
		;

	ssize_t n = -1;

	if (0 == rc)
		last_error = ETIMEDOUT;
	else if (0 > rc)
		save_errno();
	else if (0 > (n = recv(s, buffer, size, 0)))
		save_errno();

	if (0 > n) {
		int kept = last_error;

		(void)close(s);
		*accepted = NVN_SOCKET_INVALID;
		last_error = kept;
		return NVN_ACCEPT_LOST;
	}

	(void)clock_gettime(CLOCK_MONOTONIC, &to);
	// The nanosecond part may be negative and then corrects the seconds: from 10.9 s to 12.1 s
	// gives 2 * 1000 - 800 = 1200 ms.
	info->age_ms = (int)((to.tv_sec - from.tv_sec) * 1000 + (to.tv_nsec - from.tv_nsec) / 1000000);
	// 0 is stored when the peer closed without sending anything; that is not a lost connection.
	info->first = (long)n;

	return SUCCEED;
}

int nvn_sock_set_blocking(nvn_socket_handle h, bool blocking)
{
	// The current flags are read first so that only O_NONBLOCK changes.
	int flags = fcntl(fd(h), F_GETFL, 0);

	if (-1 == flags || -1 == fcntl(fd(h), F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK))) {
		save_errno();
		return FAIL;
	}

	return SUCCEED;
}

// On a non-blocking socket the connect usually goes on in the background: NVN_CONNECT_PENDING then
// asks for nvn_sock_wait_connected() to learn the outcome.
int nvn_sock_connect_start(nvn_socket_handle h, const nvn_address *a)
{
	if (0 == connect(fd(h), (const struct sockaddr *)(const void *)a->native, (socklen_t)a->native_length))
		return SUCCEED;

	save_errno();

	return EINPROGRESS == last_error ? NVN_CONNECT_PENDING : FAIL;
}

int nvn_sock_wait_connected(nvn_socket_handle h, int timeout_ms)
{
	int error = 0;
	socklen_t length = sizeof(error);

	if (1 != wait_ready(fd(h), POLLOUT, timeout_ms))
		return FAIL;

	if (0 != getsockopt(fd(h), SOL_SOCKET, SO_ERROR, &error, &length)) {
		save_errno();
		return FAIL;
	}

	if (0 != error) {
		last_error = error;
		last_error_is_resolver = false;
		return FAIL;
	}

	return SUCCEED;
}

int nvn_sock_set_timeout(nvn_socket_handle h, int which, int timeout_ms)
{
	struct timeval tv;

	// The milliseconds are split in two, as tv_usec must stay below a million: 1500 gives 1 s and
	// 500000 us. A time-out of 0 means no limit to the socket.
	tv.tv_sec = timeout_ms / 1000;
	tv.tv_usec = (timeout_ms % 1000) * 1000;

	int option = NVN_SOCK_RECV_TIMEOUT == which ? SO_RCVTIMEO : SO_SNDTIMEO;

	if (0 != setsockopt(fd(h), SOL_SOCKET, option, &tv, sizeof(tv))) {
		save_errno();
		return FAIL;
	}

	return SUCCEED;
}

// May send less than length; the count returned tells the caller where to go on.
long nvn_sock_send(nvn_socket_handle h, const void *data, size_t length)
{
	ssize_t n;

	/* A peer that has gone must give an error, not SIGPIPE. */
	while (-1 == (n = send(fd(h), data, length, MSG_NOSIGNAL)) && EINTR == errno)
		;

	if (-1 == n) {
		save_errno();
		return -1;
	}

	return (long)n;
}

// On a TCP connection 0 means that the peer has ended its side, not an error.
long nvn_sock_recv(nvn_socket_handle h, void *buffer, size_t size)
{
	ssize_t n;

	while (-1 == (n = recv(fd(h), buffer, size, 0)) && EINTR == errno)
		;

	if (-1 == n) {
		save_errno();
		return -1;
	}

	return (long)n;
}

long nvn_sock_send_within(nvn_socket_handle h, const void *data, size_t length, int timeout_ms)
{
	// No limit for this call, as time_left() gives when there is neither a deadline nor a
	// time-out: only the socket's own time-outs apply.
	if (0 >= timeout_ms)
		return nvn_sock_send(h, data, length);

	if (1 != wait_ready(fd(h), POLLOUT, timeout_ms))
		return -1;

	ssize_t n;

	/* Writable means some room: what does not fit is left to the caller's next call. */
	while (-1 == (n = send(fd(h), data, length, MSG_NOSIGNAL | MSG_DONTWAIT)) && EINTR == errno)
		;

	if (-1 == n) {
		save_errno();
		return -1;
	}

	return (long)n;
}

long nvn_sock_recv_within(nvn_socket_handle h, void *buffer, size_t size, int timeout_ms)
{
	if (0 >= timeout_ms)
		return nvn_sock_recv(h, buffer, size);

	if (1 != wait_ready(fd(h), POLLIN, timeout_ms))
		return -1;

	return nvn_sock_recv(h, buffer, size);
}

// Also used by time_left(), so a deadline that passed between calls reads the same as a wait that
// ran out.
void nvn_sock_set_timed_out(void)
{
	last_error = ETIMEDOUT;
	last_error_is_resolver = false;
}

void nvn_sock_set_interrupted(void)
{
	last_error = EINTR;
	last_error_is_resolver = false;
}

// Ends both directions but keeps the descriptor, which still needs nvn_sock_close().
void nvn_sock_shutdown(nvn_socket_handle h)
{
	(void)shutdown(fd(h), SHUT_RDWR);
}

// The caller's handle is not reset here. It must be marked invalid by its owner, or a second close
// could hit a new descriptor with the same number.
void nvn_sock_close(nvn_socket_handle h)
{
	if (NVN_SOCKET_INVALID != h)
		(void)close(fd(h));
}

int nvn_sock_name(nvn_socket_handle h, int which, nvn_address *a, unsigned short *port)
{
	struct sockaddr_storage ss;
	socklen_t length = sizeof(ss);
	struct sockaddr *sa = (struct sockaddr *)&ss;

	if (0 != (NVN_SOCK_PEER == which ? getpeername(fd(h), sa, &length) : getsockname(fd(h), sa, &length))) {
		save_errno();
		return FAIL;
	}

	fill_address(a, sa, length, SOCK_STREAM, 0);
	*port = address_port(&ss);

	return SUCCEED;
}

// NI_NUMERICHOST keeps this to formatting, with no name lookup that could block.
int nvn_sock_format_address(const nvn_address *a, char *text, size_t size)
{
	int rc = getnameinfo((const struct sockaddr *)(const void *)a->native, (socklen_t)a->native_length, text,
			(socklen_t)size, NULL, 0, NI_NUMERICHOST);

	if (0 != rc) {
		// EAI_SYSTEM only says that the cause is in errno, so that is saved instead.
		if (EAI_SYSTEM == rc) {
			save_errno();
		} else {
			last_error = rc;
			last_error_is_resolver = true;
		}

		return FAIL;
	}

	return SUCCEED;
}
