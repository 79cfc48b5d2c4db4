/* Native stand-ins of the service: there is no service control manager, so the agent
 * always runs in the console and the service tasks are refused. */
#include "norvane_agent/core/service.h"
#include "norvane_agent/core/threads.h"

int service_dispatch(void)
{
	agent_entry();

	return SUCCEED;
}

namespace {

int no_service_manager(const char *task)
{
	nvn_print_error("cannot %s service [%s]: there is no service manager on this system", task, service_name);

	return FAIL;
}

} // namespace

int agent_service_install(const char *path, int multiple_agents)
{
	return no_service_manager("install");
}

int agent_service_uninstall(void)
{
	return no_service_manager("uninstall");
}

int agent_service_start(void)
{
	return no_service_manager("start");
}

int agent_service_stop(void)
{
	return no_service_manager("stop");
}
