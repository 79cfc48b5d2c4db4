/* The agent's own items: agent.hostname, agent.ping and agent.version. */
#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/item_settings.h"
#include "nvncommon/version.h"

// Answers three items straight from the configuration or from constants, without reading key,
// params or flags. Each handler stores its value in result and returns ITEM_OK, except that a
// missing host name gives ITEM_FAIL.
int agent_hostname(const char *key, const char *params, unsigned flags, item_result *result)
{
	if (item_config.hostname == NULL)
		return ITEM_FAIL;
	result_set_string(result, item_config.hostname);
	return ITEM_OK;
}

int agent_ping(const char *key, const char *params, unsigned flags, item_result *result)
{
	result_set_uint64(result, 1);
	return ITEM_OK;
}

int agent_version(const char *key, const char *params, unsigned flags, item_result *result)
{
	result_set_string(result, NVN_VERSION);
	return ITEM_OK;
}
