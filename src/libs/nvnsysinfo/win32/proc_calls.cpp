/* The process items' system calls: the process snapshot of ntdll (looked up once, since
 * the import libraries do not export it), the process list and open of kernel32. */
#include "nvnsysinfo/win32/proc_calls.h"

#include <psapi.h>

#include <atomic>

namespace {

const ULONG SYSTEM_PROCESS_INFORMATION_CLASS = 5;
const LONG STATUS_NOT_IMPLEMENTED_CODE = (LONG)0xC0000002;

typedef LONG (WINAPI *query_system_information_fn)(ULONG info_class, void *buffer, ULONG size, ULONG *needed);

LONG query_processes(void *buffer, ULONG size, ULONG *needed)
{
	static const query_system_information_fn query = (query_system_information_fn)(void *)GetProcAddress(
			GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation");

	if (NULL == query)
		return STATUS_NOT_IMPLEMENTED_CODE;

	return query(SYSTEM_PROCESS_INFORMATION_CLASS, buffer, size, needed);
}

BOOL enum_processes(DWORD *ids, DWORD size, DWORD *needed)
{
	return EnumProcesses(ids, size, needed);
}

HANDLE open_process(DWORD access, DWORD id)
{
	return OpenProcess(access, FALSE, id);
}

std::atomic<const proc_calls *> current_calls(&system_proc_calls);
std::atomic<bool> snapshot_failure_seen(false);

} // namespace

const proc_calls system_proc_calls = {
	query_processes,
	enum_processes,
	open_process,
};

const proc_calls *proc_calls_use(const proc_calls *calls)
{
	snapshot_failure_seen.store(false);

	return current_calls.exchange(calls, std::memory_order_acq_rel);
}

const proc_calls *proc_calls_current(void)
{
	return current_calls.load(std::memory_order_acquire);
}

bool proc_calls_first_snapshot_failure(void)
{
	return !snapshot_failure_seen.exchange(true);
}
