/* The process list of the process items. One snapshot of every process with its counters
 * is one call; a process is opened only when its name matched. When the snapshot cannot
 * be had, every process is listed and opened, and its name read from its modules. */
#include "nvnsysinfo/win32/proc_list.h"
#include "nvnsysinfo/win32/proc_calls.h"
#include "nvnsysinfo/proc.h"

#include "nvncommon/error.h"
#include "nvncommon/wide.h"
#include "nvnlog/log.h"

#include <psapi.h>

#include <string.h>

#include <atomic>

namespace {

const size_t PROC_NAME_SIZE = 256;
const DWORD FIRST_PID_COUNT = 4096;
const LONG STATUS_LENGTH_MISMATCH = (LONG)0xC0000004;
/* Processes start between two calls; a list that keeps outgrowing its buffer is given up. */
const int SNAPSHOT_ATTEMPTS = 8;
/* The idle and the System process have fixed ids and no image file, hence no name from
 * their modules; the snapshot calls the second "System". */
const ULONG_PTR IDLE_PROCESS_ID = 0;
const ULONG_PTR SYSTEM_PROCESS_ID = 4;
/* Both paths open with the access the one-by-one path needs for the modules, so that
 * the same processes can be opened on either: a lesser access would open protected
 * processes too, which the one-by-one path never counts. */
const DWORD OPEN_ACCESS = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

/* The size the last snapshot took, with room for a few more processes: the next one is
 * then one call. */
std::atomic<ULONG> snapshot_size(64 * 1024);

/* The snapshot of every process in a heap buffer, or null with the failure logged the
 * first time. */
BYTE *take_snapshot(void)
{
	const proc_calls *calls = proc_calls_current();
	ULONG size = snapshot_size.load(std::memory_order_relaxed), needed = 0;
	BYTE *buffer = NULL;
	LONG status = STATUS_LENGTH_MISMATCH;

	for (int attempt = 0; attempt < SNAPSHOT_ATTEMPTS && STATUS_LENGTH_MISMATCH == status; attempt++) {
		buffer = (BYTE *)NVN_REALLOC(buffer, size);
		status = calls->query_processes(buffer, size, &needed);

		if (STATUS_LENGTH_MISMATCH == status)
			size = needed > size ? needed + needed / 8 : size * 2;
	}

	if (0 <= status) {
		snapshot_size.store(needed + needed / 8, std::memory_order_relaxed);
		return buffer;
	}

	free(buffer);

	if (proc_calls_first_snapshot_failure()) {
		nvn_log(LOGLEVEL_WARNING, "NtQuerySystemInformation() failed for the process list: %s; processes are "
				"listed one by one", nvn_module_error_text((unsigned long)status, L"ntdll.dll"));
	}

	return NULL;
}

/* The snapshot's name of a process in UTF-8 as its modules would give it, or null. */
const char *snapshot_name(const SYSTEM_PROCESS_INFORMATION *info, char *buffer, size_t size)
{
	ULONG_PTR id = (ULONG_PTR)info->UniqueProcessId;

	if (IDLE_PROCESS_ID == id || SYSTEM_PROCESS_ID == id || NULL == info->ImageName.Buffer)
		return NULL;

	/* The module's base name was read into 512 units, and cut there. */
	wchar_t name[512];
	size_t length = info->ImageName.Length / sizeof(wchar_t);

	if (length >= NVN_ARRAY_SIZE(name))
		length = NVN_ARRAY_SIZE(name) - 1;

	memcpy(name, info->ImageName.Buffer, length * sizeof(wchar_t));
	name[length] = L'\0';

	return wide_to_utf8_buffer(name, buffer, size);
}

void visit_snapshot(const BYTE *snapshot, const char *name_filter, proc_visit visit, void *context)
{
	const proc_calls *calls = proc_calls_current();

	for (const BYTE *entry = snapshot;;) {
		const SYSTEM_PROCESS_INFORMATION *info = (const SYSTEM_PROCESS_INFORMATION *)entry;
		char name[PROC_NAME_SIZE];

		if ('\0' == *name_filter || proc_filter_matches(name_filter, snapshot_name(info, name, sizeof(name)))) {
			proc_seen process = {calls->open_process(OPEN_ACCESS, (DWORD)(ULONG_PTR)info->UniqueProcessId), info};

			if (NULL != process.handle) {
				visit(&process, context);
				CloseHandle(process.handle);
			}
		}

		if (0 == info->NextEntryOffset)
			break;

		entry += info->NextEntryOffset;
	}
}

/* The ids of the running processes in a heap array, or null when the list cannot be
 * read. A full buffer may have cut the list, so it is read again into a larger one. */
DWORD *list_process_ids(DWORD *count)
{
	const proc_calls *calls = proc_calls_current();
	DWORD capacity = FIRST_PID_COUNT, size;
	DWORD *ids = NULL;

	for (;;) {
		ids = (DWORD *)NVN_REALLOC(ids, capacity * sizeof(DWORD));

		if (0 == calls->enum_processes(ids, capacity * sizeof(DWORD), &size)) {
			free(ids);
			return NULL;
		}

		if (size < capacity * sizeof(DWORD))
			break;

		capacity *= 2;
	}

	*count = size / sizeof(DWORD);

	return ids;
}

/* The executable's base name in UTF-8, or null when the process has none to give. */
const char *module_name(HANDLE process, char *buffer, size_t size)
{
	HMODULE module;
	DWORD needed;
	wchar_t name[512];

	if (0 == EnumProcessModules(process, &module, sizeof(module), &needed) ||
			0 == GetModuleBaseNameW(process, module, name, NVN_ARRAY_SIZE(name)))
		return NULL;

	return wide_to_utf8_buffer(name, buffer, size);
}

int visit_one_by_one(const char *name_filter, proc_visit visit, void *context)
{
	const proc_calls *calls = proc_calls_current();
	DWORD count;
	DWORD *ids = list_process_ids(&count);

	if (NULL == ids)
		return FAIL;

	for (DWORD i = 0; i < count; i++) {
		proc_seen process = {calls->open_process(OPEN_ACCESS, ids[i]), NULL};
		char name[PROC_NAME_SIZE];

		if (NULL == process.handle)
			continue;

		/* The name is looked up only when the filter asks for it. */
		if ('\0' == *name_filter || proc_filter_matches(name_filter, module_name(process.handle, name, sizeof(name))))
			visit(&process, context);

		CloseHandle(process.handle);
	}

	free(ids);

	return SUCCEED;
}

} // namespace

int proc_list_matching(const char *name_filter, proc_visit visit, void *context)
{
	BYTE *snapshot = take_snapshot();

	if (NULL == snapshot)
		return visit_one_by_one(name_filter, visit, context);

	visit_snapshot(snapshot, name_filter, visit, context);
	free(snapshot);

	return SUCCEED;
}
