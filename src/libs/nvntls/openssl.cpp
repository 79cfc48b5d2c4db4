/* The OpenSSL back end: contexts for certificates and pre-shared keys, and a TLS session
 * over a transport connection through memory buffers, so that the transport keeps its own
 * sockets, deadlines and the first bytes an accept read. */
#include "nvntls/tls.h"
#include "nvncomms/socket.h"
#include "nvncommon/str.h"

#include <chrono>
#include <string.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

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

namespace {

NVN_THREAD_LOCAL(char) tls_error[512];

/* TLS 1.2 suites with a pre-shared key, forward-secret ones first; TLS 1.3 uses its own.
 * None that a certificate authenticates as well (RSA-PSK): a session of the key rests on
 * the key alone. */
const char PSK_CIPHERS[] = "ECDHEPSK:DHEPSK:PSK:!kRSAPSK:!NULL:!SHA1";
/* A server of both kinds puts the key's suites first and picks by its own order: a client
 * offers them only when it has a key, and then gets one of them rather than a suite of
 * the server's certificate, which would ask it for a certificate it does not have. */
const char CERT_PSK_CIPHERS[] = "DEFAULT:!kRSAPSK:!NULL:!SHA1:+aRSA:+aECDSA:+aDSS";
/* The TLS 1.3 external key is bound to this suite's hash: with keys, the suites of that
 * hash come first on the server, or a client's key would be dropped for a suite of
 * another hash. */
const char PSK_SUITES13[] = "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384";
const unsigned char PSK_SUITE_ID[2] = {0x13, 0x01};
const unsigned char SESSION_CONTEXT[] = "norvane_agentd";
/* A record of TLS is at most 16 KiB plus its overhead. */
const size_t CHUNK = 17 * 1024;
/* The close alert is sent if the peer takes it at once; it is no reason to wait. */
const int CLOSE_NOTIFY_MS = 200;
/* A server's tickets: servers connect anew for every request, and resuming skips the
 * signatures and the chain's verification of a full handshake. The ticket key is the
 * library's own, random for each context and never leaves the process; a ticket is good
 * for this long. */
const long TICKET_SECONDS = 300;
/* What a ticket says of the session it resumes: only sessions of certificates are. */
const char TICKET_MODE_CERT[] = "cert";
const char TICKET_MODE_PSK[] = "psk";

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

/* The library's reasons queued on this thread, on one line; the queue is emptied. */
void library_reason(char *text, size_t size)
{
	unsigned long code;
	size_t used = 0;

	text[0] = '\0';

	while (0 != (code = ERR_get_error())) {
		char one[256];

		ERR_error_string_n(code, one, sizeof(one));
		used += bounded_printf(text + used, size - used, "%s%s", 0 == used ? "" : "; ", one);
	}

	if (0 == used)
		bounded_printf(text, size, "no reason given by the library");
}

/* ---- contexts ---- */

int fail_setting(char *error, size_t size, const char *setting, const char *file, const char *what)
{
	char reason[384];

	library_reason(reason, sizeof(reason));
	bounded_printf(error, size, "%s \"%s\": %s: %s", setting, file, what, reason);

	return FAIL;
}

int load_certificates(nvn_tls_context *c, const nvn_tls_settings *st, char *error, size_t size)
{
	X509_STORE *store = SSL_CTX_get_cert_store(c->ctx);

	if (1 != SSL_CTX_load_verify_locations(c->ctx, st->ca_file, NULL))
		return fail_setting(error, size, "TLSCAFile", st->ca_file, "cannot load the certificates");

	if (NULL != st->crl_file) {
		X509_LOOKUP *lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());

		if (NULL == lookup || 0 >= X509_load_crl_file(lookup, st->crl_file, X509_FILETYPE_PEM))
			return fail_setting(error, size, "TLSCRLFile", st->crl_file, "cannot load the revocation list");

		X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
	}

	if (1 != SSL_CTX_use_certificate_chain_file(c->ctx, st->cert_file))
		return fail_setting(error, size, "TLSCertFile", st->cert_file, "cannot load the certificate");

	BIO *file = BIO_new_file(st->key_file, "r");
	EVP_PKEY *key = NULL != file ? PEM_read_bio_PrivateKey(file, NULL, NULL, NULL) : NULL;

