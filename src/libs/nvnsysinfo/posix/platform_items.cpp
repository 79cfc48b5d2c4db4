/* Native stand-in for the Windows item table: the Windows handlers exist only in the
 * Windows build, so the native registry holds no Windows items. */
#include "nvnsysinfo/sysinfo.h"

const metric_row windows_items[] = {
	{NULL, 0, NULL, NULL, NULL},
};
