/* The agent's settings: written once while the configuration is loaded, before any
 * worker thread starts, and only read afterwards. The program's own: the libraries below
 * are handed what they take by pass_settings_down (config.h). */
#ifndef NVN_SETTINGS_H
#define NVN_SETTINGS_H

#include "nvncommon/common.h"

typedef struct {
	char *host;          /* exactly as written, not resolved */
	unsigned short port;
} active_server;

extern char *config_file;            /* -c, or the default path */

extern char *config_server;          /* Server */
extern char *config_hostname;        /* Hostname */
extern char *config_hostname_item;   /* HostnameItem */
extern int config_buffer_size;       /* BufferSize */
extern int config_buffer_send;       /* BufferSend */
extern char *config_log_file;        /* LogFile */
extern int config_log_file_size;     /* LogFileSize */
extern int config_timeout;           /* Timeout */
extern int config_listen_port;       /* ListenPort */
extern char *config_listen_ip;       /* ListenIP */
extern char *config_source_ip;       /* SourceIP */
extern int config_debug_level;       /* DebugLevel */
extern int config_start_agents;      /* StartAgents */
extern int config_refresh_active_checks; /* RefreshActiveChecks */
extern int config_max_lines_per_second;  /* MaxLinesPerSecond */
extern int config_allow_root;        /* AllowRoot */
extern int config_enable_remote_commands; /* EnableRemoteCommands */
extern int config_log_remote_commands;    /* LogRemoteCommands */
extern int config_unsafe_user_parameters; /* UnsafeUserParameters */
extern char **config_aliases;        /* Alias lines */
extern char **config_user_parameters; /* UserParameter lines */
extern char **config_perf_counters;  /* PerfCounter lines */
extern char *config_tls_outgoing;    /* TLSOutgoing */
extern char *config_tls_incoming;    /* TLSIncoming */
extern char *config_tls_ca_file;     /* TLSCAFile */
extern char *config_tls_crl_file;    /* TLSCRLFile */
extern char *config_tls_cert_file;   /* TLSCertFile */
extern char *config_tls_key_file;    /* TLSKeyFile */
extern char *config_tls_peer_issuer; /* TLSPeerIssuer */
extern char *config_tls_peer_subject; /* TLSPeerSubject */
extern char *config_tls_psk_identity; /* TLSPSKIdentity */
extern char *config_tls_psk_file;    /* TLSPSKFile */
extern int config_enable_persistent_buffer; /* EnablePersistentBuffer */
extern char *config_persistent_buffer_file; /* PersistentBufferFile */
extern char *config_persistent_buffer_period; /* PersistentBufferPeriod, with its time suffix */
extern int config_persistent_buffer_size; /* PersistentBufferSize, bytes */

extern active_server *active_servers;
extern int active_server_count;

#endif