	BIO_free(file);

	if (NULL == key)
		return fail_setting(error, size, "TLSKeyFile", st->key_file, "cannot load the private key");

	/* Told apart from a file that cannot be read: the two files do not belong together. */
	if (1 != X509_check_private_key(SSL_CTX_get0_certificate(c->ctx), key)) {
		EVP_PKEY_free(key);
		ERR_clear_error();
		bounded_printf(error, size, "TLSKeyFile \"%s\": the key does not match the certificate of TLSCertFile "
				"\"%s\"", st->key_file, st->cert_file);
		return FAIL;
	}

	int used = SSL_CTX_use_PrivateKey(c->ctx, key);

	EVP_PKEY_free(key);

	if (1 != used)
		return fail_setting(error, size, "TLSKeyFile", st->key_file, "cannot use the private key");

	/* The peer must show a certificate of the CA: a server asks the agent for one. A
	 * server that also takes keys cannot refuse a client without one during the handshake
	 * (a key's client has none); the session is checked for one when it is set up. */
	SSL_CTX_set_verify(c->ctx, SSL_VERIFY_PEER | (0 == (st->modes & NVN_TLS_PSK) ?
			SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0), NULL);

	return SUCCEED;
}

nvn_tls_context *context_of(SSL *ssl)
{
	return (nvn_tls_context *)SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl));
}

/* A TLS 1.3 session that carries the external key. */
SSL_SESSION *psk_session(SSL *ssl, const nvn_tls_context *c)
{
	const SSL_CIPHER *cipher = SSL_CIPHER_find(ssl, PSK_SUITE_ID);
	SSL_SESSION *session = SSL_SESSION_new();

	if (NULL == cipher || NULL == session || 1 != SSL_SESSION_set1_master_key(session, c->psk, c->psk_length) ||
			1 != SSL_SESSION_set_cipher(session, cipher) ||
			1 != SSL_SESSION_set_protocol_version(session, TLS1_3_VERSION) ||
			1 != SSL_SESSION_set1_id_context(session, SESSION_CONTEXT, sizeof(SESSION_CONTEXT) - 1)) {
		SSL_SESSION_free(session);
		return NULL;
	}

	return session;
}

bool identity_is_ours(const nvn_tls_context *c, const unsigned char *identity, size_t length)
{
	return strlen(c->psk_identity) == length && 0 == memcmp(c->psk_identity, identity, length);
}

int server_find_psk(SSL *ssl, const unsigned char *identity, size_t length, SSL_SESSION **session)
{
	nvn_tls_context *c = context_of(ssl);

	*session = NULL;

	/* An unknown identity is no key: the handshake goes on without one and fails if the
	 * client offered nothing else. */
	if (!identity_is_ours(c, identity, length))
		return 1;

	if (NULL == (*session = psk_session(ssl, c)))
		return 0;

	/* A ticket of a keyed session would never be taken back. */
	SSL_set_num_tickets(ssl, 0);

	return 1;
}

unsigned int server_psk12(SSL *ssl, const char *identity, unsigned char *psk, unsigned int max)
{
	nvn_tls_context *c = context_of(ssl);

	if (NULL == identity || !identity_is_ours(c, (const unsigned char *)identity, strlen(identity)) ||
			max < c->psk_length)
		return 0;

	memcpy(psk, c->psk, c->psk_length);
	return (unsigned int)c->psk_length;
}

int client_use_psk(SSL *ssl, const EVP_MD *md, const unsigned char **identity, size_t *length,
		SSL_SESSION **session)
{
	nvn_tls_context *c = context_of(ssl);

	*session = NULL;

	/* After a retry request the server may have chosen a suite of another hash. */
	if (NULL != md && md != EVP_sha256())
		return 1;

	if (NULL == (*session = psk_session(ssl, c)))
		return 0;

	*identity = (const unsigned char *)c->psk_identity;
	*length = strlen(c->psk_identity);

	return 1;
}

