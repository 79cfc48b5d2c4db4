/* Process items over the process status library: proc.num counts processes by name and
 * user, proc_info aggregates one attribute over the processes of a name. */
#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/process.h"

#include "nvncommon/dynamic.h"
#include "nvncommon/key.h"
#include "nvncommon/wide.h"

#include <windows.h>
#include <psapi.h>

#include <string.h>

namespace {

const size_t PROC_PARAM_SIZE = 260;
const size_t PROC_NAME_SIZE = 256;
const DWORD FIRST_PID_COUNT = 4096;

/* The ids of the running processes in a heap array, or null when the list cannot be
 * read. A full buffer may have cut the list, so it is read again into a larger one. */
DWORD *list_processes(DWORD *count)
{
	DWORD capacity = FIRST_PID_COUNT, size;
	DWORD *ids = NULL;

	for (;;) {
		ids = (DWORD *)NVN_REALLOC(ids, capacity * sizeof(DWORD));

		if (0 == EnumProcesses(ids, capacity * sizeof(DWORD), &size)) {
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

HANDLE open_process(DWORD id)
{
	return OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
}

/* The executable's base name in UTF-8, or null when the process has none to give. */
const char *process_name(HANDLE process, char *buffer, size_t size)
{
	HMODULE module;
	DWORD needed;
	wchar_t name[512];

	if (0 == EnumProcessModules(process, &module, sizeof(module), &needed) ||
			0 == GetModuleBaseNameW(process, module, name, NVN_ARRAY_SIZE(name)))
		return NULL;

	return wide_to_utf8_buffer(name, buffer, size);
}

/* The account name (without its domain) of the process's token, or null. */
const char *process_user(HANDLE process, char *buffer, size_t size)
{
	HANDLE token;
	const char *user = NULL;

	if (0 == OpenProcessToken(process, TOKEN_QUERY, &token))
		return NULL;

	DWORD needed = 0;
	TOKEN_USER *info = NULL;

	if (0 == GetTokenInformation(token, TokenUser, NULL, 0, &needed) && ERROR_INSUFFICIENT_BUFFER == GetLastError()) {
		info = (TOKEN_USER *)NVN_MALLOC(NULL, needed);

		if (0 != GetTokenInformation(token, TokenUser, info, needed, &needed)) {
			wchar_t name[256], domain[256];
			DWORD name_size = NVN_ARRAY_SIZE(name), domain_size = NVN_ARRAY_SIZE(domain);
			SID_NAME_USE use;

			if (0 != LookupAccountSidW(NULL, info->User.Sid, name, &name_size, domain, &domain_size, &use))
				user = wide_to_utf8_buffer(name, buffer, size);
		}

		free(info);
	}

	CloseHandle(token);

	return user;
}

uint64_t filetime_ms(const FILETIME &t)
{
	return ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000;
}

/* One process's value of an attribute; FAIL when the process does not give it (it may
 * have ended since it was opened). */
int process_value(HANDLE process, proc_attribute attribute, double *value)
{
	switch (attribute) {
	case PROC_VMSIZE:
	case PROC_WKSET:
	case PROC_PF: {
		PROCESS_MEMORY_COUNTERS m;

		if (0 == GetProcessMemoryInfo(process, &m, sizeof(m)))
			return FAIL;

		if (PROC_VMSIZE == attribute)
			*value = static_cast<double>(m.PagefileUsage) / 1024;
		else if (PROC_WKSET == attribute)
			*value = static_cast<double>(m.WorkingSetSize) / 1024;
		else
			*value = m.PageFaultCount;

		return SUCCEED;
	}
	case PROC_KTIME:
	case PROC_UTIME: {
		FILETIME created, exited, kernel, user;

		if (0 == GetProcessTimes(process, &created, &exited, &kernel, &user))
			return FAIL;

		*value = static_cast<double>(filetime_ms(PROC_KTIME == attribute ? kernel : user));

		return SUCCEED;
	}
	case PROC_GDIOBJ:
	case PROC_USEROBJ:
		*value = nvn_GetGuiResources(process, PROC_GDIOBJ == attribute ? GR_GDIOBJECTS : GR_USEROBJECTS);
		return SUCCEED;
	default: {
		IO_COUNTERS io;

		if (0 == nvn_GetProcessIoCounters(process, &io))
			return FAIL;

		const ULONGLONG values[] = {io.ReadTransferCount, io.ReadOperationCount, io.WriteTransferCount,
			io.WriteOperationCount, io.OtherTransferCount, io.OtherOperationCount};

		*value = static_cast<double>(values[attribute - PROC_IO_READ_B]);

		return SUCCEED;
	}
	}
}

/* Whether the system function an attribute needs was found at start. */
bool attribute_available(proc_attribute attribute)
{
	if (PROC_GDIOBJ == attribute || PROC_USEROBJ == attribute)
		return NULL != nvn_GetGuiResources;

	if (PROC_IO_READ_B <= attribute)
		return NULL != nvn_GetProcessIoCounters;

	return true;
}

} // namespace

int proc_num(const char *key, const char *params, unsigned flags, item_result *result)
{
	char name_filter[PROC_PARAM_SIZE], user_filter[PROC_PARAM_SIZE];

	if (2 < param_count(params) || 0 != param_get(params, 1, name_filter, sizeof(name_filter)))
		return ITEM_FAIL;

	if (0 != param_get(params, 2, user_filter, sizeof(user_filter)))
		*user_filter = '\0';

	DWORD count;
	DWORD *ids = list_processes(&count);

	if (NULL == ids)
		return ITEM_FAIL;

	uint64_t matching = 0;

	for (DWORD i = 0; i < count; i++) {
		HANDLE process = open_process(ids[i]);

		if (NULL == process)
			continue;

		char name[PROC_NAME_SIZE], user[PROC_NAME_SIZE];

		/* Names and users are looked up only when a filter asks for them. */
		if (('\0' == *name_filter || proc_filter_matches(name_filter, process_name(process, name, sizeof(name)))) &&
				('\0' == *user_filter || proc_filter_matches(user_filter, process_user(process, user, sizeof(user)))))
			matching++;

		CloseHandle(process);
	}

	free(ids);
	result_set_uint64(result, matching);

	return ITEM_OK;
}

int proc_info(const char *key, const char *params, unsigned flags, item_result *result)
{
	char name_filter[PROC_PARAM_SIZE], attribute_word[PROC_PARAM_SIZE], type_word[PROC_PARAM_SIZE];
	proc_attribute attribute;
	proc_aggregate aggregate;

	if (3 < param_count(params) || 0 != param_get(params, 1, name_filter, sizeof(name_filter)) ||
			'\0' == *name_filter)
		return ITEM_FAIL;

	if (0 != param_get(params, 2, attribute_word, sizeof(attribute_word)))
		*attribute_word = '\0';

	if (0 != param_get(params, 3, type_word, sizeof(type_word)))
		*type_word = '\0';

	if (SUCCEED != proc_attribute_by_name(attribute_word, &attribute) ||
			SUCCEED != proc_aggregate_by_name(type_word, &aggregate) || !attribute_available(attribute))
		return ITEM_FAIL;

	DWORD count = 0;
	DWORD *ids = list_processes(&count);
	double value = 0;
	size_t combined = 0;

	for (DWORD i = 0; i < count; i++) {
		HANDLE process = open_process(ids[i]);

		if (NULL == process)
			continue;

		char name[PROC_NAME_SIZE];
		double one;

		if (proc_filter_matches(name_filter, process_name(process, name, sizeof(name))) &&
				SUCCEED == process_value(process, attribute, &one))
			value = proc_combine(aggregate, combined++, value, one);

		CloseHandle(process);
	}

	free(ids);
	result_set_double(result, value);

	return ITEM_OK;
}
