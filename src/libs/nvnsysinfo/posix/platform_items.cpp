/* Native stand-in for the Windows item tables: the Windows handlers exist only in the
 * Windows build, so the native registry holds the agent and common items alone. */
#include "nvnsysinfo/sysinfo.h"

const metric_row windows_items[] = {
	{NULL, 0, NULL, NULL, NULL},
};

const metric_row network_service_items[] = {
	{NULL, 0, NULL, NULL, NULL},
};
