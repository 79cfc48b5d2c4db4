/* System functions that not every Windows version has, looked up once at start; each
 * stays null when missing, and the items that use one check it first. */
#ifndef NVN_DYNAMIC_H
#define NVN_DYNAMIC_H

#include "nvncommon/common.h"

#ifdef _WIN32
#	define NVN_STDCALL __stdcall
#else
#	define NVN_STDCALL
#endif

/* The signatures are those of the system functions, spelled without Windows types so
 * that portable code can see whether one is there. */
typedef unsigned long (NVN_STDCALL *get_gui_resources_fn)(void *process, unsigned long flags);
typedef int (NVN_STDCALL *get_process_io_counters_fn)(void *process, void *counters);
typedef int (NVN_STDCALL *global_memory_status_ex_fn)(void *status);
typedef int (NVN_STDCALL *get_file_information_by_handle_ex_fn)(void *file, int info_class, void *info,
		unsigned long size);
typedef int (NVN_STDCALL *get_performance_info_fn)(void *info, unsigned long size);

extern get_gui_resources_fn nvn_GetGuiResources;
extern get_process_io_counters_fn nvn_GetProcessIoCounters;
extern global_memory_status_ex_fn nvn_GlobalMemoryStatusEx;
extern get_file_information_by_handle_ex_fn nvn_GetFileInformationByHandleEx;
extern get_performance_info_fn nvn_GetPerformanceInfo;

/* Called once at program start, before any thread that uses them. */
void resolve_dynamic_symbols(void);

#endif
