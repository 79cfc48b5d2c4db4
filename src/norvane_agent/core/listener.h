/* Passive checks: the listener threads that answer one item key per connection. */
#ifndef NVN_LISTENER_H
#define NVN_LISTENER_H

#include "nvncomms/comms.h"

/* What the listener loop calls for each connection, and its pause after a failed accept;
 * a record of its own so that tests can stand in for the network and the clock. */
typedef struct {
	int (*accept)(nvn_socket *s);
	int (*peer_allowed)(nvn_socket *s, const char *servers, int allow_if_empty);
	void (*serve)(nvn_socket *s);
	void (*release)(nvn_socket *s);
	void (*pause_ms)(int ms);
} listener_calls;

extern const listener_calls listener_system_calls;

unsigned listener_worker(void *argument);
/* Serves connections on the record while the agent runs; then logs the stop and clears
 * agent_running. */
void listener_loop(nvn_socket *s, const listener_calls *calls);
void serve_passive_request(nvn_socket *s);

/* Resolves the Server list for the listeners, at start; the names in it are then
 * resolved again by the server names thread, which runs only when there are names. */
void watch_server_names(void);
int server_names_threads(void);
unsigned server_names_worker(void *argument);

#endif
