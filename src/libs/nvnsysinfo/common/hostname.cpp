/* The system.hostname item: the computer name by default, or the sockets host name. */
#include "nvnsysinfo/handlers.h"

#include "nvncommon/key.h"
#include "nvnsysinfo/hostname.h"

#include <string.h>

int system_hostname(const char *key, const char *params, unsigned flags, item_result *result)
{
	char type[256];

	if (1 < param_count(params))
		return ITEM_FAIL;

	if (0 != param_get(params, 1, type, sizeof(type)))
		*type = '\0';

	char *name;

	if ('\0' == *type || 0 == strcmp(type, "netbios"))
		name = get_computer_name();
	else if (0 == strcmp(type, "host"))
		name = get_host_name();
	else
		return ITEM_FAIL;

	if (NULL == name)
		return ITEM_FAIL;

	result_set_string(result, name);
	free(name);

	return ITEM_OK;
}
