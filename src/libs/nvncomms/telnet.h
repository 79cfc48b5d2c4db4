/* The minimal telnet client behind the telnet service check: non-blocking reads and
 * writes with short waits, option refusal except suppress-go-ahead, the login prompt test. */
#ifndef NVN_TELNET_H
#define NVN_TELNET_H

#include "nvncomms/comms.h"

#define TELNET_IAC  255
#define TELNET_DONT 254
#define TELNET_DO   253
#define TELNET_WONT 252
#define TELNET_WILL 251
#define TELNET_SGA  3

#define TELNET_BUFFER_SIZE 65536

/* Switches a connected socket to non-blocking mode, as every function below expects. */
int telnet_set_nonblocking(nvn_socket_handle s);

/* 1 ready, 0 nothing within 0.1 seconds, -1 error; mode 0 waits for reading, else writing. */
int telnet_waitsocket(nvn_socket_handle s, int mode);
/* Bytes read, 0 when nothing arrived within one wait, -1 on error or close. */
long telnet_socket_read(nvn_socket_handle s, void *buffer, size_t size);
long telnet_socket_write(nvn_socket_handle s, const void *data, size_t length);

/* Appends the data bytes received to buffer at *count while *room lasts, answering option
 * negotiation on the way; returns 0 when no more data is waiting, -1 on error or close.
 * It also returns 0 once deadline_ms of the steady clock (nvn_steady_ms) has passed, so
 * that a peer that never stops sending cannot hold the caller. */
int telnet_read(nvn_socket_handle s, char *buffer, size_t *room, size_t *count, int64_t deadline_ms);

/* CR LF, LF CR and a lone CR become LF, CR NUL is removed; rewrites in place. */
void telnet_normalize_line_ends(char *buffer, size_t *length);
/* The last byte that is not a space, or NUL when there is none. */
char last_non_blank(const char *buffer, size_t length);

/* SUCCEED when the peer showed a prompt ending in a colon within timeout seconds. */
int telnet_test_login(nvn_socket_handle s, int timeout);

/* The platform half (win32/telnet.cpp, posix/telnet.cpp). The call functions return the
 * system's result and keep its error number for telnet_os_error(). */
int telnet_os_set_nonblocking(nvn_socket_handle s);
int telnet_os_select(nvn_socket_handle s, int for_write, long microseconds);
long telnet_os_recv(nvn_socket_handle s, void *buffer, size_t size);
long telnet_os_send(nvn_socket_handle s, const void *data, size_t length);
int telnet_os_error(void);
int telnet_os_would_block(int error);
const char *telnet_os_error_text(int error);

#endif
