/* What the two halves of the OpenSSL back end share: the context record, the session
 * record that the context's callbacks reach through the engine, and the library's reasons
 * as text. */
#ifndef NVN_TLS_OPENSSL_H
#define NVN_TLS_OPENSSL_H

#include "nvntls/tls.h"
#include "nvncomms/socket.h"

#include <openssl/ssl.h>

struct nvn_tls_context {
	SSL_CTX *ctx;
	int side;
	int modes;
	char *peer_issuer;
	char *peer_subject;
	char *psk_identity;
	unsigned char psk[NVN_TLS_PSK_MAX_BYTES];
	size_t psk_length;
};

namespace nvn_openssl {

struct tls_session {
	SSL *ssl;
	BIO *in;   /* bytes from the peer, for the engine */
	BIO *out;  /* bytes of the engine, for the peer */
	nvn_socket_handle socket;
	nvn_tls_context *context;
	int mode;  /* NVN_TLS_CERT or NVN_TLS_PSK once known */
	bool from_ticket;  /* the session is resumed from a ticket of ours */
	bool cut;          /* the connection closed without the peer's close alert */
	char error[512];
};

/* openssl_context.cpp */
/* The library's reasons queued on this thread, on one line; the queue is emptied. */
void library_reason(char *text, size_t size);
/* Whether the session rests on the pre-shared key: the TLS 1.3 external key resumes its
 * session (a ticket's resumption does not), a TLS 1.2 suite of PSK authentication names
 * it. */
bool keyed_session(SSL *ssl, bool from_ticket);

} // namespace nvn_openssl

#endif
