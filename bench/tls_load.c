/* Load generator of the TLS benchmark (native, OpenSSL): clients that each connect, make a
 * new TLS handshake (certificate or pre-shared key), send one framed agent.ping and read
 * the answer to the close, for a number of seconds. Prints the request count, the
 * failures, the tickets the server issued, and the latency's median and 99th percentile,
 * and the handshake's median. With "resume", each client resumes the session of its last
 * request (a ticket of TLS 1.3) and the count of resumed requests is printed too.
 *
 *   tls_load PORT SECONDS CLIENTS cert CA CERT KEY [resume]
 *   tls_load PORT SECONDS CLIENTS psk IDENTITY HEXKEY
 *   tls_load PORT SECONDS CLIENTS plain */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_SAMPLES 2000000

static int port, seconds, mode_psk, mode_plain, mode_resume;
static const char *identity;
static unsigned char psk[256];
static size_t psk_length;
static SSL_CTX *ctx;
static double *latencies, *handshakes;
static long samples, failures, resumed, tickets;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static double now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static int use_psk(SSL *ssl, const EVP_MD *md, const unsigned char **id, size_t *idlen, SSL_SESSION **sess)
{
	static const unsigned char suite[2] = {0x13, 0x01};
	SSL_SESSION *s;

	*sess = NULL;
	if (md != NULL && md != EVP_sha256())
		return 1;
	s = SSL_SESSION_new();
	SSL_SESSION_set1_master_key(s, psk, psk_length);
	SSL_SESSION_set_cipher(s, SSL_CIPHER_find(ssl, suite));
	SSL_SESSION_set_protocol_version(s, TLS1_3_VERSION);
	*sess = s;
	*id = (const unsigned char *)identity;
	*idlen = strlen(identity);
	return 1;
}

/* Every ticket the server sends, counted; the library keeps none of them. */
static int ticket_received(SSL *ssl, SSL_SESSION *session)
{
	(void)ssl;
	(void)session;
	pthread_mutex_lock(&lock);
	tickets++;
	pthread_mutex_unlock(&lock);
	return 0;
}

static int one_request(double *handshake, SSL_SESSION **session, int *reused)
{
	static const char request[] = "NVND\x01\x0a\0\0\0\0\0\0\0agent.ping";
	struct sockaddr_in a;
	char answer[256];
	int fd = socket(AF_INET, SOCK_STREAM, 0), one = 1, ok = 0, n;
	SSL *ssl = NULL;
	double start = now();

	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_port = htons((unsigned short)port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	if (0 != connect(fd, (struct sockaddr *)&a, sizeof(a)))
		goto out;
	if (mode_plain) {
		if (sizeof(request) - 1 != write(fd, request, sizeof(request) - 1))
			goto out;
		while (0 < (n = read(fd, answer, sizeof(answer))))
			ok += n;
		ok = 14 == ok;
		*handshake = 0;
		goto out;
	}
	ssl = SSL_new(ctx);
	SSL_set_fd(ssl, fd);
	if (NULL != *session)
		SSL_set_session(ssl, *session);
	if (1 != SSL_connect(ssl)) {
		static int shown;

		if (!shown++)
			ERR_print_errors_fp(stderr);
		goto out;
	}
	*handshake = now() - start;
	if ((int)sizeof(request) - 1 != SSL_write(ssl, request, sizeof(request) - 1))
		goto out;
	while (0 < (n = SSL_read(ssl, answer, sizeof(answer))))
		ok += n;
	ok = 14 == ok;
	*reused = SSL_session_reused(ssl);
	if (mode_resume) {
		/* Read with the answer: the ticket of this connection, for the next one. The
		 * close alert is answered, or freeing the connection would mark it unusable. */
		SSL_shutdown(ssl);
		SSL_SESSION_free(*session);
		*session = SSL_get1_session(ssl);
	}
out:
	if (ssl)
		SSL_free(ssl);
	close(fd);
	ERR_clear_error();
	return ok;
}

static void *client(void *arg)
{
	double end = now() + seconds;
	SSL_SESSION *session = NULL;

	(void)arg;
	while (now() < end) {
		double start = now(), handshake = 0;
		int reused = 0, ok = one_request(&handshake, &session, &reused);
		double took = now() - start;

		pthread_mutex_lock(&lock);
		if (!ok) {
			failures++;
		} else if (samples < MAX_SAMPLES) {
			latencies[samples] = took;
			handshakes[samples] = handshake;
			samples++;
			resumed += reused;
		}
		pthread_mutex_unlock(&lock);
	}
	SSL_SESSION_free(session);
	return NULL;
}

static int compare(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;

	return x < y ? -1 : x > y;
}

int main(int argc, char **argv)
{
	int clients;

	if (argc < 5) {
		fprintf(stderr, "usage: tls_load PORT SECONDS CLIENTS plain|cert CA CERT KEY|psk IDENTITY HEXKEY\n");
		return 2;
	}
	port = atoi(argv[1]);
	seconds = atoi(argv[2]);
	clients = atoi(argv[3]);
	mode_plain = 0 == strcmp(argv[4], "plain");
	mode_psk = 0 == strcmp(argv[4], "psk");
	if (!mode_plain) {
		ctx = SSL_CTX_new(TLS_client_method());
		SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
		SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
		SSL_CTX_sess_set_new_cb(ctx, ticket_received);
		if (mode_psk && argc >= 7) {
			identity = argv[5];
			for (psk_length = 0; argv[6][2 * psk_length] && psk_length < sizeof(psk); psk_length++)
				sscanf(argv[6] + 2 * psk_length, "%2hhx", &psk[psk_length]);
			SSL_CTX_set_psk_use_session_callback(ctx, use_psk);
		} else if (!mode_psk && argc >= 8) {
			SSL_CTX_load_verify_locations(ctx, argv[5], NULL);
			SSL_CTX_use_certificate_chain_file(ctx, argv[6]);
			SSL_CTX_use_PrivateKey_file(ctx, argv[7], SSL_FILETYPE_PEM);
			SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
			mode_resume = argc >= 9 && 0 == strcmp(argv[8], "resume");
		} else {
			fprintf(stderr, "missing arguments\n");
			return 2;
		}
	}
	latencies = malloc(sizeof(double) * MAX_SAMPLES);
	handshakes = malloc(sizeof(double) * MAX_SAMPLES);

	pthread_t threads[256];

	if (clients > 256)
		clients = 256;
	for (int i = 0; i < clients; i++)
		pthread_create(&threads[i], NULL, client, NULL);
	for (int i = 0; i < clients; i++)
		pthread_join(threads[i], NULL);

	qsort(latencies, (size_t)samples, sizeof(double), compare);
	qsort(handshakes, (size_t)samples, sizeof(double), compare);
	printf("requests %ld failures %ld resumed %ld tickets %ld rps %.1f p50_ms %.3f p99_ms %.3f handshake_p50_ms %.3f\n",
			samples, failures, resumed, tickets,
			(double)samples / seconds, samples ? latencies[samples / 2] * 1e3 : 0,
			samples ? latencies[(long)(samples * 0.99)] * 1e3 : 0, samples ? handshakes[samples / 2] * 1e3 : 0);
	return 0;
}
