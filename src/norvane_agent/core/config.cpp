/* The agent's settings table and what is derived from it: the host name, the list of
 * active-check servers, the PerfCounter lines and the start-up checks. */
#include "norvane_agent/core/config.h"

#include "nvncommon/key.h"
#include "nvncommon/str.h"
#include "nvnconf/cfg.h"
#include "nvnlog/log.h"
#include "nvnsysinfo/item_settings.h"
#include "nvnsysinfo/sysinfo.h"
#include "nvncommon/address.h"
#include "nvncommon/wide.h"
#include "nvnperf/perfmon.h"
#include "nvnperf/perfstat.h"

#include <string.h>

namespace {

/* Buffer sizes of the PerfCounter parameters; the interval buffer allows 7 characters. */
const size_t PERF_NAME_SIZE = 2048;
const size_t PERF_PATH_SIZE = 2048;
const size_t PERF_INTERVAL_SIZE = 8;

void reset_list(char ***list)
{
	if (NULL != *list)
		text_list_free(list);

	*list = NULL;
	text_list_init(list);
}


}

void load_agent_config(int requirement)
{
	char *server_active = NULL;

	config_param table[] = {
		/* name                   destination                     type               mandatory       min   max */
		{"Server",                &config_server,                 PARAM_STRING,      PARAM_OPTIONAL, 0,    0},
		{"ServerActive",          &server_active,                 PARAM_STRING,      PARAM_OPTIONAL, 0,    0},
		{"Hostname",              &config_hostname,               PARAM_STRING,      PARAM_OPTIONAL, 0,    0},
		{"HostnameItem",          &config_hostname_item,          PARAM_STRING,      PARAM_OPTIONAL, 0,    0},
		{"BufferSize",            &config_buffer_size,            PARAM_INT,         PARAM_OPTIONAL, 2,    65535},
		{"BufferSend",            &config_buffer_send,            PARAM_INT,         PARAM_OPTIONAL, 1,    3600},
		{"LogFile",               &config_log_file,               PARAM_STRING,      PARAM_OPTIONAL, 0,    0},
		{"LogFileSize",           &config_log_file_size,          PARAM_INT,         PARAM_OPTIONAL, 0,    1024},
		{"Timeout",               &config_timeout,                PARAM_INT,         PARAM_OPTIONAL, 1,    30},
		{"ListenPort",            &config_listen_port,            PARAM_INT,         PARAM_OPTIONAL, 1024, 32767},
		{"ListenIP",              &config_listen_ip,              PARAM_STRING,      PARAM_OPTIONAL, 0,    0},
		{"SourceIP",              &config_source_ip,              PARAM_STRING,      PARAM_OPTIONAL, 0,    0},
		{"DebugLevel",            &config_debug_level,            PARAM_INT,         PARAM_OPTIONAL, 0,    4},
		{"StartAgents",           &config_start_agents,           PARAM_INT,         PARAM_OPTIONAL, 0,    100},
		{"RefreshActiveChecks",   &config_refresh_active_checks,  PARAM_INT,         PARAM_OPTIONAL, 60,   3600},
		{"MaxLinesPerSecond",     &config_max_lines_per_second,   PARAM_INT,         PARAM_OPTIONAL, 1,    1000},
		{"AllowRoot",             &config_allow_root,             PARAM_INT,         PARAM_OPTIONAL, 0,    1},
		{"EnableRemoteCommands",  &config_enable_remote_commands, PARAM_INT,         PARAM_OPTIONAL, 0,    1},
		{"LogRemoteCommands",     &config_log_remote_commands,    PARAM_INT,         PARAM_OPTIONAL, 0,    1},
		{"UnsafeUserParameters",  &config_unsafe_user_parameters, PARAM_INT,         PARAM_OPTIONAL, 0,    1},
		{"Alias",                 &config_aliases,                PARAM_STRING_LIST, PARAM_OPTIONAL, 0,    0},
		{"UserParameter",         &config_user_parameters,        PARAM_STRING_LIST, PARAM_OPTIONAL, 0,    0},
		{"PerfCounter",           &config_perf_counters,          PARAM_STRING_LIST, PARAM_OPTIONAL, 0,    0},
		{"TLSOutgoing",           &config_tls_outgoing,           PARAM_STRING,      PARAM_OPTIONAL, 0,    0},
		{"TLSIncoming",           &config_tls_incoming,           PARAM_STRING,      PARAM_OPTIONAL, 0,    0},
		{"TLSCAFile",             &config_tls_ca_file,            PARAM_STRING,      PARAM_OPTIONAL, 0,    0},
		{"TLSCRLFile",            &config_tls_crl_file,           PARAM_STRING,      PARAM_OPTIONAL, 0,    0},
		{"TLSCertFile",           &config_tls_cert_file,          PARAM_STRING,      PARAM_OPTIONAL, 0,    0},
		{"TLSKeyFile",            &config_tls_key_file,           PARAM_STRING,      PARAM_OPTIONAL, 0,    0},
		{"TLSPeerIssuer",         &config_tls_peer_issuer,        PARAM_STRING,      PARAM_OPTIONAL, 0,    0},
		{"TLSPeerSubject",        &config_tls_peer_subject,       PARAM_STRING,      PARAM_OPTIONAL, 0,    0},
		{"TLSPSKIdentity",        &config_tls_psk_identity,       PARAM_STRING,      PARAM_OPTIONAL, 0,    0},
		{"TLSPSKFile",            &config_tls_psk_file,           PARAM_STRING,      PARAM_OPTIONAL, 0,    0},
		{"EnablePersistentBuffer", &config_enable_persistent_buffer, PARAM_INT,      PARAM_OPTIONAL, 0,    1},
		{"PersistentBufferFile",  &config_persistent_buffer_file, PARAM_STRING,      PARAM_OPTIONAL, 0,    0},
		{"PersistentBufferPeriod", &config_persistent_buffer_period, PARAM_STRING,   PARAM_OPTIONAL, 0,    0},
		{"PersistentBufferSize",  &config_persistent_buffer_size, PARAM_INT,         PARAM_OPTIONAL, 1048576, 0},
		{NULL,                    NULL,                           0,                 0,              0,    0}
	};

	reset_list(&config_aliases);
	reset_list(&config_user_parameters);
	reset_list(&config_perf_counters);

	/* Too deep an Include nesting leaves the rest of the file unread: running on such a
	 * partial configuration would hide the error, so it stops the program like any other. */
	if (FAIL == nvn_cfg_load(config_file, table, requirement, 1))
		exit(EXIT_FAILURE);

	log_file_size_limit = config_log_file_size;

	resolve_hostname();

	if (0 == requirement && NULL == config_server && 0 != config_start_agents) {
		nvn_print_error("StartAgents is not 0, parameter Server must be defined");
		exit(EXIT_FAILURE);
	}

	if (NULL != server_active && '\0' != *server_active)
		parse_server_active(server_active);

	NVN_FREE(server_active);

	if (0 == requirement)
		check_agent_config();

	pass_settings_down();
}

