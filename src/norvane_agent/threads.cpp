/* What the worker threads share: the running flag, the idle thread body and the
 * console signal handling. */
#include "norvane_agent/threads.h"
#include "nvnlog/log.h"

#include <chrono>
#include <signal.h>
#include <thread>

volatile int32_t agent_running = 1;

unsigned idle_worker(void *argument)
{
	free(argument);

	while (1 == agent_running)
		std::this_thread::sleep_for(std::chrono::milliseconds(200));

	return 0;
}

void console_signal_handler(int sig)
{
	if (SIGINT == sig || SIGTERM == sig) {
		nvn_log(LOGLEVEL_ALWAYS, "Got signal. Exiting ...");
		nvn_on_exit();
	}
}

void install_signal_handlers(void)
{
	signal(SIGINT, console_signal_handler);
	signal(SIGTERM, console_signal_handler);
}
