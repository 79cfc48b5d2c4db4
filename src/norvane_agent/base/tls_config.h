/* Encrypted connections of the agent: the TLS settings checked together at start, the
 * contexts made from them, and the two places connections meet them (the passive
 * listener's admission and the active checks' connect). */
#ifndef NVN_AGENT_TLS_CONFIG_H
#define NVN_AGENT_TLS_CONFIG_H

#include "nvncomms/comms.h"

/* Checks the TLS settings and loads their files; FAIL with a message naming the setting
 * (and the file) in error. The key and the PSK never go into it. */
int tls_config_load(char *error, size_t size);
void tls_config_free(void);

/* The modes the settings gave: TLSOutgoing's one and TLSIncoming's set. */
int tls_outgoing_mode(void);
int tls_incoming_modes(void);

/* An accepted passive connection after the peer check: SUCCEED when its kind is one of
 * TLSIncoming (a TLS one handshaken within the request's time-out from its arrival);
 * FAIL after logging why it is closed unanswered. */
int tls_admit_passive(nvn_socket *s, int timeout);
/* The TCP connection of one exchange with an active-check server, encrypted as
 * TLSOutgoing says, the handshake within the exchange's timeout seconds; FAIL with the
 * reason in nvn_comms_error(). */
int tls_open_active(nvn_socket *s, const char *host, unsigned short port, int timeout);

#endif
