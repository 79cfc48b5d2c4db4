/* Stand-ins for the native build, which runs no agent: the exit procedure only ends the
 * process, and no optional system functions exist. */
#include "norvane_agent/threads.h"
#include "nvncommon/dynamic.h"
#include "nvnlog/log.h"

#include <stdio.h>

get_gui_resources_fn nvn_GetGuiResources;
get_process_io_counters_fn nvn_GetProcessIoCounters;
global_memory_status_ex_fn nvn_GlobalMemoryStatusEx;
get_file_information_by_handle_ex_fn nvn_GetFileInformationByHandleEx;
get_performance_info_fn nvn_GetPerformanceInfo;

void nvn_on_exit(void)
{
	nvn_log_close();
	fflush(stdout);
	exit(0);
}

void resolve_dynamic_symbols(void)
{
}
