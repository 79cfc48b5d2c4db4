/* The TLS settings checked together at start, the two contexts made from them, and the
 * admission of passive connections and the connect of active ones by their modes. */
#include "norvane_agent/base/tls_config.h"
#include "norvane_agent/base/settings.h"
#include "nvncommon/clock.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"
#include "nvntls/tls.h"

#include <string.h>

namespace {

int outgoing = NVN_TLS_UNENCRYPTED;
int incoming = NVN_TLS_UNENCRYPTED;
nvn_tls_context *client_context = NULL;
nvn_tls_context *server_context = NULL;

const int TLS_MODES = NVN_TLS_CERT | NVN_TLS_PSK;

/* The settings each mode needs (required) or takes (optional). */
struct tls_setting {
	const char *name;
	char **value;
	int mode;
	bool required;
};

const tls_setting SETTINGS[] = {
	{"TLSCAFile",      &config_tls_ca_file,      NVN_TLS_CERT, true},
	{"TLSCRLFile",     &config_tls_crl_file,     NVN_TLS_CERT, false},
	{"TLSCertFile",    &config_tls_cert_file,    NVN_TLS_CERT, true},
	{"TLSKeyFile",     &config_tls_key_file,     NVN_TLS_CERT, true},
	{"TLSPeerIssuer",  &config_tls_peer_issuer,  NVN_TLS_CERT, false},
	{"TLSPeerSubject", &config_tls_peer_subject, NVN_TLS_CERT, false},
	{"TLSPSKIdentity", &config_tls_psk_identity, NVN_TLS_PSK,  true},
	{"TLSPSKFile",     &config_tls_psk_file,     NVN_TLS_PSK,  true},
};

bool is_set(const char *value)
{
	return NULL != value && '\0' != *value;
}

const char *set_or_null(const char *value)
{
	return is_set(value) ? value : NULL;
}

int parse_mode_setting(const char *name, const char *value, bool many, int *modes, char *error, size_t size)
{
	char reason[256];

	if (!is_set(value)) {
		*modes = NVN_TLS_UNENCRYPTED;
		return SUCCEED;
	}

	if (SUCCEED == nvn_tls_parse_modes(value, many, modes, reason, sizeof(reason)))
		return SUCCEED;

	bounded_printf(error, size, "%s=%s: %s", name, value, reason);

	return FAIL;
}

int check_presence(int used, char *error, size_t size)
{
	for (const tls_setting &t : SETTINGS) {
		const char *mode = nvn_tls_mode_name(t.mode);

		if (0 != (used & t.mode) && t.required && !is_set(*t.value)) {
			bounded_printf(error, size, "%s is not set: TLS mode %s needs it", t.name, mode);
			return FAIL;
		}

		if (0 == (used & t.mode) && is_set(*t.value)) {
			bounded_printf(error, size, "%s is set but neither TLSOutgoing nor TLSIncoming uses mode %s", t.name,
					mode);
			return FAIL;
		}
	}

	return SUCCEED;
}

int make_context(int side, int modes, const nvn_tls_settings *base, nvn_tls_context **context, char *error,
		size_t size)
{
	nvn_tls_settings st = *base;

	st.modes = modes & TLS_MODES;

	if (0 == st.modes)
		return SUCCEED;

	return NULL != (*context = nvn_tls_context_create(side, &st, error, size)) ? SUCCEED : FAIL;
}

int load(char *error, size_t size)
{
	unsigned char psk[NVN_TLS_PSK_MAX_BYTES];
	size_t psk_length = 0;
	char reason[256];
	int ret = FAIL;

	if (SUCCEED != parse_mode_setting("TLSOutgoing", config_tls_outgoing, false, &outgoing, error, size) ||
			SUCCEED != parse_mode_setting("TLSIncoming", config_tls_incoming, true, &incoming, error, size))
		return FAIL;

	int used = (outgoing | incoming) & TLS_MODES;

	if (SUCCEED != check_presence(used, error, size))
		return FAIL;

	if (0 != (used & NVN_TLS_PSK)) {
		if (SUCCEED != nvn_tls_check_psk_identity(config_tls_psk_identity, reason, sizeof(reason))) {
			bounded_printf(error, size, "TLSPSKIdentity: %s", reason);
			return FAIL;
		}

		if (SUCCEED != nvn_tls_read_psk_file(config_tls_psk_file, psk, &psk_length, reason, sizeof(reason))) {
			bounded_printf(error, size, "TLSPSKFile \"%s\": %s", config_tls_psk_file, reason);
			return FAIL;
		}
	}

	nvn_tls_settings st = {0, set_or_null(config_tls_ca_file), set_or_null(config_tls_crl_file),
			set_or_null(config_tls_cert_file), set_or_null(config_tls_key_file),
			set_or_null(config_tls_peer_issuer), set_or_null(config_tls_peer_subject),
			set_or_null(config_tls_psk_identity), psk, psk_length};

	if (SUCCEED == make_context(NVN_TLS_CLIENT, outgoing, &st, &client_context, error, size) &&
			SUCCEED == make_context(NVN_TLS_SERVER, incoming, &st, &server_context, error, size))
		ret = SUCCEED;

	nvn_tls_wipe(psk, sizeof(psk));

	return ret;
}

} // namespace

