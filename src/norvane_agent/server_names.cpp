/* The names of the Server list, resolved again once a minute on a thread of their own so
 * that no passive request waits on the resolver: the listeners compare each peer with the
 * last result. */
#include "norvane_agent/listener.h"
#include "norvane_agent/threads.h"
#include "norvane_agent/settings.h"
#include "nvnlog/log.h"

#include <chrono>
#include <stdlib.h>
#include <thread>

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

	/* Awake once a second, so that a stop is noticed as soon as by the other threads. */
	for (int waited = 0; 1 == agent_running; waited++) {
		if (REFRESH_SECONDS <= waited) {
			nvn_allowed_servers_refresh();
			waited = 0;
		}

		std::this_thread::sleep_for(std::chrono::seconds(1));
	}

	return 0;
}
