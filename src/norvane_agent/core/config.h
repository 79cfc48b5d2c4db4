/* The agent's settings table, the host name derived from an item, the ServerActive
 * list and the start-up checks that make a configuration usable. */
#ifndef NVN_AGENT_CONFIG_H
#define NVN_AGENT_CONFIG_H

#include "norvane_agent/base/settings.h"

#define DEFAULT_SERVER_ACTIVE_PORT 10051

/* requirement 1: -t and -p (file optional, start-up checks skipped); 0: running and
 * the service tasks. */
void load_agent_config(int requirement);
/* Hands the settings that the libraries below take to them: done by the loading, and
 * again by the agent's start, before any thread. */
void pass_settings_down(void);
void free_config_lists(void);

/* Hostname from HostnameItem (default "system.hostname") when it is not configured. */
void resolve_hostname(void);
/* Ends the program (status -1) on a missing or invalid host name, or with neither
 * active nor passive checks. */
void check_agent_config(void);
/* Splits ServerActive at commas into active_servers; ends the program (status 1) on a
 * bad or repeated element. */
void parse_server_active(const char *text);
/* SUCCEED, or FAIL when the same host text and port are already listed. */
int add_active_server(const char *host, unsigned short port);
void free_active_servers(void);

/* Turns each "name,counter path,interval" line into a sampled counter reachable under
 * its name; a bad line is logged and ends the program (status -1). */
void apply_perf_counter_lines(char **lines);

#endif