int tls_config_load(char *error, size_t size)
{
	tls_config_free();

	if (SUCCEED == load(error, size))
		return SUCCEED;

	tls_config_free();

	return FAIL;
}

void tls_config_free(void)
{
	nvn_tls_context_free(client_context);
	nvn_tls_context_free(server_context);
	client_context = NULL;
	server_context = NULL;
	outgoing = NVN_TLS_UNENCRYPTED;
	incoming = NVN_TLS_UNENCRYPTED;
}

int tls_outgoing_mode(void)
{
	return outgoing;
}

int tls_incoming_modes(void)
{
	return incoming;
}

namespace {

const char *kind_name(int kind)
{
	return NVN_TLS_UNENCRYPTED == kind ? "unencrypted" : "TLS";
}

} // namespace

int tls_admit_passive(nvn_socket *s, int timeout)
{
	const char *first;
	long length = nvn_socket_first_bytes(s, &first);
	int kind = nvn_tls_connection_kind(first, length);

	if (0 == (kind & incoming)) {
		nvn_log(LOGLEVEL_DEBUG, "Listener error: Connection from [%s] rejected: %s connections are not accepted"
				" (TLSIncoming).", nvn_socket_peer_ip(s), kind_name(kind));
		return FAIL;
	}

	if (NVN_TLS_UNENCRYPTED == kind)
		return SUCCEED;

	/* The handshake is part of the request: its deadline counts from the arrival. */
	if (SUCCEED != nvn_tls_accept(s, server_context, nvn_socket_request_deadline(s, timeout))) {
		char modes[64];

		nvn_tls_mode_list(incoming & TLS_MODES, modes, sizeof(modes));
		nvn_log(LOGLEVEL_WARNING, "TLS handshake with [%s] failed (accepting %s): %s", nvn_socket_peer_ip(s), modes,
				nvn_tls_error());
		return FAIL;
	}

	if (nvn_log_enabled(LOGLEVEL_DEBUG)) {
		char peer[1280];

		nvn_tls_describe(s, peer, sizeof(peer));
		nvn_log(LOGLEVEL_DEBUG, "TLS connection from [%s]: %s", nvn_socket_peer_ip(s), peer);
	}

	return SUCCEED;
}

int tls_open_active(nvn_socket *s, const char *host, unsigned short port, int timeout)
{
	if (SUCCEED != nvn_tcp_open_exchange(s, config_source_ip, host, port, timeout))
		return FAIL;

	if (NVN_TLS_UNENCRYPTED == outgoing)
		return SUCCEED;

	/* The handshake is part of the exchange and shares its deadline. */
	int64_t deadline = 0 != s->exchange_deadline ? s->exchange_deadline :
			0 < timeout ? nvn_steady_ms() + (int64_t)timeout * 1000 : 0;

	if (SUCCEED == nvn_tls_connect(s, client_context, deadline))
		return SUCCEED;

	char reason[768];

	bounded_printf(reason, sizeof(reason), "TLS handshake (%s) with [[%s]:%hu] failed: %s",
			nvn_tls_mode_name(outgoing), host, port, nvn_tls_error());
	nvn_comms_set_error(reason);
	nvn_socket_close(s);

	return FAIL;
}
