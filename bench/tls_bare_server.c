/* The reference of the TLS benchmark: a bare TLS server of passive requests built with
 * the agent's OpenSSL. Three threads each block in accept, handshake, read one request,
 * answer a framed "1" and close; nothing else.
 *
 *   tls_bare_server PORT cert CA CERT KEY
 *   tls_bare_server PORT psk IDENTITY HEXKEY
 *
 * With certificates it does the ticket work the agent does: one ticket per full handshake,
 * without a session cache, marked as a session of certificates, and a ticket taken back
 * only with that mark and while the client's certificate still verifies. With a key it
 * issues no tickets, as the agent. */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static SSL_CTX *ctx;
static SOCKET listener;
static const char *identity;
static unsigned char psk[256];
static size_t psk_length;

static const char TICKET_MODE_CERT[] = "cert";

static int ticket_made(SSL *ssl, void *arg)
{
	(void)arg;
	return SSL_SESSION_set1_ticket_appdata(SSL_get0_session(ssl), TICKET_MODE_CERT, sizeof(TICKET_MODE_CERT) - 1);
}

static SSL_TICKET_RETURN ticket_found(SSL *ssl, SSL_SESSION *session, const unsigned char *key_name,
		size_t key_name_length, SSL_TICKET_STATUS status, void *arg)
{
	void *mode = NULL;
	size_t mode_length = 0;
	X509 *peer;
	X509_STORE_CTX *verify;
	int valid;

	(void)ssl;
	(void)key_name;
	(void)key_name_length;
	(void)arg;
	if (SSL_TICKET_SUCCESS != status && SSL_TICKET_SUCCESS_RENEW != status)
		return SSL_TICKET_RETURN_IGNORE_RENEW;
	if (1 != SSL_SESSION_get0_ticket_appdata(session, &mode, &mode_length) ||
			sizeof(TICKET_MODE_CERT) - 1 != mode_length || 0 != memcmp(mode, TICKET_MODE_CERT, mode_length))
		return SSL_TICKET_RETURN_IGNORE_RENEW;
	peer = SSL_SESSION_get0_peer(session);
	verify = X509_STORE_CTX_new();
	valid = NULL != peer && NULL != verify &&
			1 == X509_STORE_CTX_init(verify, SSL_CTX_get_cert_store(ctx), peer, NULL) &&
			1 == X509_verify_cert(verify);
	X509_STORE_CTX_free(verify);
	ERR_clear_error();
	if (!valid)
		return SSL_TICKET_RETURN_IGNORE_RENEW;
	return SSL_TICKET_SUCCESS_RENEW == status ? SSL_TICKET_RETURN_USE_RENEW : SSL_TICKET_RETURN_USE;
}

static int find_psk(SSL *ssl, const unsigned char *id, size_t idlen, SSL_SESSION **sess)
{
	static const unsigned char suite[2] = {0x13, 0x01};
	SSL_SESSION *s;

	*sess = NULL;
	if (idlen != strlen(identity) || 0 != memcmp(id, identity, idlen))
		return 1;
	s = SSL_SESSION_new();
	SSL_SESSION_set1_master_key(s, psk, psk_length);
	SSL_SESSION_set_cipher(s, SSL_CIPHER_find(ssl, suite));
	SSL_SESSION_set_protocol_version(s, TLS1_3_VERSION);
	*sess = s;
	return 1;
}

static DWORD WINAPI serve(LPVOID arg)
{
	static const char answer[] = "NVND\x01\x01\0\0\0\0\0\0\0" "1";
	char request[2048];

	(void)arg;
	for (;;) {
		SOCKET c = accept(listener, NULL, NULL);
		SSL *ssl;

		if (INVALID_SOCKET == c)
			continue;
		ssl = SSL_new(ctx);
		SSL_set_fd(ssl, (int)c);
		if (1 == SSL_accept(ssl) && 0 < SSL_read(ssl, request, sizeof(request))) {
			SSL_write(ssl, answer, sizeof(answer) - 1);
			SSL_shutdown(ssl);
		}
		SSL_free(ssl);
		ERR_clear_error();
		closesocket(c);
	}
	return 0;
}

int main(int argc, char **argv)
{
	WSADATA wsa;
	struct sockaddr_in a;
	HANDLE threads[3];

	if (argc < 5) {
		fprintf(stderr, "usage: tls_bare_server PORT cert CA CERT KEY | PORT psk IDENTITY HEXKEY\n");
		return 2;
	}
	OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, NULL);
	ctx = SSL_CTX_new(TLS_server_method());
	SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
	SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
	SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
	SSL_CTX_set_num_tickets(ctx, 0);
	SSL_CTX_set_session_id_context(ctx, (const unsigned char *)"bare", 4);
	if (0 == strcmp(argv[2], "psk")) {
		identity = argv[3];
		for (psk_length = 0; argv[4][2 * psk_length] && psk_length < sizeof(psk); psk_length++)
			sscanf(argv[4] + 2 * psk_length, "%2hhx", &psk[psk_length]);
		SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256");
		SSL_CTX_set_psk_find_session_callback(ctx, find_psk);
	} else if (argc >= 6) {
		SSL_CTX_load_verify_locations(ctx, argv[3], NULL);
		SSL_CTX_use_certificate_chain_file(ctx, argv[4]);
		SSL_CTX_use_PrivateKey_file(ctx, argv[5], SSL_FILETYPE_PEM);
		SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, NULL);
		SSL_CTX_set_num_tickets(ctx, 1);
		SSL_CTX_set_timeout(ctx, 300);
		SSL_CTX_set_session_ticket_cb(ctx, ticket_made, ticket_found, NULL);
	}
	WSAStartup(MAKEWORD(2, 2), &wsa);
	listener = socket(AF_INET, SOCK_STREAM, 0);
	memset(&a, 0, sizeof(a));
	a.sin_family = AF_INET;
	a.sin_port = htons((unsigned short)atoi(argv[1]));
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (0 != bind(listener, (struct sockaddr *)&a, sizeof(a)) || 0 != listen(listener, SOMAXCONN)) {
		fprintf(stderr, "cannot listen\n");
		return 1;
	}
	for (int i = 0; i < 3; i++)
		threads[i] = CreateThread(NULL, 0, serve, NULL, 0, NULL);
	WaitForMultipleObjects(3, threads, TRUE, INFINITE);
	return 0;
}
