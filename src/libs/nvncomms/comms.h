/* Framed TCP transport: the nvn_socket record and its operations (listening, accepting,
 * the peer check, outgoing TCP and UDP, framed and bare-text messages). */
#ifndef NVN_COMMS_H
#define NVN_COMMS_H

#include "nvncommon/common.h"

#include <atomic>

/* A platform socket handle; wide enough for a Windows SOCKET and a POSIX descriptor. */
typedef uintptr_t nvn_socket_handle;
#define NVN_SOCKET_INVALID (~(nvn_socket_handle)0)

#define NVN_AF_OTHER 0
#define NVN_AF_INET  4
#define NVN_AF_INET6 6

#define NVN_ADDRESS_NATIVE_SIZE 128

/* One resolved or peer address: the family and its raw bytes for comparisons, and the
 * platform's own socket address and socket parameters for the system calls. */
typedef struct {
	int family;                 /* NVN_AF_* */
	unsigned char bytes[16];    /* 4 bytes for IPv4, 16 for IPv6 */
	int native_family;
	int native_socktype;
	int native_protocol;
	unsigned int native_length;
	unsigned char native[NVN_ADDRESS_NATIVE_SIZE];
} nvn_address;

#define NVN_MAX_LISTEN_SOCKETS 256
#define NVN_SOCKET_BUFFER_SIZE 2048

/* Framed messages above this are refused; bare text is read up to the second limit. */
#define NVN_MAX_MESSAGE_SIZE      134217728
#define NVN_MAX_BARE_MESSAGE_SIZE 16777216

/* "NVND", the version byte 0x01, then the payload length as 8 little-endian bytes. */
#define NVN_PROTOCOL_SIGNATURE    "NVND\x01"
#define NVN_PROTOCOL_SIGNATURE_LEN 5
#define NVN_PROTOCOL_HEADER_LEN   13

#define NVN_SEND_FRAMED      1
#define NVN_RECV_UNTIL_CLOSE 1

/* A connection taken and lost before its first bytes: nothing to serve. */
#define NVN_ACCEPT_LOST 1

#define NVN_BUFFER_STATIC  0
#define NVN_BUFFER_DYNAMIC 1

/* A layer over an open connection (an encrypted one): while a record has one, its message
 * reads and writes go through the layer instead of the socket. The calls take the same
 * per-call time-outs as the socket's and give -1 with the layer's own error text. */
typedef struct {
	long (*recv)(void *layer, void *buffer, size_t size, int timeout_ms);
	long (*send)(void *layer, const void *data, size_t length, int timeout_ms);
	/* Whether bytes the layer already holds are waiting to be read. */
	bool (*pending)(void *layer);
	const char *(*error)(void *layer);
	/* Whether the stream ended by a close of the connection alone, without the layer's
	 * own end of stream: a close that anyone on the path can make. */
	bool (*cut)(void *layer);
	/* Ends the layer's session and frees it; the socket is closed by the record. */
	void (*close)(void *layer);
} nvn_socket_layer;

typedef struct {
	int32_t listen_count;
	nvn_socket_handle listen_sockets[NVN_MAX_LISTEN_SOCKETS];
	int32_t listen_families[NVN_MAX_LISTEN_SOCKETS]; /* NVN_AF_* of each */
	nvn_socket_handle socket;       /* outgoing or accepted connection */
	nvn_socket_handle saved_socket; /* socket field before nvn_socket_accept replaced it */
	char buffer[NVN_SOCKET_BUFFER_SIZE];
	char *dynamic_buffer;           /* larger received message, or NULL */
	int32_t buffer_kind;            /* NVN_BUFFER_STATIC or NVN_BUFFER_DYNAMIC */
	int accepted;
	int32_t timeout;                /* last time-out set, seconds */
	/* The accept's own, for the first receive: read through the functions below. */
	int64_t accepted_at;            /* steady clock (ms) at the accept, until the first receive */
	nvn_address peer;               /* of the accepted connection, when peer_known */
	int peer_known;
	int first_read_kept;            /* the accept's first read is in buffer, first_read bytes */
	long first_read;
	int64_t exchange_deadline;      /* steady clock (ms) by which an outgoing exchange ends, or 0 */
	const nvn_socket_layer *layer; /* of the open connection, or NULL */
	void *layer_state;
} nvn_socket;

int nvn_tcp_listen(nvn_socket *s, const char *listen_ip, unsigned short port);
/* The address listening socket i of the record is bound to, as numeric text, and its
 * port; FAIL with the reason in nvn_comms_error(). */