unsigned int client_psk12(SSL *ssl, const char *hint, char *identity, unsigned int max_identity, unsigned char *psk,
		unsigned int max_psk)
{
	nvn_tls_context *c = context_of(ssl);
	size_t length = strlen(c->psk_identity);

	if (max_identity <= length || max_psk < c->psk_length)
		return 0;

	memcpy(identity, c->psk_identity, length + 1);
	memcpy(psk, c->psk, c->psk_length);

	return (unsigned int)c->psk_length;
}

int set_psk(nvn_tls_context *c, const nvn_tls_settings *st, char *error, size_t size)
{
	c->psk_identity = NVN_STRDUP(NULL, st->psk_identity);
	memcpy(c->psk, st->psk, st->psk_length);
	c->psk_length = st->psk_length;

	if (NVN_TLS_SERVER == c->side) {
		SSL_CTX_set_psk_find_session_callback(c->ctx, server_find_psk);
		SSL_CTX_set_psk_server_callback(c->ctx, server_psk12);
	} else {
		SSL_CTX_set_psk_use_session_callback(c->ctx, client_use_psk);
		SSL_CTX_set_psk_client_callback(c->ctx, client_psk12);
	}

	return SUCCEED;
}

/* Whether the session rests on the pre-shared key: the TLS 1.3 external key resumes its
 * session (a ticket's resumption does not), a TLS 1.2 suite of PSK authentication names
 * it. */
bool keyed_session(SSL *ssl, bool from_ticket)
{
	const SSL_CIPHER *cipher = SSL_SESSION_get0_cipher(SSL_get_session(ssl));

	if (TLS1_3_VERSION <= SSL_version(ssl))
		return 1 == SSL_session_reused(ssl) && !from_ticket;

	return NULL != cipher && NID_auth_psk == SSL_CIPHER_get_auth_nid(cipher);
}

bool session_from_ticket(SSL *ssl)
{
	return ((const tls_session *)SSL_get_app_data(ssl))->from_ticket;
}

void set_from_ticket(SSL *ssl)
{
	((tls_session *)SSL_get_app_data(ssl))->from_ticket = true;
}

/* A ticket carries the mode of its session. */
int ticket_made(SSL *ssl, void *arg)
{
	const char *mode = keyed_session(ssl, session_from_ticket(ssl)) ? TICKET_MODE_PSK : TICKET_MODE_CERT;

	return SSL_SESSION_set1_ticket_appdata(SSL_get0_session(ssl), mode, strlen(mode));
}

/* A ticket is taken only for a session of certificates while the listener takes them,
 * and only while the peer's certificate still verifies (it may have expired or been
 * revoked since); otherwise the handshake is a full one, with all of its checks. */
SSL_TICKET_RETURN ticket_found(SSL *ssl, SSL_SESSION *session, const unsigned char *key_name, size_t key_name_length,
		SSL_TICKET_STATUS status, void *arg)
{
	const nvn_tls_context *c = (const nvn_tls_context *)arg;
	void *mode = NULL;
	size_t mode_length = 0;

	if (SSL_TICKET_SUCCESS != status && SSL_TICKET_SUCCESS_RENEW != status)
		return SSL_TICKET_RETURN_IGNORE_RENEW;

	if (0 == (c->modes & NVN_TLS_CERT) || 1 != SSL_SESSION_get0_ticket_appdata(session, &mode, &mode_length) ||
			sizeof(TICKET_MODE_CERT) - 1 != mode_length ||
			0 != memcmp(mode, TICKET_MODE_CERT, mode_length))
		return SSL_TICKET_RETURN_IGNORE_RENEW;

	X509 *peer = SSL_SESSION_get0_peer(session);
	X509_STORE_CTX *verify = X509_STORE_CTX_new();
	bool valid = NULL != peer && NULL != verify &&
			1 == X509_STORE_CTX_init(verify, SSL_CTX_get_cert_store(c->ctx), peer, NULL) &&
			1 == X509_verify_cert(verify);

	X509_STORE_CTX_free(verify);
	ERR_clear_error();

	if (!valid)
		return SSL_TICKET_RETURN_IGNORE_RENEW;

	set_from_ticket(ssl);

	return SSL_TICKET_SUCCESS_RENEW == status ? SSL_TICKET_RETURN_USE_RENEW : SSL_TICKET_RETURN_USE;
}

} // namespace

