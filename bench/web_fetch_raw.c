/* The reference of the web item benchmark: the agent's request for one page sent over
 * plain Winsock and read until the server closes, repeated; prints the time per request. */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
	static char buffer[65536];
	const char request[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
	struct sockaddr_in to;
	LARGE_INTEGER frequency, start, end;
	WSADATA wsa;
	long long bytes = 0;

	if (3 != argc || 0 != WSAStartup(MAKEWORD(2, 2), &wsa)) {
		fprintf(stderr, "usage: web_fetch_raw port count\n");
		return 1;
	}

	int count = atoi(argv[2]);

	memset(&to, 0, sizeof(to));
	to.sin_family = AF_INET;
	to.sin_port = htons((unsigned short)atoi(argv[1]));
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	QueryPerformanceFrequency(&frequency);
	QueryPerformanceCounter(&start);

	for (int i = 0; i < count; i++) {
		SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		int n;

		if (INVALID_SOCKET == s || 0 != connect(s, (struct sockaddr *)&to, sizeof(to)) ||
				(int)sizeof(request) - 1 != send(s, request, (int)sizeof(request) - 1, 0)) {
			fprintf(stderr, "request %d failed: %d\n", i, WSAGetLastError());
			return 1;
		}

		while (0 < (n = recv(s, buffer, sizeof(buffer), 0)))
			bytes += n;

		closesocket(s);
	}

	QueryPerformanceCounter(&end);
	printf("%.3f ms per request, %lld bytes each\n",
			(double)(end.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart / count,
			0 < count ? bytes / count : 0);

	return 0;
}
