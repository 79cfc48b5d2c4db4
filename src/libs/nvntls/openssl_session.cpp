/* The OpenSSL back end's sessions: a TLS session over a transport connection through
 * memory buffers, so that the transport keeps its own sockets, deadlines and the first
 * bytes an accept read; the handshake, the reads, writes and close of the layer, and the
 * peer's description. */
#include "nvntls/openssl.h"
#include "nvncommon/clock.h"
#include "nvncommon/str.h"

#include <string.h>

#include <openssl/err.h>
#include <openssl/x509.h>

using namespace nvn_openssl;

namespace {

NVN_THREAD_LOCAL(char) tls_error[512];

/* A record of TLS is at most 16 KiB plus its overhead. */
const size_t CHUNK = 17 * 1024;
/* The close alert is sent if the peer takes it at once; it is no reason to wait. */
const int CLOSE_NOTIFY_MS = 200;

/* ---- moving bytes between the socket and the engine ---- */

/* The milliseconds left before the deadline (0: none), or -1 once it has passed. */
int ms_left(int64_t deadline)
{
	if (0 == deadline)
		return 0;

	int left = nvn_ms_left(deadline);

	return 0 == left ? -1 : left;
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
	int64_t deadline = 0 < timeout_ms ? nvn_steady_ms() + timeout_ms : 0;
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
	int64_t deadline = 0 < timeout_ms ? nvn_steady_ms() + timeout_ms : 0;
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
		flush_out(t, nvn_steady_ms() + CLOSE_NOTIFY_MS);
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

/* One step of the handshake: DONE once it is complete and its last flight is sent. */
step handshake_step(tls_session *t, int64_t deadline)
{
	int rc = SSL_do_handshake(t->ssl);

	if (1 != rc)
		return after_call(t, rc, deadline);

	return SUCCEED == flush_out(t, deadline) ? STEP_DONE : STEP_FAILED;
}

/* A session of the context on the record's connection, its engine reading and writing
 * memory buffers, with the first bytes the accept read already in; NULL with the reason
 * in tls_error. */
tls_session *session_new(nvn_socket *s, nvn_tls_context *c, const char *first, long first_length)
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
		return NULL;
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

	return t;
}

int handshake(nvn_socket *s, nvn_tls_context *c, int64_t deadline, const char *first, long first_length)
{
	tls_session *t = session_new(s, c, first, first_length);
	step next;

	if (NULL == t)
		return FAIL;

	while (STEP_AGAIN == (next = handshake_step(t, deadline)))
		;

	switch (next) {
	case STEP_DONE:
		break;
	case STEP_CLOSED:
		/* The peer closed the connection or ended the session before the handshake was
		 * done; t->error says which. */
	case STEP_FAILED:
	default:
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

const char *nvn_tls_error(void)
{
	return tls_error;
}

int nvn_tls_accept(nvn_socket *s, nvn_tls_context *c, int64_t deadline_ms)
{
	/* The bytes the accept read belong to the handshake now, not to a message. */
	const char *first;
	long length = nvn_socket_take_first_bytes(s, &first);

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
