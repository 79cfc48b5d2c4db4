/* The Windows service. */
#include "norvane_agent/service.h"

char service_name[64] = "Norvane Agent";
char event_source_name[64] = "Norvane Agent";

void service_dispatch(void)
{
}

int agent_service_install(const char *path, int multiple_agents)
{
	return FAIL;
}

int agent_service_uninstall(void)
{
	return FAIL;
}

int agent_service_start(void)
{
	return FAIL;
}

int agent_service_stop(void)
{
	return FAIL;
}
