/* Framed TCP transport: listening, accepting and the peer check, outgoing connections,
 * and the framed or bare-text message exchange with its receive heuristics. */
#include "nvncomms/comms.h"
#include "nvncomms/socket.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"
#include "nvncommon/byteorder.h"

#include <atomic>
#include <chrono>
#include <inttypes.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

/* The error text is at most 254 bytes. */
NVN_THREAD_LOCAL(char) comms_error[255];
NVN_THREAD_LOCAL(char) peer_ip_text[64];

std::atomic<int> sockets_started{0};

const size_t DYNAMIC_INITIAL_SIZE = 16384;
const size_t DYNAMIC_CHUNK_SIZE = 2048;
/* A chunk of at least this size counts as a full one in short-read mode. */
const size_t DYNAMIC_FULL_CHUNK = NVN_SOCKET_BUFFER_SIZE - 1;
const size_t UDP_MAX_DATAGRAM = 65507;

NVN_PRINTF(1, 2) void set_error(const char *format, ...)
{
	va_list args;

	va_start(args, format);
	size_t n = bounded_vprintf(comms_error, sizeof(comms_error), format, args);
	va_end(args);

	/* A cut at the size limit must not leave half a UTF-8 sequence at the end. */
	if (sizeof(comms_error) - 1 <= n)
		comms_error[utf8_complete_length(comms_error, n)] = '\0';
}

/* Sockets are started on first use; a failure is reported and retried on the next call,
 * and the operation goes on so that its own error says what it could not do. */
void start_sockets(void)
{
	if (0 != sockets_started.load())
		return;

	if (SUCCEED == nvn_sock_startup())
		sockets_started.store(1);
	else
		set_error("WSAStartup() failed: %s", nvn_sock_last_error_text());
}

void clear_record(nvn_socket *s)
{
	memset(s, 0, sizeof(*s));

	for (int i = 0; i < NVN_MAX_LISTEN_SOCKETS; i++)
		s->listen_sockets[i] = NVN_SOCKET_INVALID;

	s->socket = NVN_SOCKET_INVALID;
	s->saved_socket = NVN_SOCKET_INVALID;
	s->buffer_kind = NVN_BUFFER_STATIC;
}

int seconds_to_ms(int seconds)
{
	if (0 >= seconds)
		return 0;

	return INT_MAX / 1000 < seconds ? INT_MAX : seconds * 1000;
}

void close_listeners(nvn_socket *s)
{
	for (int i = 0; i < s->listen_count; i++) {
		nvn_sock_close(s->listen_sockets[i]);
		s->listen_sockets[i] = NVN_SOCKET_INVALID;
	}

	s->listen_count = 0;
}

/* ---- listening ---- */

const int SKIPPED = 1;

/* Opens one listening socket: SUCCEED when kept, SKIPPED for an address this system
 * cannot serve (its family unsupported, or in use), FAIL otherwise. */
int listen_on_address(nvn_socket *s, const nvn_address *a, const char *shown, const char *service)
{
	nvn_socket_handle h;

	if (SUCCEED != nvn_sock_create(a, &h)) {
		set_error("socket() for [[%s]:%s] failed: %s", shown, service, nvn_sock_last_error_text());

		return NVN_SOCKERR_AFNOSUPPORT == nvn_sock_last_error_kind() ? SKIPPED : FAIL;
	}

	if (SUCCEED != nvn_sock_claim_address(h)) {
		set_error("setsockopt() with %s for [[%s]:%s] failed: %s", nvn_sock_claim_option_name(), shown, service,
				nvn_sock_last_error_text());
	}

	if (SUCCEED != nvn_sock_bind(h, a)) {
		set_error("bind() for [[%s]:%s] failed: %s", shown, service, nvn_sock_last_error_text());

		int kind = nvn_sock_last_error_kind();

		nvn_sock_close(h);

		return NVN_SOCKERR_ADDRINUSE == kind ? SKIPPED : FAIL;
	}

	if (SUCCEED != nvn_sock_listen(h)) {
		set_error("listen() for [[%s]:%s] failed: %s", shown, service, nvn_sock_last_error_text());
		nvn_sock_close(h);

		return FAIL;
	}

	s->listen_families[s->listen_count] = a->family;
	s->listen_sockets[s->listen_count++] = h;

	return SUCCEED;
}

/* Listens on every address of one ListenIP entry (NULL: the wildcard addresses). More
 * sockets than the record holds fail the start: every socket opened is also served. */