void pass_settings_down(void)
{
	item_config.hostname = config_hostname;
	item_config.source_ip = config_source_ip;
	item_config.timeout = config_timeout;
	item_config.enable_remote_commands = config_enable_remote_commands;
	item_config.log_remote_commands = config_log_remote_commands;
	item_config.unsafe_user_parameters = config_unsafe_user_parameters;
	counter_read_timeout = config_timeout;
}

void resolve_hostname(void)
{
	if (NULL != config_hostname) {
		if (NULL != config_hostname_item)
			nvn_log(LOGLEVEL_WARNING, "both Hostname and HostnameItem defined, using [%s]", config_hostname);

		return;
	}

	if (NULL == config_hostname_item)
		config_hostname_item = NVN_STRDUP(NULL, "system.hostname");

	item_result result;
	char **value = NULL;

	result_init(&result);

	if (SUCCEED == process_item(config_hostname_item, PROCESS_INTERNAL, &result))
		value = (char **)result_get(&result, RESULT_STRING);

	if (NULL == value || NULL == *value) {
		nvn_log(LOGLEVEL_WARNING, "failed to get system hostname from [%s])", config_hostname_item);
	}
	else {
		size_t length = strlen(*value);

		if (MAX_HOSTNAME_LEN < length) {
			(*value)[utf8_complete_length(*value, MAX_HOSTNAME_LEN)] = '\0';
			nvn_log(LOGLEVEL_WARNING, "hostname truncated to [%s])", *value);
		}

		config_hostname = NVN_STRDUP(NULL, *value);
	}

	result_free(&result);
}

