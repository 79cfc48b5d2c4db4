/* The system call under the Winsock receive, as a pointer that tests replace: Wine reads a
 * connection reset as an orderly close, so a reset in the middle of an answer can be had
 * there in no other way. */
#ifndef NVN_COMMS_WIN32_RECV_CALL_H
#define NVN_COMMS_WIN32_RECV_CALL_H

#include <winsock2.h>

typedef int (WSAAPI *winsock_recv_call)(SOCKET s, char *buffer, int length, int flags);

/* The call in use; replaced by tests, and the previous one returned. */
winsock_recv_call winsock_recv_use(winsock_recv_call call);

#endif