int listen_on_entry(nvn_socket *s, const char *entry, const char *service)
{
	const char *shown = NULL != entry ? entry : "-";
	nvn_address *list = NULL;
	int count = 0, ret = SUCCEED;
	int rc = nvn_sock_resolve(entry, service, NVN_RESOLVE_PASSIVE | NVN_RESOLVE_NUMERIC, NVN_SOCK_STREAM, &list,
			&count);

	if (0 != rc) {
		set_error("cannot resolve address [[%s]:%s]: [%d] %s", shown, service, rc, nvn_sock_resolver_error_text(rc));
		return FAIL;
	}

	for (int i = 0; i < count && FAIL != ret; i++) {
		if (NVN_MAX_LISTEN_SOCKETS == s->listen_count) {
			set_error("not enough space for socket [[%s]:%s]", shown, service);
			ret = FAIL;
		} else if (NVN_AF_INET == list[i].family || NVN_AF_INET6 == list[i].family) {
			ret = listen_on_address(s, &list[i], shown, service);
		}
	}

	nvn_addresses_free(&list);

	return FAIL == ret ? FAIL : SUCCEED;
}

/* ---- deadlines ---- */

int64_t steady_ms(void)
{
	using namespace std::chrono;

	return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

/* How long one message may take: each call its own time-out, and a passive request,
 * which a client could otherwise drip in for as long as it likes, also a deadline for the
 * whole message; an outgoing exchange opened as one has a deadline for all of it. 0 is
 * no limit in both. */
struct time_limit {
	int64_t deadline;
	int per_call_ms;
};

time_limit limit_for(const nvn_socket *s, int64_t whole_from)
{
	time_limit limit = {0, seconds_to_ms(s->timeout)};

	if (0 != s->exchange_deadline)
		limit.deadline = s->exchange_deadline;
	else if (0 != s->accepted && 0 != limit.per_call_ms)
		limit.deadline = whole_from + limit.per_call_ms;

	return limit;
}

/* The milliseconds one call may wait (0: no limit); FAIL with the time-out error once
 * the deadline has passed. */
int time_left(const time_limit *limit, int *ms)
{
	*ms = limit->per_call_ms;

	if (0 == limit->deadline)
		return SUCCEED;

	int64_t left = limit->deadline - steady_ms();

	if (0 >= left) {
		nvn_sock_set_timed_out();
		return FAIL;
	}

	if (0 == *ms || left < *ms)
		*ms = INT_MAX < left ? INT_MAX : (int)left;

	return SUCCEED;
}

/* ---- the connection's own reads and writes, or its layer's ---- */

long connection_recv(nvn_socket *s, void *into, size_t size, int ms)
{
	if (NULL != s->layer)
		return s->layer->recv(s->layer_state, into, size, ms);

	return nvn_sock_recv_within(s->socket, into, size, ms);
}

long connection_send(nvn_socket *s, const void *data, size_t length, int ms)
{
	if (NULL != s->layer)
		return s->layer->send(s->layer_state, data, length, ms);

	return nvn_sock_send_within(s->socket, data, length, ms);
}

const char *connection_error(nvn_socket *s)
{
	return NULL != s->layer ? s->layer->error(s->layer_state) : nvn_sock_last_error_text();
}

void end_layer(nvn_socket *s)
{
	if (NULL == s->layer)
		return;

	s->layer->close(s->layer_state);
	s->layer = NULL;
	s->layer_state = NULL;
}

/* ---- receiving ---- */

enum recv_mode { MODE_FRAMED, MODE_UNTIL_CLOSE, MODE_SHORT_READ };

struct recv_state {
	nvn_socket *s;
	char *text;      /* the record's buffer, later its dynamic buffer */
	size_t capacity; /* of text, the NUL included */
	size_t total;
	size_t expected;
	time_limit limit;
	recv_mode mode;
	bool complete;
};

/* The record's buffer holds this much text before the dynamic buffer takes over. */
const size_t STATIC_ROOM = NVN_SOCKET_BUFFER_SIZE - 1;

/* One read of at most size bytes within the deadline: the count, or -1. */
long read_some(recv_state *st, char *into, size_t size)
{
	long n;
	int ms;

	if (SUCCEED != time_left(&st->limit, &ms)) {
		set_error("NVN_TCP_READ() failed: %s", nvn_sock_last_error_text());
		return -1;
	}

	if (0 > (n = connection_recv(st->s, into, size, ms))) {
		set_error("NVN_TCP_READ() failed: %s", connection_error(st->s));
		return -1;
	}

	return n;
}

/* A bare "<req>" request goes on over short reads until "</req>" is in its last 10 bytes. */
bool request_pending(const char *text, size_t total)
{
	const size_t open_len = 5, close_len = 6;

	if (total < open_len || 0 != memcmp(text, "<req>", open_len))
		return false;

	size_t tail = total < 10 ? total : 10;
	const char *from = text + total - tail;

	for (size_t i = 0; i + close_len <= tail; i++) {
		if (0 == memcmp(from + i, "</req>", close_len))
			return false;
	}

	return true;
}

/* The 8 length bytes may come in more than one piece; they are read to the last one. */
int read_frame_header(recv_state *st, size_t *got)
{
	while (*got < NVN_PROTOCOL_HEADER_LEN) {
		long n = read_some(st, st->text + *got, NVN_PROTOCOL_HEADER_LEN - *got);

		if (0 > n)
			return FAIL;

		if (0 == n) {
			set_error("NVN_TCP_READ() failed: connection closed within the message header");
			return FAIL;
		}

		*got += (size_t)n;
	}

	return SUCCEED;
}

/* A framed message, got bytes of it read: the header is checked and dropped, and the
 * payload that came with it kept up to the declared length. */
int start_framed(recv_state *st, size_t got)
{
	if (SUCCEED != read_frame_header(st, &got))
		return FAIL;

	uint64_t le;

	memcpy(&le, st->text + NVN_PROTOCOL_SIGNATURE_LEN, sizeof(le));

	uint64_t length = le64_to_host(le);

	/* Refused before anything is allocated or read: the length is the peer's word. */
	if ((uint64_t)NVN_MAX_MESSAGE_SIZE < length) {
		const char *peer = nvn_socket_peer_ip(st->s);

		nvn_log(LOGLEVEL_WARNING, "Message size %" PRIu64 " from %s exceeds the maximum size %" PRIu64
				" bytes. Message ignored.", length, peer, (uint64_t)NVN_MAX_MESSAGE_SIZE);
		set_error("Message size %" PRIu64 " from %s exceeds the maximum size %" PRIu64
				" bytes. Message ignored.", length, peer, (uint64_t)NVN_MAX_MESSAGE_SIZE);
		return FAIL;
	}

	size_t payload = got - NVN_PROTOCOL_HEADER_LEN;

	if (length < payload)
		payload = (size_t)length;

	memmove(st->text, st->text + NVN_PROTOCOL_HEADER_LEN, payload);
	st->mode = MODE_FRAMED;
	st->expected = (size_t)length;
	st->total = payload;
	st->complete = payload == st->expected;

	return SUCCEED;
}

/* Bare text, got bytes of it read in one call. The rules are those of a first read of
 * 5 bytes and a second one into the rest of the buffer, applied to what that one call
 * took: so a request that arrived whole costs one read, and the message ends where
 * those two reads would have ended it. */
void start_bare(recv_state *st, size_t got, int flags)
{
	const size_t first = got < NVN_PROTOCOL_SIGNATURE_LEN ? got : NVN_PROTOCOL_SIGNATURE_LEN;

	st->expected = NVN_MAX_BARE_MESSAGE_SIZE;
	st->total = got;

	if (0 != (flags & NVN_RECV_UNTIL_CLOSE)) {
		st->mode = MODE_UNTIL_CLOSE;
		st->complete = 0 == got;
	} else {
		st->mode = MODE_SHORT_READ;
		st->complete = NVN_PROTOCOL_SIGNATURE_LEN > got;
	}

	if (0 < first && '\n' == st->text[first - 1]) {
		st->total = first;
		st->complete = true;
	} else if (MODE_SHORT_READ == st->mode && first < got && got < STATIC_ROOM && !request_pending(st->text, got)) {
		st->complete = true;
	}
}

void grow_dynamic(recv_state *st, size_t need)
{
	size_t capacity = st->capacity;

	while (capacity < need)
		capacity *= 2;

	/* The last doubling need not go past the declared or maximum size. */
	if (st->expected + 1 < capacity)
		capacity = st->expected + 1;

	st->s->dynamic_buffer = (char *)NVN_REALLOC(st->s->dynamic_buffer, capacity);
	st->text = st->s->dynamic_buffer;
	st->capacity = capacity;
}

/* Larger messages move from the record's full buffer to a heap buffer of 16 KiB. */
void move_to_dynamic(recv_state *st)
{
	nvn_socket *s = st->s;

	s->dynamic_buffer = (char *)NVN_MALLOC(NULL, DYNAMIC_INITIAL_SIZE);
	memcpy(s->dynamic_buffer, s->buffer, st->total);
	s->buffer_kind = NVN_BUFFER_DYNAMIC;
	st->text = s->dynamic_buffer;
	st->capacity = DYNAMIC_INITIAL_SIZE;
}

/* Makes room for the next read and gives how much it asks for: the rest of the record's
 * buffer, then chunks of 2048 bytes. Framed and until-close text ends only at its length
 * or the close, so there a read may take all the room the buffer has. */
size_t next_read_size(recv_state *st)
{
	size_t left = st->expected - st->total;

	if (NVN_BUFFER_STATIC == st->s->buffer_kind) {
		if (st->total < STATIC_ROOM)
			return STATIC_ROOM - st->total < left ? STATIC_ROOM - st->total : left;

		move_to_dynamic(st);
	}

	size_t ask = DYNAMIC_CHUNK_SIZE < left ? DYNAMIC_CHUNK_SIZE : left;

	if (st->capacity < st->total + ask + 1)
		grow_dynamic(st, st->total + ask + 1);

	if (MODE_SHORT_READ != st->mode) {
		size_t room = st->capacity - 1 - st->total;

		ask = room < left ? room : left;
	}

	return ask;
}

/* In short-read mode a read that filled all it asked for cannot tell whether more is
 * coming. A text that already ends with a line feed is a complete bare request, and a
 * peer that stays quiet for the time left has sent all it meant to: either way the
 * request is answered instead of being lost at the time-out of the next read. */
bool quiet_end(recv_state *st)
{
	int ms;

	if (request_pending(st->text, st->total))
		return false;

	if (0 < st->total && '\n' == st->text[st->total - 1])
		return true;

	if (SUCCEED != time_left(&st->limit, &ms) || 0 == ms)
		return false;

	/* Bytes a layer has already taken from the socket are not seen by a wait on it. */
	if (NULL != st->s->layer && st->s->layer->pending(st->s->layer_state))
		return false;

	return 0 == nvn_sock_wait_data(st->s->socket, ms);
}

/* Reads until the message is complete by the rules of its mode. */
int read_rest(recv_state *st)
{
	while (!st->complete && st->total < st->expected) {
		size_t ask = next_read_size(st);

		if (MODE_SHORT_READ == st->mode && quiet_end(st))
			break;

		long n = read_some(st, st->text + st->total, ask);

		if (0 > n)
			return FAIL;

		st->total += (size_t)n;

		/* A closed connection ends the message in every mode, "<req>" included. */
		if (0 == n)
			break;

		/* A full chunk of the dynamic buffer is one of at least 2047 bytes. */
		size_t full = ask < DYNAMIC_FULL_CHUNK ? ask : DYNAMIC_FULL_CHUNK;

		if (MODE_SHORT_READ == st->mode && (size_t)n < full && !request_pending(st->text, st->total))
			break;
	}

	/* A message that fills the record's buffer is handed over in the dynamic one. */
	if (NVN_BUFFER_STATIC == st->s->buffer_kind && STATIC_ROOM == st->total)
		move_to_dynamic(st);

	return SUCCEED;
}

/* ---- sending ---- */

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

/* ---- connecting ---- */

/* With whole set the time-out bounds the exchange from here on, resolving included. */
int socket_connect(nvn_socket *s, int socktype, const char *source_ip, const char *host, unsigned short port,
		int timeout, bool whole)
{
	nvn_address *targets = NULL, *sources = NULL;
	int target_count = 0, source_count = 0, ret = FAIL;
	char service[8];

	clear_record(s);
	s->timeout = 0 < timeout ? timeout : 0;

	if (whole && 0 < timeout)
		s->exchange_deadline = steady_ms() + seconds_to_ms(timeout);

	const time_limit limit = limit_for(s, 0);

	start_sockets();
	bounded_printf(service, sizeof(service), "%u", (unsigned int)port);

	if (NULL == host || 0 != nvn_sock_resolve(host, service, 0, socktype, &targets, &target_count) ||
			0 == target_count) {
		set_error("cannot resolve [%s]", NULL != host ? host : "");
		goto out;
	}

	if (NULL != source_ip && '\0' != *source_ip &&
			(0 != nvn_sock_resolve(source_ip, NULL, NVN_RESOLVE_NUMERIC, socktype, &sources, &source_count) ||
			0 == source_count)) {
		set_error("invalid source IP address [%s]", source_ip);
		goto out;
	}

	/* A name may resolve to addresses of both families while the service listens on one
	 * of them only, so every address is tried in the resolver's order. */
	for (int i = 0; i < target_count && SUCCEED != ret; i++) {
		const nvn_address *target = &targets[i], *source = NULL;
		nvn_socket_handle h;

		if (NULL != sources) {
			for (int j = 0; j < source_count && NULL == source; j++) {
				if (sources[j].native_family == target->native_family)
					source = &sources[j];
			}

			if (NULL == source) {
				set_error("invalid source IP address [%s]", source_ip);
				continue;
			}
		}

		if (SUCCEED != nvn_sock_create(target, &h)) {
			set_error("cannot create socket [[%s]:%d]: %s", host, (int)port, nvn_sock_last_error_text());
			continue;
		}

		if (NULL != source && SUCCEED != nvn_sock_bind(h, source)) {
			set_error("bind() failed: %s", nvn_sock_last_error_text());
			nvn_sock_close(h);
			continue;
		}

		s->socket = h;

		if (0 != timeout)
			nvn_socket_set_timeout(s, timeout);

		/* The time-out bounds the connect too: an unreachable host would otherwise hold
		 * the caller for the system's own connect time-out, well beyond Timeout. */
		int ms;

		if (SUCCEED != time_left(&limit, &ms) || SUCCEED != nvn_sock_connect(h, target, ms)) {
			set_error("cannot connect to [[%s]:%d]: %s", host, (int)port, nvn_sock_last_error_text());
			nvn_sock_close(h);
			s->socket = NVN_SOCKET_INVALID;
			continue;
		}

		ret = SUCCEED;
	}
out:
	nvn_addresses_free(&targets);
	nvn_addresses_free(&sources);

	return ret;
}

}