void check_agent_config(void)
{
	if (NULL == config_hostname) {
		nvn_log(LOGLEVEL_CRITICAL, "hostname is not defined");
		exit(NVN_EXIT_FATAL);
	}

	if (SUCCEED != hostname_valid(config_hostname)) {
		nvn_log(LOGLEVEL_CRITICAL, "invalid host name: [%s]", config_hostname);
		exit(NVN_EXIT_FATAL);
	}

	if (0 == active_server_count && 0 == config_start_agents) {
		nvn_log(LOGLEVEL_CRITICAL, "either active or passive checks must be enabled");
		exit(NVN_EXIT_FATAL);
	}
}

void parse_server_active(const char *text)
{
	/* parse_address_port marks up its text while it works, so it gets a private copy. */
	char *copy = NVN_STRDUP(NULL, text);
	char *element = copy;

	for (;;) {
		char *comma = strchr(element, ',');

		if (NULL != comma)
			*comma = '\0';

		char *host = NULL;
		unsigned short port;

		if (SUCCEED != parse_address_port(element, &host, &port, DEFAULT_SERVER_ACTIVE_PORT)) {
			nvn_print_error("error parsing a \"ServerActive\" option: address \"%s\" is invalid", element);
			exit(EXIT_FAILURE);
		}

		if (SUCCEED != add_active_server(host, port)) {
			nvn_print_error("error parsing a \"ServerActive\" option: address \"%s\" specified more than once",
					element);
			exit(EXIT_FAILURE);
		}

		NVN_FREE(host);

		if (NULL == comma)
			break;

		element = comma + 1;
	}

	NVN_FREE(copy);
}

int add_active_server(const char *host, unsigned short port)
{
	for (int i = 0; i < active_server_count; i++) {
		if (port == active_servers[i].port && 0 == strcmp(host, active_servers[i].host))
			return FAIL;
	}

	active_servers = (active_server *)NVN_REALLOC(active_servers,
			sizeof(active_server) * (size_t)(active_server_count + 1));
	active_servers[active_server_count].host = NVN_STRDUP(NULL, host);
	active_servers[active_server_count].port = port;
	active_server_count++;

	return SUCCEED;
}

void free_active_servers(void)
{
	for (int i = 0; i < active_server_count; i++)
		NVN_FREE(active_servers[i].host);

	NVN_FREE(active_servers);
	active_server_count = 0;
}

void apply_perf_counter_lines(char **lines)
{
	if (NULL == lines)
		return;

	char name[PERF_NAME_SIZE];
	char path[PERF_PATH_SIZE];
	char interval[PERF_INTERVAL_SIZE];

	for (char **line = lines; NULL != *line; line++) {
		const char *reason = NULL;

		if (3 < param_count(*line)) {
			reason = "required parameter missing";
		} else if (0 != param_get(*line, 1, name, sizeof(name))) {
			reason = "cannot parse key";
		} else if (0 != param_get(*line, 2, path, sizeof(path))) {
			reason = "cannot parse counter path";
		} else if (0 != param_get(*line, 3, interval, sizeof(interval))) {
			reason = "cannot parse interval";
		} else {
			/* The file is in the system's code page; counter paths are UTF-8 here. */
			wchar_t *wide = ansi_to_wide(path);

			wide_to_utf8_buffer(wide, path, sizeof(path));
			free(wide);

			if (SUCCEED != check_counter_path(path))
				reason = "invalid counter path";
			else if (NULL == add_perf_counter(name, path, (int)strtol(interval, NULL, 10)))
				reason = "cannot add counter";
		}

		if (NULL != reason) {
			nvn_log(LOGLEVEL_CRITICAL, "PerfCounter '%s' FAILED: %s", *line, reason);
			exit(NVN_EXIT_FATAL);
		}
	}
}

void free_config_lists(void)
{
	if (NULL != config_aliases)
		text_list_free(&config_aliases);

	if (NULL != config_user_parameters)
		text_list_free(&config_user_parameters);

	if (NULL != config_perf_counters)
		text_list_free(&config_perf_counters);

	config_aliases = NULL;
	config_user_parameters = NULL;
	config_perf_counters = NULL;
}