int64_t nvn_tls_now_ms(void)
{
	using namespace std::chrono;

	return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

nvn_tls_context *nvn_tls_context_create(int side, const nvn_tls_settings *st, char *error, size_t size)
{
	nvn_tls_context *c = (nvn_tls_context *)NVN_MALLOC(NULL, sizeof(nvn_tls_context));

	memset(c, 0, sizeof(*c));
	c->side = side;
	c->modes = st->modes;

	/* No configuration file: on Windows its built-in path is a folder that any user may
	 * be able to create, and a file there could load code into the agent. No cleanup at
	 * exit either: an exit may come while listeners are inside a handshake. */
	OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, NULL);
	ERR_clear_error();

	if (NULL == (c->ctx = SSL_CTX_new(NVN_TLS_SERVER == side ? TLS_server_method() : TLS_client_method()))) {
		char reason[384];

		library_reason(reason, sizeof(reason));
		bounded_printf(error, size, "cannot create a TLS context: %s", reason);
		goto fail;
	}

	SSL_CTX_set_app_data(c->ctx, c);
	SSL_CTX_set_min_proto_version(c->ctx, TLS1_2_VERSION);
	/* No cache of sessions: a server resumes from its tickets alone, which the client
	 * keeps, and a client makes one exchange per connection, never resumed. */
	SSL_CTX_set_session_cache_mode(c->ctx, SSL_SESS_CACHE_OFF);
	SSL_CTX_set_options(c->ctx, SSL_OP_NO_RENEGOTIATION);

	if (NVN_TLS_SERVER == side && 0 != (st->modes & NVN_TLS_CERT)) {
		SSL_CTX_set_num_tickets(c->ctx, 1);
		SSL_CTX_set_timeout(c->ctx, TICKET_SECONDS);
		SSL_CTX_set_session_ticket_cb(c->ctx, ticket_made, ticket_found, c);
	} else {
		SSL_CTX_set_options(c->ctx, SSL_OP_NO_TICKET);
		SSL_CTX_set_num_tickets(c->ctx, 0);
	}
	/* A server that verifies clients needs one for the sessions of external keys. */
	SSL_CTX_set_session_id_context(c->ctx, SESSION_CONTEXT, sizeof(SESSION_CONTEXT) - 1);

	{
		bool cert = 0 != (st->modes & NVN_TLS_CERT), psk = 0 != (st->modes & NVN_TLS_PSK);
		const char *ciphers = cert && psk ? CERT_PSK_CIPHERS : psk ? PSK_CIPHERS : "DEFAULT";

		if (1 != SSL_CTX_set_cipher_list(c->ctx, ciphers)) {
			char reason[384];

			library_reason(reason, sizeof(reason));
			bounded_printf(error, size, "cannot set the TLS 1.2 suites: %s", reason);
			goto fail;
		}

		if (cert && SUCCEED != load_certificates(c, st, error, size))
			goto fail;

		if (psk && SUCCEED != set_psk(c, st, error, size))
			goto fail;

		if (psk && NVN_TLS_SERVER == side && (1 != SSL_CTX_set_ciphersuites(c->ctx, PSK_SUITES13) ||
				0 == (SSL_CTX_set_options(c->ctx, SSL_OP_CIPHER_SERVER_PREFERENCE) &
				SSL_OP_CIPHER_SERVER_PREFERENCE))) {
			char reason[384];

			library_reason(reason, sizeof(reason));
			bounded_printf(error, size, "cannot set the TLS 1.3 suites: %s", reason);
			goto fail;
		}

		if (cert && NULL != st->peer_issuer)
			c->peer_issuer = NVN_STRDUP(NULL, st->peer_issuer);

		if (cert && NULL != st->peer_subject)
			c->peer_subject = NVN_STRDUP(NULL, st->peer_subject);
	}

	return c;
fail:
	nvn_tls_context_free(c);

	return NULL;
}

void nvn_tls_context_free(nvn_tls_context *c)
{
	if (NULL == c)
		return;

	SSL_CTX_free(c->ctx);
	OPENSSL_cleanse(c->psk, sizeof(c->psk));
	NVN_FREE(c->psk_identity);
	NVN_FREE(c->peer_issuer);
	NVN_FREE(c->peer_subject);
	NVN_FREE(c);
}

