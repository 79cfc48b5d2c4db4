/* The optional system functions: null until resolve_dynamic_symbols finds them. */
#include "nvncommon/dynamic.h"

get_gui_resources_fn nvn_GetGuiResources;
get_process_io_counters_fn nvn_GetProcessIoCounters;
global_memory_status_ex_fn nvn_GlobalMemoryStatusEx;
get_file_information_by_handle_ex_fn nvn_GetFileInformationByHandleEx;
get_performance_info_fn nvn_GetPerformanceInfo;
