/* The listening socket of full_backlog.h with Winsock: a backlog of 0. */
#include "nvncomms/full_backlog.h"

#include <winsock2.h>

unsigned short full_backlog_open(nvn_socket_handle *h)
{
	WSADATA started;
	struct sockaddr_in a = {};
	int length = sizeof(a);

	if (0 != WSAStartup(MAKEWORD(2, 2), &started))
		return 0;

	SOCKET s = socket(AF_INET, SOCK_STREAM, 0);

	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

	if (INVALID_SOCKET == s || 0 != bind(s, (struct sockaddr *)&a, sizeof(a)) || 0 != listen(s, 0) ||
			0 != getsockname(s, (struct sockaddr *)&a, &length)) {
		if (INVALID_SOCKET != s)
			closesocket(s);
		return 0;
	}

	*h = (nvn_socket_handle)s;

	return ntohs(a.sin_port);
}

void full_backlog_close(nvn_socket_handle h)
{
	closesocket((SOCKET)h);
}