const char *nvn_tls_error(void)
{
	return tls_error;
}

namespace {

/* ---- moving bytes between the socket and the engine ---- */

/* The milliseconds left before the deadline (0: none), or -1 once it has passed. */
int ms_left(int64_t deadline)
{
	if (0 == deadline)
		return 0;

	int64_t left = deadline - nvn_tls_now_ms();

	if (0 >= left)
		return -1;

	return left < INT32_MAX ? (int)left : INT32_MAX;
}

int flush_out(tls_session *t, int64_t deadline)
{
	char chunk[CHUNK];
	int n;

	while (0 < (n = BIO_read(t->out, chunk, sizeof(chunk)))) {
		for (int sent = 0; sent < n;) {
			int ms = ms_left(deadline);
			long k;

			if (0 > ms) {
				nvn_sock_set_timed_out();
				bounded_printf(t->error, sizeof(t->error), "%s", nvn_sock_last_error_text());
				return FAIL;
			}

			if (0 >= (k = nvn_sock_send_within(t->socket, chunk + sent, (size_t)(n - sent), ms))) {
				bounded_printf(t->error, sizeof(t->error), "%s", 0 == k ? "nothing was written" :
						nvn_sock_last_error_text());
				return FAIL;
			}

			sent += (int)k;
		}
	}

	return SUCCEED;
}

/* One read from the socket into the engine: SUCCEED, or FAIL with the reason; the peer's
 * close is *closed. */
int fill_in(tls_session *t, int64_t deadline, bool *closed)
{
	char chunk[CHUNK];
	int ms = ms_left(deadline);
	long n;

	*closed = false;

	if (0 > ms) {
		nvn_sock_set_timed_out();
		bounded_printf(t->error, sizeof(t->error), "%s", nvn_sock_last_error_text());
		return FAIL;
	}

	if (0 > (n = nvn_sock_recv_within(t->socket, chunk, sizeof(chunk), ms))) {
		bounded_printf(t->error, sizeof(t->error), "%s", nvn_sock_last_error_text());
		return FAIL;
	}

	if (0 == n) {
		*closed = true;
		return SUCCEED;
	}

	BIO_write(t->in, chunk, (int)n);

	return SUCCEED;
}

enum step { STEP_DONE, STEP_AGAIN, STEP_CLOSED, STEP_FAILED };

/* What to do after an engine call that returned rc. */
step after_call(tls_session *t, int rc, int64_t deadline)
{
	int code = SSL_get_error(t->ssl, rc);
	bool closed;

	/* Whatever the engine wrote (a handshake message, an alert) goes out first. */
	if (SUCCEED != flush_out(t, deadline))
		return STEP_FAILED;

	switch (code) {
	case SSL_ERROR_NONE:
		return STEP_DONE;
	case SSL_ERROR_WANT_READ:
		if (SUCCEED != fill_in(t, deadline, &closed))
			return STEP_FAILED;

		if (closed) {
			t->cut = true;
			bounded_printf(t->error, sizeof(t->error), "the peer closed the connection");
			return STEP_CLOSED;
		}

		return STEP_AGAIN;
	case SSL_ERROR_WANT_WRITE:
		return STEP_AGAIN;
	case SSL_ERROR_ZERO_RETURN:
		bounded_printf(t->error, sizeof(t->error), "the peer ended the TLS session");
		return STEP_CLOSED;
	default:
		library_reason(t->error, sizeof(t->error));

		if (X509_V_OK != SSL_get_verify_result(t->ssl)) {
			size_t used = strlen(t->error);

			bounded_printf(t->error + used, sizeof(t->error) - used, " (certificate: %s)",
					X509_verify_cert_error_string(SSL_get_verify_result(t->ssl)));
		}

		return STEP_FAILED;
	}
}

/* ---- the layer the transport reads and writes through ---- */

long layer_recv(void *state, void *buffer, size_t size, int timeout_ms)
{
	tls_session *t = (tls_session *)state;
	int64_t deadline = 0 < timeout_ms ? nvn_tls_now_ms() + timeout_ms : 0;
	size_t n = 0;

	for (;;) {
		int rc = SSL_read_ex(t->ssl, buffer, size, &n);

		if (1 == rc)
			return (long)n;

		switch (after_call(t, rc, deadline)) {
		case STEP_DONE:
			return (long)n;
		case STEP_AGAIN:
			continue;
		case STEP_CLOSED:
			/* The end of the stream, as a socket's close is; the transport asks whether
			 * it was the peer's own. */
			if (t->cut)
				bounded_printf(t->error, sizeof(t->error), "the connection was closed without the TLS close alert");

			return 0;
		default:
			return -1;
		}
	}
}

long layer_send(void *state, const void *data, size_t length, int timeout_ms)
{
	tls_session *t = (tls_session *)state;
	int64_t deadline = 0 < timeout_ms ? nvn_tls_now_ms() + timeout_ms : 0;
	size_t n = 0;

	for (;;) {
		int rc = SSL_write_ex(t->ssl, data, length, &n);

		if (1 == rc) {
			/* Written to the engine is not yet sent: the record goes out now. */
			return SUCCEED == flush_out(t, deadline) ? (long)n : -1;
		}

		step next = after_call(t, rc, deadline);

		if (STEP_AGAIN == next)
			continue;

		if (STEP_CLOSED == next)
			bounded_printf(t->error, sizeof(t->error), "the peer closed the connection");

		return -1;
	}
}

bool layer_pending(void *state)
{
	tls_session *t = (tls_session *)state;

	return 0 < SSL_pending(t->ssl) || 0 < BIO_ctrl_pending(t->in);
}

const char *layer_error(void *state)
{
	return ((tls_session *)state)->error;
}

bool layer_cut(void *state)
{
	return ((tls_session *)state)->cut;
}

void session_free(tls_session *t)
{
	SSL_free(t->ssl); /* and its two buffers */
	NVN_FREE(t);
	ERR_clear_error();
}

void layer_close(void *state)
{
	tls_session *t = (tls_session *)state;

	/* The close alert tells the peer the stream ended here, not cut on the way. */
	if (SSL_is_init_finished(t->ssl)) {
		SSL_shutdown(t->ssl);
		flush_out(t, nvn_tls_now_ms() + CLOSE_NOTIFY_MS);
	}

	session_free(t);
}

const nvn_socket_layer TLS_LAYER = {layer_recv, layer_send, layer_pending, layer_error, layer_cut, layer_close};

/* The size of the printed issuer and subject. */
const size_t NAME_SIZE = 1024;

/* The peer certificate's issuer or subject in RFC 4514 form, with its UTF-8 as it is (the
 * form allows it, and a name escaped byte by byte would never match one written in UTF-8);
 * FAIL when it does not fit, the text then cut. */
int name_text(X509_NAME *name, char *text, size_t size)
{
	BIO *b = BIO_new(BIO_s_mem());
	char *printed;
	long n;
	int ret = FAIL;

	text[0] = '\0';

	if (NULL == b)
		return FAIL;

	if (0 <= X509_NAME_print_ex(b, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) &&
			0 <= (n = BIO_get_mem_data(b, &printed))) {
		size_t kept = (size_t)n < size ? (size_t)n : size - 1;

		memcpy(text, printed, kept);
		text[kept] = '\0';
		ret = (size_t)n < size ? SUCCEED : FAIL;
	}

	BIO_free(b);

	return ret;
}

/* A name is compared whole or not at all: a cut one could match a setting it only begins. */
int check_name(tls_session *t, const char *which, X509_NAME *name, const char *wanted)
{
	char text[NAME_SIZE];

	if (NULL == wanted)
		return SUCCEED;

	if (SUCCEED != name_text(name, text, sizeof(text))) {
		bounded_printf(t->error, sizeof(t->error), "the peer certificate's %s is longer than %d bytes", which,
				(int)sizeof(text) - 1);
		return FAIL;
	}

	if (0 != strcmp(wanted, text)) {
		bounded_printf(t->error, sizeof(t->error), "the peer certificate's %s \"%s\" is not \"%s\"", which, text,
				wanted);
		return FAIL;
	}

	return SUCCEED;
}

int check_peer_names(tls_session *t)
{
	const nvn_tls_context *c = t->context;
	X509 *peer = SSL_get1_peer_certificate(t->ssl);
	int ret;

	if (NULL == peer) {
		bounded_printf(t->error, sizeof(t->error), "the peer showed no certificate");
		return FAIL;
	}

	if (SUCCEED == (ret = check_name(t, "issuer", X509_get_issuer_name(peer), c->peer_issuer)))
		ret = check_name(t, "subject", X509_get_subject_name(peer), c->peer_subject);

	X509_free(peer);

	return ret;
}

int handshake(nvn_socket *s, nvn_tls_context *c, int64_t deadline, const char *first, long first_length)
{
	tls_session *t = (tls_session *)NVN_MALLOC(NULL, sizeof(tls_session));

	memset(t, 0, sizeof(*t));
	t->socket = s->socket;
	t->context = c;
	ERR_clear_error();

	if (NULL == (t->ssl = SSL_new(c->ctx)) || NULL == (t->in = BIO_new(BIO_s_mem())) ||
			NULL == (t->out = BIO_new(BIO_s_mem()))) {
		library_reason(tls_error, sizeof(tls_error));
		BIO_free(t->in);
		BIO_free(t->out);
		session_free(t);
		return FAIL;
	}

	/* An empty buffer asks for more instead of ending the stream. */
	BIO_set_mem_eof_return(t->in, -1);
	SSL_set_bio(t->ssl, t->in, t->out);
	SSL_set_app_data(t->ssl, t);

	if (0 < first_length)
		BIO_write(t->in, first, (int)first_length);

	if (NVN_TLS_SERVER == c->side)
		SSL_set_accept_state(t->ssl);
	else
		SSL_set_connect_state(t->ssl);

	for (;;) {
		int rc = SSL_do_handshake(t->ssl);

		if (1 == rc && SUCCEED == flush_out(t, deadline))
			break;

		if (1 != rc && STEP_AGAIN == after_call(t, rc, deadline))
			continue;

		bounded_printf(tls_error, sizeof(tls_error), "%s", t->error);
		session_free(t);
		return FAIL;
	}

	/* What the handshake came to, not what a callback was asked: a key offered may still
	 * have been refused in favour of a full handshake. */
	t->mode = keyed_session(t->ssl, t->from_ticket) ? NVN_TLS_PSK : NVN_TLS_CERT;

	if (NVN_TLS_CERT == t->mode) {
		if (0 == (c->modes & NVN_TLS_CERT)) {
			bounded_printf(tls_error, sizeof(tls_error), "the session is not keyed by the pre-shared key");
			layer_close(t);
			return FAIL;
		}

		if (SUCCEED != check_peer_names(t)) {
			bounded_printf(tls_error, sizeof(tls_error), "%s", t->error);
			layer_close(t);
			return FAIL;
		}
	}

	nvn_socket_set_layer(s, &TLS_LAYER, t);

	return SUCCEED;
}

} // namespace