int nvn_tcp_listen_address(const nvn_socket *s, int i, char *text, size_t size, unsigned short *port);
int nvn_socket_accept(nvn_socket *s);
/* Accepts a connection whose peer speaks first (a passive request): the accept also
 * takes the peer's address and the first read of its message, which nvn_socket_recv
 * starts from. A connection silent for timeout seconds from its arrival, or lost before
 * it sent anything, is closed and gives NVN_ACCEPT_LOST: no error of the listening
 * socket, the next connection can be waited for at once. A silent peer not among the
 * servers is given back as soon as it is known, for the peer check to refuse. */
int nvn_socket_accept_request(nvn_socket *s, const char *servers, int timeout);
void nvn_socket_release(nvn_socket *s);
/* The bytes the accept read of an accepted connection, still in the record's buffer for
 * the first receive: their length, 0 when there are none or they were taken. */
long nvn_socket_first_bytes(const nvn_socket *s, const char **bytes);
/* Takes them for a layer (a handshake) so that the first receive reads the connection. */
long nvn_socket_take_first_bytes(nvn_socket *s, const char **bytes);
/* The deadline of the steady clock (nvn_steady_ms) by which a request on an accepted
 * connection must have come, timeout seconds from its arrival; 0 for no time-out. */
int64_t nvn_socket_request_deadline(const nvn_socket *s, int timeout);
int nvn_socket_peer_allowed(nvn_socket *s, const char *servers, int allow_if_empty);
/* The allowed-server list resolved off the request path, so that no request waits on the
 * resolver. The watch resolves every entry of the list now; from then on the peer checks
 * of that list compare with the last result, and each refresh, made in the background,
 * resolves its names again. A name that fails keeps its last addresses; each failure run
 * is logged when it begins and when it ends. The watch gives 1 when the list holds
 * names, that is, when refreshing can change anything. Watching and forgetting are done
 * while no refresh runs. */
int nvn_allowed_servers_watch(const char *servers);
void nvn_allowed_servers_refresh(void);
void nvn_allowed_servers_forget(void);
/* Numeric peer address in a buffer of the calling thread; "unknown IP" when not known. */
const char *nvn_socket_peer_ip(nvn_socket *s);

int nvn_tcp_open(nvn_socket *s, const char *source_ip, const char *host, unsigned short port, int timeout);
/* A connection for one request and its answer, which must end within timeout seconds as
 * a whole (0: no limit): the connect, every send and every receive share that deadline,
 * so that a peer that trickles its answer cannot hold the caller beyond it. */
int nvn_tcp_open_exchange(nvn_socket *s, const char *source_ip, const char *host, unsigned short port, int timeout);
int nvn_udp_open(nvn_socket *s, const char *source_ip, const char *host, unsigned short port, int timeout);

/* A time-out bounds each send and receive call, and on an accepted connection also the
 * whole message: a send from its start, the first receive from the accept, a later one
 * from its start; on a connection of nvn_tcp_open_exchange the exchange's deadline
 * bounds them all. 0 keeps the record's last time-out. */
int nvn_socket_send(nvn_socket *s, const char *data, int flags, int timeout);
/* The message stays in the record until its next receive, free_buffer or close. One
 * message per connection: bytes after a framed message that came in the same read are
 * dropped. */
int nvn_socket_recv(nvn_socket *s, char **data, int flags, int timeout);
/* Everything the peer sends until it closes, within timeout seconds for the whole answer,
 * so that a peer that trickles bytes cannot hold the caller. At most limit bytes are kept
 * (the rest is read and dropped); *data is a terminated heap text the caller frees. */
int nvn_socket_recv_until_close_by(nvn_socket *s, char **data, size_t *length, size_t limit, int timeout);
int nvn_udp_send(nvn_socket *s, const char *data, size_t length, int timeout);
int nvn_udp_recv(nvn_socket *s, char **data, size_t *length, int timeout);

/* Sets the socket's own send and receive time-outs, for calls made on it directly. */
void nvn_socket_set_timeout(nvn_socket *s, int seconds);
void nvn_socket_free_buffer(nvn_socket *s);
/* Puts a layer over the record's open connection; release and close end it. */
void nvn_socket_set_layer(nvn_socket *s, const nvn_socket_layer *layer, void *state);
void nvn_socket_close(nvn_socket *s);
/* Closes the listening sockets of a record made by nvn_tcp_listen. Every copy of the
 * record shares them, so only their owner calls this, once the listeners have stopped. */
void nvn_tcp_unlisten(nvn_socket *s);

/* From now on the socket waits of the calling thread end once *running is no longer 1:
 * a connect, send or receive still waiting then fails within a fraction of a second with
 * the interrupted-call error, whatever time it had left, and one that begins after it
 * only takes what is there already. NULL: waits end at their time only. */
void nvn_comms_watch_stop(const std::atomic<int32_t> *running);

const char *nvn_comms_error(void);
/* For a layer over the transport whose failure is the transport's to report. */
void nvn_comms_set_error(const char *text);

#endif
