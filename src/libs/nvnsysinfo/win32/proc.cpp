/* Process items: proc.num counts processes by name and user, proc_info aggregates one
 * attribute over the processes of a name. Counters come from the process list's snapshot
 * when it has one; the user and the GUI object counts from the opened process. */
#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/proc.h"
#include "nvnsysinfo/win32/proc_list.h"

#include "nvncommon/dynamic.h"
#include "nvncommon/key.h"
#include "nvncommon/wide.h"

#include <windows.h>
#include <psapi.h>

#include <string.h>

namespace {

const size_t PROC_PARAM_SIZE = 260;
const size_t PROC_NAME_SIZE = 256;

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

/* The memory and I/O attributes, read alike from the snapshot and from the opened process. */
double memory_value(proc_attribute attribute, SIZE_T pagefile_usage, SIZE_T working_set, DWORD page_faults)
{
	if (PROC_VMSIZE == attribute)
		return static_cast<double>(pagefile_usage) / 1024;

	if (PROC_WKSET == attribute)
		return static_cast<double>(working_set) / 1024;

	return page_faults;
}

double io_value(proc_attribute attribute, const IO_COUNTERS &io)
{
	const ULONGLONG values[] = {io.ReadTransferCount, io.ReadOperationCount, io.WriteTransferCount,
		io.WriteOperationCount, io.OtherTransferCount, io.OtherOperationCount};

	return static_cast<double>(values[attribute - PROC_IO_READ_B]);
}

/* An attribute's value from the process list's snapshot; false for those it lacks. */
bool snapshot_value(const SYSTEM_PROCESS_INFORMATION *info, proc_attribute attribute, double *value)
{
	const VM_COUNTERS &m = info->VirtualMemoryCounters;

	switch (attribute) {
	case PROC_VMSIZE:
	case PROC_WKSET:
	case PROC_PF:
		*value = memory_value(attribute, m.PagefileUsage, m.WorkingSetSize, m.PageFaultCount);
		return true;
	case PROC_KTIME:
	case PROC_UTIME: {
		const LARGE_INTEGER &t = PROC_KTIME == attribute ? info->KernelTime : info->UserTime;

		*value = static_cast<double>(static_cast<uint64_t>(t.QuadPart) / 10000);
		return true;
	}
	case PROC_GDIOBJ:
	case PROC_USEROBJ:
		return false;
	default:
		*value = io_value(attribute, info->IoCounters);
		return true;
	}
}

/* An attribute's value asked of the opened process; FAIL when the process does not give
 * it (it may have ended since it was opened). */
int opened_value(HANDLE process, proc_attribute attribute, double *value)
{
	switch (attribute) {
	case PROC_VMSIZE:
	case PROC_WKSET:
	case PROC_PF: {
		PROCESS_MEMORY_COUNTERS m;

		if (0 == GetProcessMemoryInfo(process, &m, sizeof(m)))
			return FAIL;

		*value = memory_value(attribute, m.PagefileUsage, m.WorkingSetSize, m.PageFaultCount);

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

		*value = io_value(attribute, io);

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

struct count_context {
	const char *user_filter;
	uint64_t matching;
};

void count_process(const proc_seen *process, void *context)
{
	count_context *c = (count_context *)context;
	char user[PROC_NAME_SIZE];

	/* The user is looked up only when the filter asks for it. */
	if ('\0' == *c->user_filter || proc_filter_matches(c->user_filter, process_user(process->handle, user,
			sizeof(user))))
		c->matching++;
}

struct aggregate_context {
	proc_attribute attribute;
	proc_aggregate aggregate;
	size_t combined;
	double value;
};

void aggregate_process(const proc_seen *process, void *context)
{
	aggregate_context *c = (aggregate_context *)context;
	double one;

	if ((NULL != process->info && snapshot_value(process->info, c->attribute, &one)) ||
			SUCCEED == opened_value(process->handle, c->attribute, &one))
		c->value = proc_combine(c->aggregate, c->combined++, c->value, one);
}

} // namespace

int proc_num(const char *key, const char *params, unsigned flags, item_result *result)
{
	char name_filter[PROC_PARAM_SIZE], user_filter[PROC_PARAM_SIZE];

	if (2 < param_count(params) || 0 != param_get(params, 1, name_filter, sizeof(name_filter)))
		return ITEM_FAIL;

	if (0 != param_get(params, 2, user_filter, sizeof(user_filter)))
		*user_filter = '\0';

	count_context c = {user_filter, 0};

	if (SUCCEED != proc_list_matching(name_filter, count_process, &c))
		return ITEM_FAIL;

	result_set_uint64(result, c.matching);

	return ITEM_OK;
}

int proc_info(const char *key, const char *params, unsigned flags, item_result *result)
{
	char name_filter[PROC_PARAM_SIZE], attribute_word[PROC_PARAM_SIZE], type_word[PROC_PARAM_SIZE];
	aggregate_context c = {PROC_VMSIZE, PROC_AVG, 0, 0};

	if (3 < param_count(params) || 0 != param_get(params, 1, name_filter, sizeof(name_filter)) ||
			'\0' == *name_filter)
		return ITEM_FAIL;

	if (0 != param_get(params, 2, attribute_word, sizeof(attribute_word)))
		*attribute_word = '\0';

	if (0 != param_get(params, 3, type_word, sizeof(type_word)))
		*type_word = '\0';

	if (SUCCEED != proc_attribute_by_name(attribute_word, &c.attribute) ||
			SUCCEED != proc_aggregate_by_name(type_word, &c.aggregate) || !attribute_available(c.attribute))
		return ITEM_FAIL;

	if (SUCCEED != proc_list_matching(name_filter, aggregate_process, &c))
		return ITEM_FAIL;

	result_set_double(result, c.value);

	return ITEM_OK;
}