const char *nvn_comms_error(void)
{
	return comms_error;
}

void nvn_comms_set_error(const char *text)
{
	set_error("%s", text);
}

void nvn_socket_set_timeout(nvn_socket *s, int seconds)
{
	int ms = seconds_to_ms(seconds);

	s->timeout = seconds;

	if (SUCCEED != nvn_sock_set_timeout(s->socket, NVN_SOCK_RECV_TIMEOUT, ms))
		nvn_log(LOGLEVEL_WARNING, "setsockopt() failed for SO_RCVTIMEO: %s", nvn_sock_last_error_text());

	if (SUCCEED != nvn_sock_set_timeout(s->socket, NVN_SOCK_SEND_TIMEOUT, ms))
		nvn_log(LOGLEVEL_WARNING, "setsockopt() failed for SO_SNDTIMEO: %s", nvn_sock_last_error_text());
}

void nvn_socket_free_buffer(nvn_socket *s)
{
	NVN_FREE(s->dynamic_buffer);
	s->buffer_kind = NVN_BUFFER_STATIC;
}

int nvn_tcp_listen(nvn_socket *s, const char *listen_ip, unsigned short port)
{
	char service[8];
	int ret = SUCCEED;

	clear_record(s);
	start_sockets();
	bounded_printf(service, sizeof(service), "%u", (unsigned int)port);

	/* No list means one pass without an address: the wildcard addresses. Blanks around
	 * entries are ignored and empty entries skipped, as in the Server list. */
	if (NULL == listen_ip || '\0' == *listen_ip) {
		ret = listen_on_entry(s, NULL, service);
		listen_ip = NULL;
	}

	for (const char *p = listen_ip; SUCCEED == ret && NULL != p && '\0' != *p;) {
		const char *first, *last;

		p = list_next_entry(p, &first, &last);

		if (first == last)
			continue;

		char *entry = (char *)NVN_MALLOC(NULL, (size_t)(last - first) + 1);

		memcpy(entry, first, (size_t)(last - first));
		entry[last - first] = '\0';
		ret = listen_on_entry(s, entry, service);
		NVN_FREE(entry);
	}

	if (SUCCEED == ret && 0 == s->listen_count) {
		set_error("nvn_tcp_listen() fatal error: unable to serve on any address [[%s]:%hu]",
				NULL != listen_ip ? listen_ip : "-", port);
		ret = FAIL;
	}

	if (SUCCEED != ret)
		close_listeners(s);

	return ret;
}

