/* Encrypted connections: the modes, the PSK file reader, and the interface to the TLS
 * back end (contexts, the handshake that puts a TLS layer over a connection of the
 * transport, and the description of the peer). */
#ifndef NVN_TLS_H
#define NVN_TLS_H

#include "nvncommon/common.h"
#include "nvncomms/comms.h"

/* Connection modes, as bits of a set. */
#define NVN_TLS_UNENCRYPTED 1
#define NVN_TLS_PSK         2
#define NVN_TLS_CERT        4

#define NVN_TLS_PSK_MIN_BYTES      16
#define NVN_TLS_PSK_MAX_BYTES      256
#define NVN_TLS_PSK_IDENTITY_MAX   128

/* The first byte of a TLS record carrying a handshake. */
#define NVN_TLS_HANDSHAKE_BYTE 0x16

/* Parses a comma-separated list of mode words into a set (one word only when !many);
 * FAIL names the offending word in error. */
int nvn_tls_parse_modes(const char *text, bool many, int *modes, char *error, size_t size);
/* The name of one mode bit. */
const char *nvn_tls_mode_name(int mode);
/* The words of a set of modes, comma-separated, the strongest first ("cert,psk"). */
void nvn_tls_mode_list(int modes, char *text, size_t size);
/* The kind a connection's first bytes tell: NVN_TLS_CERT | NVN_TLS_PSK for a TLS
 * handshake, NVN_TLS_UNENCRYPTED for anything else (the framed protocol, a bare key). */
int nvn_tls_connection_kind(const char *first, long length);

/* The text of a PSK file: one line of hexadecimal digits, a key of 16 to 256 bytes.
 * FAIL says why in error, never with the key's digits. */
int nvn_tls_parse_psk(const char *text, size_t length, unsigned char *key, size_t *key_length, char *error,
		size_t size);
int nvn_tls_read_psk_file(const char *path, unsigned char *key, size_t *key_length, char *error, size_t size);
/* 1 to 128 bytes of UTF-8. */
int nvn_tls_check_psk_identity(const char *identity, char *error, size_t size);

/* What a context is made of; the NULL ones are not set. The setting names are for the
 * messages. */
typedef struct {
	int modes;                    /* the NVN_TLS_PSK and NVN_TLS_CERT bits used */
	const char *ca_file;
	const char *crl_file;
	const char *cert_file;
	const char *key_file;
	const char *peer_issuer;
	const char *peer_subject;
	const char *psk_identity;
	const unsigned char *psk;
	size_t psk_length;
} nvn_tls_settings;

typedef struct nvn_tls_context nvn_tls_context;

#define NVN_TLS_CLIENT 0
#define NVN_TLS_SERVER 1

/* Loads and checks the files; NULL with the setting, the file and the reason in error. */
nvn_tls_context *nvn_tls_context_create(int side, const nvn_tls_settings *settings, char *error, size_t size);
void nvn_tls_context_free(nvn_tls_context *ctx);

/* Handshakes on the record's open connection, the whole of it before deadline_ms of the
 * steady clock (nvn_steady_ms; 0: none); the first bytes of an accepted connection that the accept read
 * are taken from the record. On SUCCEED the record's messages go through TLS until it is
 * released or closed; FAIL gives the reason in nvn_tls_error(). */
int nvn_tls_accept(nvn_socket *s, nvn_tls_context *ctx, int64_t deadline_ms);
int nvn_tls_connect(nvn_socket *s, nvn_tls_context *ctx, int64_t deadline_ms);
/* The failure of this thread's last handshake. */
const char *nvn_tls_error(void);
/* The mode of the record's TLS session and its peer ("cert, subject ..." or "psk,
 * identity ..."); an unencrypted record says so. */
void nvn_tls_describe(const nvn_socket *s, char *text, size_t size);

/* Overwrites a secret (a key, its text) so that the compiler cannot leave it out. */
void nvn_tls_wipe(void *secret, size_t size);

#endif
