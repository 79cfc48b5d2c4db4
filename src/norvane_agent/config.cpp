/* The agent's settings table. */
#include "norvane_agent/config.h"

void load_agent_config(int requirement)
{
}

void free_config_lists(void)
{
}