void nvn_tcp_unlisten(nvn_socket *s)
{
	close_listeners(s);
}

namespace {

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

void take_connection(nvn_socket *s, nvn_socket_handle accepted, int64_t arrived)
{
	s->saved_socket = s->socket;
	s->socket = accepted;
	s->accepted = 1;
	s->accepted_at = arrived;
}

} // namespace

int nvn_socket_accept(nvn_socket *s)
{
	nvn_socket_handle accepted;
	int index;

	nvn_socket_release(s);
	start_sockets();

	if (SUCCEED != ready_listener(s, &index))
		return FAIL;

	if (SUCCEED != nvn_sock_accept(s->listen_sockets[index], &accepted)) {
		set_error("accept() failed: %s", nvn_sock_last_error_text());
		return FAIL;
	}

	take_connection(s, accepted, steady_ms());

	return SUCCEED;
}

namespace {

bool listed(const nvn_address *peer, const void *servers)
{
	return SUCCEED == nvn_address_in_list(peer, (const char *)servers);
}

} // namespace

int nvn_socket_accept_request(nvn_socket *s, const char *servers, int timeout)
{
	nvn_socket_handle accepted;
	nvn_accepted info;
	int index;

	nvn_socket_release(s);
	start_sockets();

	if (SUCCEED != ready_listener(s, &index))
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
	take_connection(s, accepted, steady_ms() - info.age_ms);
	s->peer = info.peer;
	s->peer_known = 1;
	s->first_read = info.first;
	s->first_read_kept = 0 <= info.first ? 1 : 0;

	return SUCCEED;
}

