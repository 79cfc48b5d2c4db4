/* The running flag, the stop that clears it and the pause that the stop ends. */
#include "norvane_agent/base/running.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

/* Written by agent_request_stop alone; everyone else sees it through agent_running. */
std::atomic<int32_t> running_flag(1);

/* A stop asked for ends the workers' pauses, so that a stop takes as long as the
 * threads' work in progress, not their sleep. Never destroyed: the process exits with
 * workers still pausing, and destroying a condition they wait on blocks the exit. */
std::mutex &pause_lock = *new std::mutex;
std::condition_variable &pause_end = *new std::condition_variable;

}

const std::atomic<int32_t> &agent_running = running_flag;

void agent_request_stop(void)
{
	{
		std::lock_guard<std::mutex> guard(pause_lock);
		running_flag = 0;
	}

	pause_end.notify_all();
}

void agent_pause_ms(unsigned ms)
{
	std::unique_lock<std::mutex> guard(pause_lock);

	pause_end.wait_for(guard, std::chrono::milliseconds(ms), [] { return 1 != agent_running; });
}
