/* The nvn_socket record: its error text, the socket start, its own time-outs, buffer and
 * layer, and closing it. */
#include "nvncomms/transport.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"

#include <atomic>
#include <limits.h>
#include <stdarg.h>
#include <string.h>

namespace {

/* The error text is at most 254 bytes. */
NVN_THREAD_LOCAL(char) comms_error[255];

// Stays 0 until a start succeeds, so after a failure the next start_sockets() tries again.
std::atomic<int> sockets_started{0};

} // namespace

namespace nvn_transport {

void set_error(const char *format, ...)
{
	va_list args;

	va_start(args, format);
	size_t n = bounded_vprintf(comms_error, sizeof(comms_error), format, args);
	va_end(args);

	/* A cut at the size limit must not leave half a UTF-8 sequence at the end. */
	if (sizeof(comms_error) - 1 <= n)
		comms_error[utf8_complete_length(comms_error, n)] = '\0';
}

const char *error_text(void)
{
	return comms_error;
}

void start_sockets(void)
{
	if (0 != sockets_started.load())
		return;

	if (SUCCEED == nvn_sock_startup())
		sockets_started.store(1);
	else
		set_error("WSAStartup() failed: %s", nvn_sock_last_error_text());
}

// Overwrites the record without freeing or closing anything, so it must not be used on one that
// still owns a socket, buffer or layer. The handles are set separately because 0 is a valid
// descriptor.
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

	// Saturates instead of overflowing: with a 32-bit int, 2147483 seconds still multiply, and
	// 2147484 give INT_MAX.
	return INT_MAX / 1000 < seconds ? INT_MAX : seconds * 1000;
}

/* The connection's own reads and writes, or its layer's. */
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

bool connection_cut(nvn_socket *s)
{
	return NULL != s->layer && s->layer->cut(s->layer_state);
}

// Clearing the pointers makes a second call do nothing and sends later reads and writes straight
// to the socket.
void end_layer(nvn_socket *s)
{
	if (NULL == s->layer)
		return;

	s->layer->close(s->layer_state);
	s->layer = NULL;
	s->layer_state = NULL;
}

} // namespace nvn_transport

using namespace nvn_transport;

const char *nvn_comms_error(void)
{
	return comms_error;
}

void nvn_comms_set_error(const char *text)
{
	// The text goes through "%s" so that a percent sign in it is not taken as a format.
	set_error("%s", text);
}

void nvn_socket_set_timeout(nvn_socket *s, int seconds)
{
	int ms = seconds_to_ms(seconds);

	// Kept in seconds, as limit_for() converts it again for each message. A failure below is only
	// logged, and the waits based on this field still apply.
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

// The record takes over state: it is closed through the layer when another one is set or the
// socket is closed.
void nvn_socket_set_layer(nvn_socket *s, const nvn_socket_layer *layer, void *state)
{
	end_layer(s);
	s->layer = layer;
	s->layer_state = state;
}

void nvn_socket_close(nvn_socket *s)
{
	nvn_socket_release(s);
	// The layer ends before the socket is closed, so its close function still has an open
	// connection beneath it.
	end_layer(s);
	nvn_socket_free_buffer(s);

	if (NVN_SOCKET_INVALID != s->socket) {
		nvn_sock_close(s->socket);
		s->socket = NVN_SOCKET_INVALID;
	}
}
