/* The reference of the web item benchmark: the agent's request for one page sent over
 * plain Winsock and read until the server closes, once to warm up and then timed one by
 * one; prints the median, the 95th percentile and the mean time per request. */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char buffer[65536];
static const char request[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

/* One fetch; the bytes of the answer, or -1. */
static long long fetch(const struct sockaddr_in *to)
{
	SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	long long bytes = 0;
	int n;

	if (INVALID_SOCKET == s || 0 != connect(s, (const struct sockaddr *)to, sizeof(*to)) ||
			(int)sizeof(request) - 1 != send(s, request, (int)sizeof(request) - 1, 0)) {
		if (INVALID_SOCKET != s)
			closesocket(s);
		return -1;
	}

	while (0 < (n = recv(s, buffer, sizeof(buffer), 0)))
		bytes += n;

	closesocket(s);

	return bytes;
}

static int compare(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;

	return x < y ? -1 : x > y;
}

int main(int argc, char **argv)
{
	struct sockaddr_in to;
	LARGE_INTEGER frequency, start, end;
	WSADATA wsa;
	long long bytes = 0;
	double sum = 0, *ms;

	if (3 != argc || 0 != WSAStartup(MAKEWORD(2, 2), &wsa)) {
		fprintf(stderr, "usage: web_fetch_raw port count\n");
		return 1;
	}

	int count = atoi(argv[2]);

	if (0 >= count || NULL == (ms = malloc(sizeof(double) * (size_t)count))) {
		fprintf(stderr, "count must be positive\n");
		return 1;
	}

	memset(&to, 0, sizeof(to));
	to.sin_family = AF_INET;
	to.sin_port = htons((unsigned short)atoi(argv[1]));
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	QueryPerformanceFrequency(&frequency);

	/* The first connection of the process costs more: it is not timed, as the agent's
	 * first request is not. */
	if (0 > fetch(&to)) {
		fprintf(stderr, "warm-up request failed: %d\n", WSAGetLastError());
		return 1;
	}

	for (int i = 0; i < count; i++) {
		long long n;

		QueryPerformanceCounter(&start);
		n = fetch(&to);
		QueryPerformanceCounter(&end);

		if (0 > n) {
			fprintf(stderr, "request %d failed: %d\n", i, WSAGetLastError());
			return 1;
		}

		bytes = n;
		ms[i] = (double)(end.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart;
		sum += ms[i];
	}

	qsort(ms, (size_t)count, sizeof(double), compare);
	printf("p50 %.3f p95 %.3f mean %.3f bytes %lld\n", ms[count / 2], ms[count * 95 / 100], sum / count, bytes);
	free(ms);

	return 0;
}
