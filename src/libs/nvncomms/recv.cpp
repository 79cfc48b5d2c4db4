/* The receive state machine: one message, framed (its length in the header) or bare text
 * (ended by the close, a line feed or a short read), read within its deadline. */
#include "nvncomms/transport.h"
#include "nvncommon/byteorder.h"
#include "nvnlog/log.h"

#include <inttypes.h>
#include <string.h>

using namespace nvn_transport;

namespace {

const size_t DYNAMIC_INITIAL_SIZE = 16384;
const size_t DYNAMIC_CHUNK_SIZE = 2048;
/* A chunk of at least this size counts as a full one in short-read mode. */
const size_t DYNAMIC_FULL_CHUNK = NVN_SOCKET_BUFFER_SIZE - 1;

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

		/* A closed connection ends the message in every mode, "<req>" included; but a
		 * framed message whose encrypted stream was only cut, not ended by the peer, may
		 * have been cut on the way: none of it is taken. */
		if (0 == n) {
			if (MODE_FRAMED == st->mode && connection_cut(st->s)) {
				set_error("NVN_TCP_READ() failed: message from [%s] cut short at %zu of %zu bytes: %s",
						nvn_socket_peer_ip(st->s), st->total, st->expected, connection_error(st->s));
				return FAIL;
			}

			break;
		}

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

} // namespace

int nvn_socket_recv(nvn_socket *s, char **data, int flags, int timeout)
{
	start_sockets();

	if (0 != timeout)
		s->timeout = timeout;

	/* The first message on an accepted connection counts from the accept. */
	int64_t start = 0 != s->accepted_at ? s->accepted_at : 0 != s->accepted ? nvn_steady_ms() : 0;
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
