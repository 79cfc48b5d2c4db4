/* Storage and defaults of the agent's settings; the configuration loader fills them. */
#include "norvane_agent/base/settings.h"

char *config_file = NULL;

char *config_server = NULL;
char *config_hostname = NULL;
char *config_hostname_item = NULL;
int config_buffer_size = 100;
int config_buffer_send = 5;
char *config_log_file = NULL;
int config_log_file_size = 1;
int config_timeout = 3;
int config_listen_port = 10050;
char *config_listen_ip = NULL;
char *config_source_ip = NULL;
int config_debug_level = 3;
int config_start_agents = 3;
int config_refresh_active_checks = 120;
int config_max_lines_per_second = 100;
int config_allow_root = 0;
int config_enable_remote_commands = 0;
int config_log_remote_commands = 0;
int config_unsafe_user_parameters = 0;
char **config_aliases = NULL;
char **config_user_parameters = NULL;
char **config_perf_counters = NULL;
char *config_tls_outgoing = NULL;
char *config_tls_incoming = NULL;
char *config_tls_ca_file = NULL;
char *config_tls_crl_file = NULL;
char *config_tls_cert_file = NULL;
char *config_tls_key_file = NULL;
char *config_tls_peer_issuer = NULL;
char *config_tls_peer_subject = NULL;
char *config_tls_psk_identity = NULL;
char *config_tls_psk_file = NULL;
int config_enable_persistent_buffer = 0;
char *config_persistent_buffer_file = NULL;
char *config_persistent_buffer_period = NULL;
int config_persistent_buffer_size = 1024 * 1024 * 1024;

active_server *active_servers = NULL;
int active_server_count = 0;
