/* The OpenSSL back end's contexts: the certificate files and their verification, the
 * pre-shared key's callbacks, the server's tickets, and the wipe of secrets. */
#include "nvntls/openssl.h"
#include "nvncommon/str.h"

#include <string.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

using namespace nvn_openssl;

namespace {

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
/* A server's tickets: servers connect anew for every request, and resuming skips the
 * signatures and the chain's verification of a full handshake. The ticket key is the
 * library's own, random for each context and never leaves the process; a ticket is good
 * for this long. */
const long TICKET_SECONDS = 300;
/* What a ticket says of the session it resumes: only sessions of certificates are. */
const char TICKET_MODE_CERT[] = "cert";
const char TICKET_MODE_PSK[] = "psk";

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

namespace nvn_openssl {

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

bool keyed_session(SSL *ssl, bool from_ticket)
{
	const SSL_CIPHER *cipher = SSL_SESSION_get0_cipher(SSL_get_session(ssl));

	if (TLS1_3_VERSION <= SSL_version(ssl))
		return 1 == SSL_session_reused(ssl) && !from_ticket;

	return NULL != cipher && NID_auth_psk == SSL_CIPHER_get_auth_nid(cipher);
}

} // namespace nvn_openssl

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
	nvn_tls_wipe(c->psk, sizeof(c->psk));
	NVN_FREE(c->psk_identity);
	NVN_FREE(c->peer_issuer);
	NVN_FREE(c->peer_subject);
	NVN_FREE(c);
}

void nvn_tls_wipe(void *secret, size_t size)
{
	OPENSSL_cleanse(secret, size);
}
