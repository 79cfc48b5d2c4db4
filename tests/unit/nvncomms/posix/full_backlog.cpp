/* The listening socket of full_backlog.h with BSD sockets: a backlog of 0. */
#include "nvncomms/full_backlog.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

unsigned short full_backlog_open(nvn_socket_handle *h)
{
	struct sockaddr_in a = {};
	socklen_t length = sizeof(a);
	int s = socket(AF_INET, SOCK_STREAM, 0);

	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

	if (-1 == s || 0 != bind(s, (struct sockaddr *)&a, sizeof(a)) || 0 != listen(s, 0) ||
			0 != getsockname(s, (struct sockaddr *)&a, &length)) {
		if (-1 != s)
			close(s);
		return 0;
	}

	*h = (nvn_socket_handle)s;

	return ntohs(a.sin_port);
}

void full_backlog_close(nvn_socket_handle h)
{
	close((int)h);
}
