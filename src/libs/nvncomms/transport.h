/* What the transport's files share inside the library: the error text of this thread,
 * the socket start, the record's clearing, deadlines and the reads and writes that go
 * through a connection's layer when it has one. */
#ifndef NVN_COMMS_TRANSPORT_H
#define NVN_COMMS_TRANSPORT_H

#include "nvncomms/comms.h"
#include "nvncomms/socket.h"
#include "nvncommon/clock.h"

#include <stdint.h>

namespace nvn_transport {

/* The record's buffer holds this much text before the dynamic buffer takes over. */
const size_t STATIC_ROOM = NVN_SOCKET_BUFFER_SIZE - 1;

/* record.cpp */
NVN_PRINTF(1, 2) void set_error(const char *format, ...);
const char *error_text(void);
/* Sockets are started on first use; a failure is reported and retried on the next call,
 * and the operation goes on so that its own error says what it could not do. */
void start_sockets(void);
void clear_record(nvn_socket *s);
int seconds_to_ms(int seconds);
long connection_recv(nvn_socket *s, void *into, size_t size, int ms);
long connection_send(nvn_socket *s, const void *data, size_t length, int ms);
const char *connection_error(nvn_socket *s);
/* Whether the end of the connection's stream may have been forged (see the layer's cut). */
bool connection_cut(nvn_socket *s);
void end_layer(nvn_socket *s);

/* deadline.cpp: how long one message may take. Each call has its own time-out, and a
 * passive request, which a client could otherwise drip in for as long as it likes, also
 * a deadline for the whole message; an outgoing exchange opened as one has a deadline for
 * all of it. 0 is no limit in both. */
struct time_limit {
	int64_t deadline;
	int per_call_ms;
};

time_limit limit_for(const nvn_socket *s, int64_t whole_from);
/* The milliseconds one call may wait (0: no limit); FAIL with the time-out error once
 * the deadline has passed. */
int time_left(const time_limit *limit, int *ms);

/* send.cpp */
int send_all(nvn_socket *s, const char *data, size_t length, const time_limit *limit);

} // namespace nvn_transport

#endif
