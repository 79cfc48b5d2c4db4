/* The socket seam under the transport: the system calls of win32/socket.cpp (Winsock)
 * and posix/socket.cpp (BSD sockets), the portable connect and address rules over them
 * (socket.cpp, peer.cpp), and the portable socket address with its comparison rules. */
#ifndef NVN_COMMS_SOCKET_H
#define NVN_COMMS_SOCKET_H

#include "nvncomms/comms.h"

#define NVN_SOCK_STREAM 1
#define NVN_SOCK_DGRAM  2

/* Resolver flags. */
#define NVN_RESOLVE_PASSIVE 1
#define NVN_RESOLVE_NUMERIC 2

/* What the transport needs to tell apart among socket errors. */
#define NVN_SOCKERR_OTHER        0
#define NVN_SOCKERR_AFNOSUPPORT  1
#define NVN_SOCKERR_ADDRINUSE    2

#define NVN_SOCK_RECV_TIMEOUT 0
#define NVN_SOCK_SEND_TIMEOUT 1

/* Which end of a connection nvn_sock_name tells. */
#define NVN_SOCK_PEER  0
#define NVN_SOCK_LOCAL 1

/* A connect on a non-blocking socket that goes on in the background. */
#define NVN_CONNECT_PENDING 1


/* The platform seam. Failing calls keep the error of this thread for the two
 * nvn_sock_last_error* functions. */
int nvn_sock_startup(void);
int nvn_sock_last_error_kind(void);
const char *nvn_sock_last_error_text(void);

/* Returns 0 or the resolver's code; the list is freed with nvn_addresses_free. */
int nvn_sock_resolve(const char *host, const char *service, int flags, int socktype, nvn_address **list,
		int *count);
/* The system's message for a resolver code, on one line. */
const char *nvn_sock_resolver_error_text(int code);
void nvn_addresses_free(nvn_address **list);

int nvn_sock_create(const nvn_address *a, nvn_socket_handle *h);
/* Keeps the address for this socket across restarts; the option's name for messages. */
int nvn_sock_claim_address(nvn_socket_handle h);
const char *nvn_sock_claim_option_name(void);
int nvn_sock_bind(nvn_socket_handle h, const nvn_address *a);
int nvn_sock_listen(nvn_socket_handle h);
/* Blocks until one of the sockets is readable; gives the first such in array order.
 * Takes up to NVN_MAX_LISTEN_SOCKETS sockets. */
int nvn_sock_wait_readable(const nvn_socket_handle *handles, int count, int *ready);
/* 1 readable, 0 nothing within the time, -1 error. */
int nvn_sock_wait_data(nvn_socket_handle h, int timeout_ms);
int nvn_sock_accept(nvn_socket_handle h, nvn_socket_handle *accepted);
/* What an accept of a connection whose peer speaks first gives besides the socket. */
typedef struct {
	nvn_address peer;
	long first;   /* bytes of the first read, 0 when the peer closed, -1 none read */
	int age_ms;   /* how long the connection had been there, to the second */
} nvn_accepted;
/* Whether a peer may be waited for; arg is the caller's. */
typedef bool (*nvn_peer_filter)(const nvn_address *peer, const void *arg);
/* Takes a connection on a listening socket of the given NVN_AF_* family together with its
 * peer's address and its first read of at most size bytes: where the system does those in
 * the accept itself, that costs a fraction of the three calls. A connection that sends
 * nothing within silence_ms of its arrival (0: no limit), or is reset before it sends,
 * is closed: NVN_ACCEPT_LOST with the error kept. A silent one whose peer is known
 * before its first bytes and that the filter refuses comes back at once, nothing read.
 * FAIL is the listening socket's error. */
int nvn_sock_accept_first(nvn_socket_handle h, int family, nvn_socket_handle *accepted, char *buffer, size_t size,
		nvn_accepted *info, int silence_ms, nvn_peer_filter wanted, const void *arg);
int nvn_sock_set_blocking(nvn_socket_handle h, bool blocking);
/* SUCCEED, FAIL, or on a non-blocking socket NVN_CONNECT_PENDING; the error of the
 * call is kept whenever it did not connect. */
int nvn_sock_connect_start(nvn_socket_handle h, const nvn_address *a);
/* Waits at most timeout_ms for a pending connect to end: FAIL with the connect's error,
 * or the time-out error when the time ran out. */
int nvn_sock_wait_connected(nvn_socket_handle h, int timeout_ms);
int nvn_sock_set_timeout(nvn_socket_handle h, int which, int timeout_ms);
/* Counts of bytes moved, or -1. */
long nvn_sock_send(nvn_socket_handle h, const void *data, size_t length);
long nvn_sock_recv(nvn_socket_handle h, void *buffer, size_t size);
/* One send or receive that waits at most the given time (0: as long as the socket's own
 * time-outs let it) and then fails with the time-out error, whatever time-outs are set on
 * the socket: a caller with a deadline needs no socket option per call. */
long nvn_sock_send_within(nvn_socket_handle h, const void *data, size_t length, int timeout_ms);
long nvn_sock_recv_within(nvn_socket_handle h, void *buffer, size_t size, int timeout_ms);
/* Makes the time-out error this thread's last error, as a call that ran out of time does. */
void nvn_sock_set_timed_out(void);
/* Makes the interrupted-call error this thread's last error: a wait ended by a stop. */
void nvn_sock_set_interrupted(void);
void nvn_sock_shutdown(nvn_socket_handle h);
void nvn_sock_close(nvn_socket_handle h);
/* The address of one end of a connection (NVN_SOCK_PEER or NVN_SOCK_LOCAL) and its port. */
int nvn_sock_name(nvn_socket_handle h, int which, nvn_address *a, unsigned short *port);
int nvn_sock_format_address(const nvn_address *a, char *text, size_t size);

/* Portable over the calls above (socket.cpp). */

/* One wait of the platform calls, taken in slices when the calling thread watches a stop
 * (nvn_comms_watch_stop), so that a stop ends it within a slice. */
#define NVN_SOCK_STOP_SLICE_MS 100

typedef struct {
	int64_t end;    /* steady clock, ms */
	bool begun;
	bool stopped;   /* the wait was ended by a stop */
} nvn_sock_wait;

void nvn_sock_wait_begin(nvn_sock_wait *w, int timeout_ms);
/* SUCCEED with the ms the next slice may wait (0: a look at what is there, when the stop
 * came before the wait), or FAIL once the wait is over: its time ran out (the time-out
 * error) or the stop came (the interrupted error, and w->stopped). Unwatched, the first
 * slice is the whole time. */
int nvn_sock_wait_slice(nvn_sock_wait *w, int *ms);

/* A time-out of 0 waits as long as the system lets a connect wait. */
int nvn_sock_connect(nvn_socket_handle h, const nvn_address *a, int timeout_ms);
int nvn_sock_peer_address(nvn_socket_handle h, nvn_address *a);
int nvn_sock_local_port(nvn_socket_handle h, unsigned short *port);

/* Portable rules (peer.cpp). */
int nvn_address_match(const nvn_address *a, const nvn_address *b);
/* SUCCEED when the peer is one of the comma-separated servers: for the watched list
 * (nvn_allowed_servers_watch) by their last resolution, for any other list resolved now. */
int nvn_address_in_list(const nvn_address *peer, const char *servers);

typedef int (*nvn_resolve_function)(const char *host, const char *service, int flags, int socktype,
		nvn_address **list, int *count);
/* The resolver the watched list's names are looked up with (NULL: the system's), for
 * tests that make names come and go. */
void nvn_allowed_servers_resolver(nvn_resolve_function resolver);

#endif
