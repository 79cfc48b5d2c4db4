/* Accepting on the listening sockets (a plain accept, or one that also takes the peer's
 * address and first read of a passive request), releasing the connection, and the peer
 * check against the allowed servers. */
#include "nvncomms/transport.h"
#include "nvnlog/log.h"

using namespace nvn_transport;

namespace {

NVN_THREAD_LOCAL(char) peer_ip_text[64];

/* The listening socket to accept on: with one, the accept itself is the wait (a select
 * before it would cost one more call into the system for every connection). */
int ready_listener(nvn_socket *s, int *index)
{
	/* Waiting on nothing would never return. */
	if (0 == s->listen_count) {
		set_error("select() failed: no listening socket");
		return FAIL;
	}

	*index = 0;

	if (1 < s->listen_count && SUCCEED != nvn_sock_wait_readable(s->listen_sockets, s->listen_count, index)) {
		set_error("select() failed: %s", nvn_sock_last_error_text());
		return FAIL;
	}

	return SUCCEED;
}

/* The record's own socket is kept aside while the accepted connection is served. */
int start_accept(nvn_socket *s, int *index)
{
	nvn_socket_release(s);
	start_sockets();

	return ready_listener(s, index);
}

void take_connection(nvn_socket *s, nvn_socket_handle accepted, int64_t arrived)
{
	s->saved_socket = s->socket;
	s->socket = accepted;
	s->accepted = 1;
	s->accepted_at = arrived;
}

bool listed(const nvn_address *peer, const void *servers)
{
	return SUCCEED == nvn_address_in_list(peer, (const char *)servers);
}

/* The accepted connection's peer: known since the accept, or asked for now. */
int peer_address(nvn_socket *s, nvn_address *peer)
{
	if (0 != s->peer_known) {
		*peer = s->peer;
		return SUCCEED;
	}

	return nvn_sock_peer_address(s->socket, peer);
}

} // namespace

int nvn_socket_accept(nvn_socket *s)
{
	nvn_socket_handle accepted;
	int index;

	if (SUCCEED != start_accept(s, &index))
		return FAIL;

	if (SUCCEED != nvn_sock_accept(s->listen_sockets[index], &accepted)) {
		set_error("accept() failed: %s", nvn_sock_last_error_text());
		return FAIL;
	}

	take_connection(s, accepted, nvn_steady_ms());

	return SUCCEED;
}

int nvn_socket_accept_request(nvn_socket *s, const char *servers, int timeout)
{
	nvn_socket_handle accepted;
	nvn_accepted info;
	int index;

	if (SUCCEED != start_accept(s, &index))
		return FAIL;

	int rc = nvn_sock_accept_first(s->listen_sockets[index], s->listen_families[index], &accepted, s->buffer,
			STATIC_ROOM, &info, seconds_to_ms(timeout), listed, NULL != servers ? servers : "");

	/* Lost before it said anything: for the peer, as if its request had failed to arrive. */
	if (NVN_ACCEPT_LOST == rc) {
		set_error("NVN_TCP_READ() failed: %s", nvn_sock_last_error_text());
		return NVN_ACCEPT_LOST;
	}

	if (SUCCEED != rc) {
		set_error("accept() failed: %s", nvn_sock_last_error_text());
		return FAIL;
	}

	/* The request's deadline counts from the connection's arrival, not from its first
	 * bytes, which a slow client could otherwise hold back to double its time. */
	take_connection(s, accepted, nvn_steady_ms() - info.age_ms);
	s->peer = info.peer;
	s->peer_known = 1;
	s->first_read = info.first;
	s->first_read_kept = 0 <= info.first ? 1 : 0;

	return SUCCEED;
}

void nvn_socket_release(nvn_socket *s)
{
	if (0 == s->accepted)
		return;

	end_layer(s);
	nvn_sock_shutdown(s->socket);
	nvn_sock_close(s->socket);
	s->socket = s->saved_socket;
	s->saved_socket = NVN_SOCKET_INVALID;
	s->accepted = 0;
	s->accepted_at = 0;
	s->peer_known = 0;
	s->first_read_kept = 0;
}

long nvn_socket_first_bytes(const nvn_socket *s, const char **bytes)
{
	*bytes = s->buffer;

	return 0 != s->first_read_kept ? s->first_read : 0;
}

long nvn_socket_take_first_bytes(nvn_socket *s, const char **bytes)
{
	long length = nvn_socket_first_bytes(s, bytes);

	s->first_read_kept = 0;

	return length;
}

int64_t nvn_socket_request_deadline(const nvn_socket *s, int timeout)
{
	if (0 >= timeout)
		return 0;

	return (0 != s->accepted_at ? s->accepted_at : nvn_steady_ms()) + seconds_to_ms(timeout);
}

int nvn_socket_peer_allowed(nvn_socket *s, const char *servers, int allow_if_empty)
{
	nvn_address peer;
	char text[64];
	const char *list = NULL != servers ? servers : "";

	if (0 != allow_if_empty && '\0' == *list)
		return SUCCEED;

	start_sockets();

	if (SUCCEED != peer_address(s, &peer)) {
		set_error("connection rejected, getpeername() failed: %s", nvn_sock_last_error_text());
		return FAIL;
	}

	if (SUCCEED == nvn_address_in_list(&peer, list))
		return SUCCEED;

	if (SUCCEED == nvn_sock_format_address(&peer, text, sizeof(text)))
		set_error("Connection from [%s] rejected. Allowed server is [%s].", text, list);
	else
		set_error("Connection rejected. Allowed server is [%s].", list);

	return FAIL;
}

const char *nvn_socket_peer_ip(nvn_socket *s)
{
	nvn_address peer;

	if (SUCCEED != peer_address(s, &peer)) {
		set_error("connection rejected, getpeername() failed: %s", nvn_sock_last_error_text());
	} else if (SUCCEED != nvn_sock_format_address(&peer, peer_ip_text, sizeof(peer_ip_text))) {
		set_error("connection rejected, getnameinfo() failed: %s", nvn_sock_last_error_text());
	} else {
		return peer_ip_text;
	}

	nvn_log(LOGLEVEL_WARNING, "Cannot get socket IP address: %s", error_text());

	return "unknown IP";
}