int nvn_tls_accept(nvn_socket *s, nvn_tls_context *c, int64_t deadline_ms)
{
	const char *first = s->buffer;
	long length = 0 != s->first_read_kept ? s->first_read : 0;

	/* The bytes the accept read belong to the handshake now, not to a message. */
	s->first_read_kept = 0;

	return handshake(s, c, deadline_ms, first, length);
}

int nvn_tls_connect(nvn_socket *s, nvn_tls_context *c, int64_t deadline_ms)
{
	return handshake(s, c, deadline_ms, NULL, 0);
}

void nvn_tls_describe(const nvn_socket *s, char *text, size_t size)
{
	if (&TLS_LAYER != s->layer) {
		bounded_printf(text, size, "unencrypted");
		return;
	}

	const tls_session *t = (const tls_session *)s->layer_state;

	if (NVN_TLS_PSK == t->mode) {
		bounded_printf(text, size, "psk, %s, identity \"%s\"", SSL_get_version(t->ssl), t->context->psk_identity);
		return;
	}

	X509 *peer = SSL_get1_peer_certificate(t->ssl);
	char subject[NAME_SIZE] = "";

	if (NULL != peer) {
		name_text(X509_get_subject_name(peer), subject, sizeof(subject));
		X509_free(peer);
	}

	bounded_printf(text, size, "cert, %s, subject \"%s\"", SSL_get_version(t->ssl), subject);
}
