/* Looks the optional system functions up in the modules the agent has loaded anyway;
 * one that is missing stays null. */
#include "nvncommon/dynamic.h"

#include <windows.h>

void resolve_dynamic_symbols(void)
{
	HMODULE module;

	if (NULL != (module = GetModuleHandleW(L"USER32.DLL")))
		nvn_GetGuiResources = (get_gui_resources_fn)(void *)GetProcAddress(module, "GetGuiResources");

	if (NULL != (module = GetModuleHandleW(L"KERNEL32.DLL"))) {
		nvn_GetProcessIoCounters = (get_process_io_counters_fn)(void *)GetProcAddress(module,
				"GetProcessIoCounters");
		nvn_GlobalMemoryStatusEx = (global_memory_status_ex_fn)(void *)GetProcAddress(module,
				"GlobalMemoryStatusEx");
		nvn_GetFileInformationByHandleEx = (get_file_information_by_handle_ex_fn)(void *)GetProcAddress(module,
				"GetFileInformationByHandleEx");
	}

	if (NULL != (module = GetModuleHandleW(L"PSAPI.DLL")))
		nvn_GetPerformanceInfo = (get_performance_info_fn)(void *)GetProcAddress(module, "GetPerformanceInfo");

	/* Built for Windows 7 and later, the process status calls bind to their K32 names in
	 * KERNEL32.DLL, so PSAPI.DLL is usually not loaded at all; its function is there too. */
	if (NULL == nvn_GetPerformanceInfo && NULL != (module = GetModuleHandleW(L"KERNEL32.DLL")))
		nvn_GetPerformanceInfo = (get_performance_info_fn)(void *)GetProcAddress(module, "K32GetPerformanceInfo");
}