void nvn_socket_set_layer(nvn_socket *s, const nvn_socket_layer *layer, void *state)
{
	end_layer(s);
	s->layer = layer;
	s->layer_state = state;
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

namespace {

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

	nvn_log(LOGLEVEL_WARNING, "Cannot get socket IP address: %s", comms_error);

	return "unknown IP";
}

int nvn_tcp_open(nvn_socket *s, const char *source_ip, const char *host, unsigned short port, int timeout)
{
	return socket_connect(s, NVN_SOCK_STREAM, source_ip, host, port, timeout, false);
}

int nvn_tcp_open_exchange(nvn_socket *s, const char *source_ip, const char *host, unsigned short port, int timeout)
{
	return socket_connect(s, NVN_SOCK_STREAM, source_ip, host, port, timeout, true);
}

int nvn_udp_open(nvn_socket *s, const char *source_ip, const char *host, unsigned short port, int timeout)
{
	return socket_connect(s, NVN_SOCK_DGRAM, source_ip, host, port, timeout, false);
}

int nvn_socket_send(nvn_socket *s, const char *data, int flags, int timeout)
{
	size_t length = strlen(data);

	start_sockets();

	if (0 != timeout)
		s->timeout = timeout;

	/* An answer, like the request, must not take longer than the time-out as a whole. */
	time_limit limit = limit_for(s, 0 != s->accepted ? steady_ms() : 0);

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

int nvn_socket_recv(nvn_socket *s, char **data, int flags, int timeout)
{
	start_sockets();

	if (0 != timeout)
		s->timeout = timeout;

	/* The first message on an accepted connection counts from the accept. */
	int64_t start = 0 != s->accepted_at ? s->accepted_at : 0 != s->accepted ? steady_ms() : 0;
	recv_state st = {s, s->buffer, sizeof(s->buffer), 0, 0, limit_for(s, start), MODE_SHORT_READ, false};

	s->accepted_at = 0;
	nvn_socket_free_buffer(s);
	*data = s->buffer;

	/* One read takes whatever has arrived, header and all; the accept may have made it. */
	long n;

	if (0 != s->first_read_kept) {
		s->first_read_kept = 0;
		n = s->first_read;
	} else {
		s->buffer[0] = '\0';
		n = read_some(&st, s->buffer, STATIC_ROOM);
	}

	if (0 > n)
		goto fail;

	if (NVN_PROTOCOL_SIGNATURE_LEN <= n && 0 == memcmp(s->buffer, NVN_PROTOCOL_SIGNATURE, NVN_PROTOCOL_SIGNATURE_LEN)) {
		if (SUCCEED != start_framed(&st, (size_t)n))
			goto fail;
	} else {
		start_bare(&st, (size_t)n, flags);
	}

	if (SUCCEED != read_rest(&st))
		goto fail;

	st.text[st.total] = '\0';
	*data = st.text;

	return (int)st.total;
fail:
	nvn_socket_free_buffer(s);
	s->buffer[0] = '\0';
	*data = s->buffer;

	return FAIL;
}

int nvn_udp_send(nvn_socket *s, const char *data, size_t length, int timeout)
{
	start_sockets();

	if (0 != timeout)
		nvn_socket_set_timeout(s, timeout);

	if (0 > nvn_sock_send(s->socket, data, length)) {
		set_error("sendto() failed: %s", nvn_sock_last_error_text());
		return FAIL;
	}

	return SUCCEED;
}

int nvn_udp_recv(nvn_socket *s, char **data, size_t *length, int timeout)
{
	start_sockets();
	nvn_socket_free_buffer(s);
	s->buffer[0] = '\0';
	*data = s->buffer;
	*length = 0;

	if (0 != timeout)
		nvn_socket_set_timeout(s, timeout);

	char *block = (char *)NVN_MALLOC(NULL, UDP_MAX_DATAGRAM + 1);
	long n = nvn_sock_recv(s->socket, block, UDP_MAX_DATAGRAM);

	if (0 > n) {
		set_error("recvfrom() failed: %s", nvn_sock_last_error_text());
		NVN_FREE(block);
		return FAIL;
	}

	if ((size_t)n < NVN_SOCKET_BUFFER_SIZE) {
		memcpy(s->buffer, block, (size_t)n);
		s->buffer[n] = '\0';
		NVN_FREE(block);
	} else {
		block = (char *)NVN_REALLOC(block, (size_t)n + 1);
		block[n] = '\0';
		s->dynamic_buffer = block;
		s->buffer_kind = NVN_BUFFER_DYNAMIC;
		*data = block;
	}

	*length = (size_t)n;

	return SUCCEED;
}

void nvn_socket_close(nvn_socket *s)
{
	nvn_socket_release(s);
	end_layer(s);
	nvn_socket_free_buffer(s);

	if (NVN_SOCKET_INVALID != s->socket) {
		nvn_sock_close(s->socket);
		s->socket = NVN_SOCKET_INVALID;
	}
}

int nvn_socket_recv_until_close_by(nvn_socket *s, char **data, size_t *length, size_t limit, int timeout)
{
	using clock = std::chrono::steady_clock;
	const clock::time_point deadline = clock::now() + std::chrono::seconds(0 < timeout ? timeout : 0);
	/* Large reads: each is preceded by a wait, which costs more than the read itself. */
	static NVN_THREAD_LOCAL(char) chunk[65536];
	size_t capacity = 0, kept = 0;
	char *text = NULL;

	start_sockets();
	*data = NULL;
	*length = 0;

	for (;;) {
		long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
		int ready = 0 < left ? nvn_sock_wait_data(s->socket, INT_MAX < left ? INT_MAX : (int)left) : 0;

		if (0 > ready) {
			set_error("select() failed: %s", nvn_sock_last_error_text());
			goto fail;
		}

		if (0 == ready) {
			set_error("NVN_TCP_READ() failed: the peer did not end its answer within %d seconds", timeout);
			goto fail;
		}

		long n = nvn_sock_recv(s->socket, chunk, sizeof(chunk));

		if (0 > n) {
			set_error("NVN_TCP_READ() failed: %s", nvn_sock_last_error_text());
			goto fail;
		}

		if (0 == n)
			break;

		size_t keep = limit - kept < (size_t)n ? limit - kept : (size_t)n;

		if (capacity < kept + keep + 1) {
			capacity = kept + keep + 1 < 2 * capacity ? 2 * capacity : kept + keep + 1;

			if (limit + 1 < capacity)
				capacity = limit + 1;

			text = (char *)NVN_REALLOC(text, capacity);
		}

		memcpy(text + kept, chunk, keep);
		kept += keep;
	}

	if (NULL == text)
		text = (char *)NVN_MALLOC(NULL, 1);

	text[kept] = '\0';

	*data = text;
	*length = kept;

	return SUCCEED;
fail:
	NVN_FREE(text);

	return FAIL;
}
