/* Stand-ins for the native build, which runs no agent: the exit procedure only ends the
 * process. */
#include "norvane_agent/threads.h"
#include "nvnlog/log.h"

#include <stdio.h>

void nvn_on_exit(void)
{
	nvn_log_close();
	fflush(stdout);
	exit(0);
}
