/* The names of the Server list, resolved again once a minute on a thread of their own so
 * that no passive request waits on the resolver: the listeners compare each peer with the
 * last result. */
#include "norvane_agent/core/listener.h"
#include "norvane_agent/core/threads.h"
#include "norvane_agent/base/settings.h"
#include "nvnlog/log.h"

#include <stdlib.h>

namespace {

const int REFRESH_SECONDS = 60;

bool names_listed = false;

}

void watch_server_names(void)
{
	names_listed = 0 != config_start_agents && 0 != nvn_allowed_servers_watch(config_server);
}

int server_names_threads(void)
{
	return names_listed ? 1 : 0;
}

unsigned server_names_worker(void *argument)
{
	thread_arg *arg = (thread_arg *)argument;

	nvn_log(LOGLEVEL_ALWAYS, "agent #%d started [server names]", arg->thread_number);
	free(arg);

	/* The pause ends at once on a stop. */
	for (;;) {
		agent_pause_ms(REFRESH_SECONDS * 1000);

		if (1 != agent_running)
			break;

		nvn_allowed_servers_refresh();
	}

	nvn_log(LOGLEVEL_ALWAYS, "norvane_agentd server names stopped");

	return 0;
}
