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
thread_local char comms_error[255];
thread_local char peer_ip_text[64];

std::atomic<int> sockets_started{0};

const size_t DYNAMIC_INITIAL_SIZE = 16384;
const size_t DYNAMIC_CHUNK_SIZE = 2048;
/* A chunk of at least this size counts as a full one in short-read mode. */
const size_t DYNAMIC_FULL_CHUNK = NVN_SOCKET_BUFFER_SIZE - 1;
const size_t UDP_MAX_DATAGRAM = 65507;
/* At most this many listening sockets can be waited on at once (the Winsock set size). */
const int MAX_SELECT_SOCKETS = 64;

NVN_PRINTF(1, 2) void set_error(const char *format, ...)
{
	va_list args;

	va_start(args, format);
	int n = vsnprintf(comms_error, sizeof(comms_error), format, args);
	va_end(args);

	/* A cut at the size limit must not leave half a UTF-8 sequence at the end. */
	if (0 <= n && sizeof(comms_error) <= (size_t)n)
		comms_error[utf8_complete_length(comms_error, strlen(comms_error))] = '\0';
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

/* ---- receiving ---- */

enum recv_mode { MODE_FRAMED, MODE_UNTIL_CLOSE, MODE_SHORT_READ };

struct recv_state {
	nvn_socket *s;
	char *text;      /* the record's buffer or its dynamic buffer */
	size_t total;
	size_t expected;
	recv_mode mode;
	bool complete;
};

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

/* In short-read mode a read that filled all it asked for cannot tell whether more is
 * coming. A text that already ends with a line feed is a complete bare request, and a
 * peer that stays quiet for the time-out has sent all it meant to: either way the
 * request is answered instead of being lost at the time-out of the next read. */
void check_short_read_end(recv_state *st)
{
	if (request_pending(st->text, st->total))
		return;

	if (0 < st->total && '\n' == st->text[st->total - 1]) {
		st->complete = true;
		return;
	}

	if (0 < st->s->timeout && 0 == nvn_sock_wait_data(st->s->socket, seconds_to_ms(st->s->timeout)))
		st->complete = true;
}

int read_step(recv_state *st, size_t ask, size_t full_size)
{
	long n = nvn_sock_recv(st->s->socket, st->text + st->total, ask);

	if (0 > n) {
		set_error("NVN_TCP_READ() failed: %s", nvn_sock_last_error_text());
		return FAIL;
	}

	st->total += (size_t)n;

	/* A closed connection ends the message in every mode, "<req>" included. */
	if (0 == n) {
		st->complete = true;
		return SUCCEED;
	}

	if (MODE_SHORT_READ == st->mode && (size_t)n < full_size && !request_pending(st->text, st->total))
		st->complete = true;

	return SUCCEED;
}

/* The 8 length bytes may come in more than one piece; they are read to the last one. */
int read_frame_length(nvn_socket *s, uint64_t *length)
{
	unsigned char raw[8];
	size_t got = 0;

	while (got < sizeof(raw)) {
		long n = nvn_sock_recv(s->socket, raw + got, sizeof(raw) - got);

		if (0 > n) {
			set_error("NVN_TCP_READ() failed: %s", nvn_sock_last_error_text());
			return FAIL;
		}

		if (0 == n) {
			set_error("NVN_TCP_READ() failed: connection closed within the message header");
			return FAIL;
		}

		got += (size_t)n;
	}

	uint64_t le;

	memcpy(&le, raw, sizeof(le));
	*length = le64_to_host(le);

	return SUCCEED;
}

/* ---- sending ---- */

int send_all(nvn_socket *s, const char *data, size_t length)
{
	while (0 < length) {
		long n = nvn_sock_send(s->socket, data, length);

		if (0 >= n) {
			set_error("NVN_TCP_WRITE() failed: %s", 0 > n ? nvn_sock_last_error_text() : "nothing was written");
			return FAIL;
		}

		data += n;
		length -= (size_t)n;
	}

	return SUCCEED;
}

/* ---- connecting ---- */

int socket_connect(nvn_socket *s, int socktype, const char *source_ip, const char *host, unsigned short port,
		int timeout)
{
	nvn_address *targets = NULL, *sources = NULL;
	int target_count = 0, source_count = 0, ret = FAIL;
	char service[8];

	clear_record(s);
	start_sockets();
	snprintf(service, sizeof(service), "%u", (unsigned int)port);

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
		if (SUCCEED != nvn_sock_connect(h, target, seconds_to_ms(timeout))) {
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
	int ret = FAIL;

	clear_record(s);
	start_sockets();
	snprintf(service, sizeof(service), "%u", (unsigned int)port);

	/* No list means one pass without an address: the wildcard addresses. Blanks around
	 * entries are ignored and empty entries skipped, as in the Server list. */
	const char *p = NULL != listen_ip && '\0' != *listen_ip ? listen_ip : NULL;
	bool wildcard = NULL == p;

	while (wildcard || '\0' != *p) {
		char *entry = NULL;

		if (!wildcard) {
			const char *first, *last;

			p = list_next_entry(p, &first, &last);

			if (first == last)
				continue;

			entry = (char *)NVN_MALLOC(NULL, (size_t)(last - first) + 1);
			memcpy(entry, first, (size_t)(last - first));
			entry[last - first] = '\0';
		}

		const char *shown = NULL != entry ? entry : "-";
		nvn_address *list = NULL;
		int count = 0;
		int rc = nvn_sock_resolve(entry, service, NVN_RESOLVE_PASSIVE | NVN_RESOLVE_NUMERIC, NVN_SOCK_STREAM,
				&list, &count);

		if (0 != rc) {
			set_error("cannot resolve address [[%s]:%s]: [%d] %s", shown, service, rc,
					nvn_sock_resolver_error_text(rc));
			NVN_FREE(entry);
			goto out;
		}

		for (int i = 0; i < count; i++) {
			const nvn_address *a = &list[i];
			nvn_socket_handle h;

			if (NVN_MAX_LISTEN_SOCKETS == s->listen_count) {
				set_error("not enough space for socket [[%s]:%s]", shown, service);
				goto fail_entry;
			}

			if (NVN_AF_INET != a->family && NVN_AF_INET6 != a->family)
				continue;

			if (SUCCEED != nvn_sock_create(a, &h)) {
				set_error("socket() for [[%s]:%s] failed: %s", shown, service, nvn_sock_last_error_text());

				if (NVN_SOCKERR_AFNOSUPPORT == nvn_sock_last_error_kind())
					continue;

				goto fail_entry;
			}

			if (SUCCEED != nvn_sock_claim_address(h)) {
				set_error("setsockopt() with %s for [[%s]:%s] failed: %s", nvn_sock_claim_option_name(), shown,
						service, nvn_sock_last_error_text());
			}

			if (SUCCEED != nvn_sock_bind(h, a)) {
				set_error("bind() for [[%s]:%s] failed: %s", shown, service, nvn_sock_last_error_text());
				int kind = nvn_sock_last_error_kind();
				nvn_sock_close(h);

				if (NVN_SOCKERR_ADDRINUSE == kind)
					continue;

				goto fail_entry;
			}

			if (SUCCEED != nvn_sock_listen(h)) {
				set_error("listen() for [[%s]:%s] failed: %s", shown, service, nvn_sock_last_error_text());
				nvn_sock_close(h);
				goto fail_entry;
			}

			s->listen_sockets[s->listen_count++] = h;
		}

		nvn_addresses_free(&list);
		NVN_FREE(entry);

		if (wildcard)
			break;

		continue;
fail_entry:
		nvn_addresses_free(&list);
		NVN_FREE(entry);
		goto out;
	}

	if (0 == s->listen_count) {
		set_error("nvn_tcp_listen() fatal error: unable to serve on any address [[%s]:%hu]",
				wildcard ? "-" : listen_ip, port);
		goto out;
	}

	ret = SUCCEED;
out:
	if (SUCCEED != ret)
		close_listeners(s);

	return ret;
}

void nvn_tcp_unlisten(nvn_socket *s)
{
	close_listeners(s);
}

int nvn_socket_accept(nvn_socket *s)
{
	nvn_socket_handle handles[MAX_SELECT_SOCKETS];
	nvn_socket_handle accepted;
	int count = 0, ready = 0;

	nvn_socket_release(s);
	start_sockets();

	for (int i = 0; i < s->listen_count && count < MAX_SELECT_SOCKETS; i++)
		handles[count++] = s->listen_sockets[i];

	/* Waiting on nothing would never return. */
	if (0 == count) {
		set_error("select() failed: no listening socket");
		return FAIL;
	}

	if (SUCCEED != nvn_sock_wait_readable(handles, count, &ready)) {
		set_error("select() failed: %s", nvn_sock_last_error_text());
		return FAIL;
	}

	if (SUCCEED != nvn_sock_accept(handles[ready], &accepted)) {
		set_error("accept() failed: %s", nvn_sock_last_error_text());
		return FAIL;
	}

	s->saved_socket = s->socket;
	s->socket = accepted;
	s->accepted = 1;

	return SUCCEED;
}

void nvn_socket_release(nvn_socket *s)
{
	if (0 == s->accepted)
		return;

	nvn_sock_shutdown(s->socket);
	nvn_sock_close(s->socket);
	s->socket = s->saved_socket;
	s->saved_socket = NVN_SOCKET_INVALID;
	s->accepted = 0;
}

int nvn_socket_peer_allowed(nvn_socket *s, const char *servers, int allow_if_empty)
{
	nvn_address peer;
	char text[64];
	const char *list = NULL != servers ? servers : "";

	if (0 != allow_if_empty && '\0' == *list)
		return SUCCEED;

	start_sockets();

	if (SUCCEED != nvn_sock_peer_address(s->socket, &peer)) {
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

	if (SUCCEED != nvn_sock_peer_address(s->socket, &peer)) {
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
	return socket_connect(s, NVN_SOCK_STREAM, source_ip, host, port, timeout);
}

int nvn_udp_open(nvn_socket *s, const char *source_ip, const char *host, unsigned short port, int timeout)
{
	return socket_connect(s, NVN_SOCK_DGRAM, source_ip, host, port, timeout);
}

int nvn_socket_send(nvn_socket *s, const char *data, int flags, int timeout)
{
	size_t length = strlen(data);

	start_sockets();

	if (0 != timeout)
		nvn_socket_set_timeout(s, timeout);

	if (0 == (flags & NVN_SEND_FRAMED))
		return send_all(s, data, length);

	/* The header goes out in one piece, and with a short payload in the same piece:
	 * separate small writes would wait on the peer's delayed acknowledgement. */
	char packet[NVN_SOCKET_BUFFER_SIZE];

	memcpy(packet, NVN_PROTOCOL_SIGNATURE, NVN_PROTOCOL_SIGNATURE_LEN);

	uint64_t le = host_to_le64((uint64_t)length);

	memcpy(packet + NVN_PROTOCOL_SIGNATURE_LEN, &le, sizeof(le));

	if (length <= sizeof(packet) - NVN_PROTOCOL_HEADER_LEN) {
		memcpy(packet + NVN_PROTOCOL_HEADER_LEN, data, length);
		return send_all(s, packet, NVN_PROTOCOL_HEADER_LEN + length);
	}

	if (SUCCEED != send_all(s, packet, NVN_PROTOCOL_HEADER_LEN))
		return FAIL;

	return send_all(s, data, length);
}

int nvn_socket_recv(nvn_socket *s, char **data, int flags, int timeout)
{
	const size_t room = NVN_SOCKET_BUFFER_SIZE - 1;
	recv_state st;
	long n;

	start_sockets();

	if (0 != timeout)
		nvn_socket_set_timeout(s, timeout);

	nvn_socket_free_buffer(s);
	s->buffer[0] = '\0';
	*data = s->buffer;

	st.s = s;
	st.text = s->buffer;
	st.complete = false;

	n = nvn_sock_recv(s->socket, s->buffer, NVN_PROTOCOL_SIGNATURE_LEN);

	if (0 > n) {
		set_error("NVN_TCP_READ() failed: %s", nvn_sock_last_error_text());
		goto fail;
	}

	if (NVN_PROTOCOL_SIGNATURE_LEN == n && 0 == memcmp(s->buffer, NVN_PROTOCOL_SIGNATURE, NVN_PROTOCOL_SIGNATURE_LEN)) {
		uint64_t length;

		if (SUCCEED != read_frame_length(s, &length))
			goto fail;

		/* Refused before anything is allocated or read: the length is the peer's word. */
		if ((uint64_t)NVN_MAX_MESSAGE_SIZE < length) {
			const char *peer = nvn_socket_peer_ip(s);

			nvn_log(LOGLEVEL_WARNING, "Message size %" PRIu64 " from %s exceeds the maximum size %" PRIu64
					" bytes. Message ignored.", length, peer, (uint64_t)NVN_MAX_MESSAGE_SIZE);
			set_error("Message size %" PRIu64 " from %s exceeds the maximum size %" PRIu64
					" bytes. Message ignored.", length, peer, (uint64_t)NVN_MAX_MESSAGE_SIZE);
			goto fail;
		}

		st.mode = MODE_FRAMED;
		st.expected = (size_t)length;
		st.total = 0;
	} else {
		st.expected = NVN_MAX_BARE_MESSAGE_SIZE;
		st.total = (size_t)n;

		if (0 != (flags & NVN_RECV_UNTIL_CLOSE)) {
			st.mode = MODE_UNTIL_CLOSE;
			st.complete = 0 == n;
		} else {
			st.mode = MODE_SHORT_READ;
			st.complete = NVN_PROTOCOL_SIGNATURE_LEN > n;
		}

		if (0 < n && '\n' == s->buffer[n - 1])
			st.complete = true;
	}

	while (!st.complete && st.total < st.expected && st.total < room) {
		size_t ask = room - st.total;

		if (st.expected - st.total < ask)
			ask = st.expected - st.total;

		if (MODE_SHORT_READ == st.mode) {
			check_short_read_end(&st);

			if (st.complete)
				break;
		}

		if (SUCCEED != read_step(&st, ask, ask))
			goto fail;
	}

	if (room == st.total) {
		size_t capacity = DYNAMIC_INITIAL_SIZE;

		s->dynamic_buffer = (char *)NVN_MALLOC(NULL, capacity);
		memcpy(s->dynamic_buffer, s->buffer, st.total);
		s->buffer_kind = NVN_BUFFER_DYNAMIC;
		st.text = s->dynamic_buffer;

		while (!st.complete && st.total < st.expected) {
			size_t ask = DYNAMIC_CHUNK_SIZE;

			if (st.expected - st.total < ask)
				ask = st.expected - st.total;

			if (capacity < st.total + ask + 1) {
				while (capacity < st.total + ask + 1)
					capacity *= 2;

				/* The last doubling need not go past the declared or maximum size. */
				if (st.expected + 1 < capacity)
					capacity = st.expected + 1;

				s->dynamic_buffer = (char *)NVN_REALLOC(s->dynamic_buffer, capacity);
				st.text = s->dynamic_buffer;
			}

			if (MODE_SHORT_READ == st.mode) {
				check_short_read_end(&st);

				if (st.complete)
					break;
			}

			if (SUCCEED != read_step(&st, ask, ask < DYNAMIC_FULL_CHUNK ? ask : DYNAMIC_FULL_CHUNK))
				goto fail;
		}
	}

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
	char chunk[16384];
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
