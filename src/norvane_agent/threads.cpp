/* The running agent. */
#include "norvane_agent/threads.h"

volatile int32_t agent_running = 1;

void agent_entry(void)
{
}

void nvn_on_exit(void)
{
	exit(0);
}

void resolve_dynamic_symbols(void)
{
}
