/* A listening socket on 127.0.0.1 with no room for waiting connections: once one has come
 * and is not taken, the system drops the handshake of the next, whose connect then waits
 * (posix/ and win32/full_backlog.cpp). */
#ifndef NVN_TESTS_COMMS_FULL_BACKLOG_H
#define NVN_TESTS_COMMS_FULL_BACKLOG_H

#include "nvncomms/comms.h"

/* The socket's port, or 0 when it cannot be made. */
unsigned short full_backlog_open(nvn_socket_handle *h);
void full_backlog_close(nvn_socket_handle h);

#endif
