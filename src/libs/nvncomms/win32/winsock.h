/* What the Winsock files of the seam share: the system headers with the socket-set size,
 * this thread's last error, the thread's event for overlapped calls and new sockets. */
#ifndef NVN_COMMS_WIN32_WINSOCK_H
#define NVN_COMMS_WIN32_WINSOCK_H

/* Winsock's socket sets are arrays of a size the program chooses; the listeners wait on
 * every listening socket at once. */
#define FD_SETSIZE 256

#include "nvncomms/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

namespace nvn_winsock {

inline SOCKET sock(nvn_socket_handle h)
{
	return (SOCKET)h;
}

/* This thread's last error: WSAGetLastError() kept, or a code given. */
void save_error(void);
void set_error_code(int error);
int error_code(void);
/* The event of this thread's overlapped calls, or NULL with the error kept. */
HANDLE thread_event(void);
/* Made non-inheritable from the start, so that no command started meanwhile gets it. */
SOCKET new_socket(int family, int type, int protocol);

} // namespace nvn_winsock

#endif
