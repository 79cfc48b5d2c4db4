/* Windows service items over the service control manager: service_state by key or
 * display name, and services filtered by start type, state and an exclude list. */
#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/service.h"

#include "nvncommon/key.h"
#include "nvncommon/str.h"
#include "nvncommon/wide.h"

#include <windows.h>

#include <string.h>

namespace {

const size_t SERVICE_NAME_SIZE = 2048;
const size_t SERVICE_TYPE_SIZE = 16;
const size_t SERVICE_STATE_SIZE = 24;
const size_t SERVICE_EXCLUDE_SIZE = 2048;

/* Calls visit for every service of the types, in the order of the system's enumeration,
 * until it returns false. The first call has no buffer and learns the size; later calls go
 * on from the resume handle until nothing more is needed. */
template <typename F>
void for_each_service(SC_HANDLE manager, DWORD types, F visit)
{
	BYTE *buffer = NULL;
	DWORD size = 0, needed = 0, count = 0, resume = 0;

	for (bool more = true; more;) {
		BOOL done = EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, types, SERVICE_STATE_ALL, buffer, size,
				&needed, &count, &resume, NULL);

		if (0 == done && ERROR_MORE_DATA != GetLastError())
			break;

		const ENUM_SERVICE_STATUS_PROCESSW *entries = (const ENUM_SERVICE_STATUS_PROCESSW *)buffer;

		for (DWORD i = 0; more && i < count; i++)
			more = visit(&entries[i]);

		if (0 != done || 0 == needed)
			break;

		if (size < needed) {
			size = needed;
			buffer = (BYTE *)NVN_REALLOC(buffer, size);
		}
	}

	free(buffer);
}

/* The service whose key name, or else whose display name (in any letter case), is the
 * name. Display names are looked up in the enumeration rather than with
 * GetServiceKeyNameW, which under Wine never returns when another thread of the process
 * talks to the service control manager at the same time. */
SC_HANDLE open_service_by_name(SC_HANDLE manager, const char *name)
{
	wchar_t *wide = utf8_to_wide(name);
	SC_HANDLE service = OpenServiceW(manager, wide, SERVICE_QUERY_STATUS);

	if (NULL == service) {
		for_each_service(manager, SERVICE_WIN32 | SERVICE_DRIVER, [&](const ENUM_SERVICE_STATUS_PROCESSW *entry) {
			if (NULL == entry->lpDisplayName ||
					CSTR_EQUAL != CompareStringOrdinal(entry->lpDisplayName, -1, wide, -1, TRUE))
				return true;

			service = OpenServiceW(manager, entry->lpServiceName, SERVICE_QUERY_STATUS);
			return false;
		});
	}

	free(wide);

	return service;
}

bool start_type_matches(SC_HANDLE service, uint32_t start_type)
{
	if (SERVICE_START_ANY == start_type)
		return true;

	DWORD needed = 0;

	if (0 != QueryServiceConfigW(service, NULL, 0, &needed) || ERROR_INSUFFICIENT_BUFFER != GetLastError())
		return false;

	QUERY_SERVICE_CONFIGW *config = (QUERY_SERVICE_CONFIGW *)NVN_MALLOC(NULL, needed);
	bool matches = 0 != QueryServiceConfigW(service, config, needed, &needed) && start_type == config->dwStartType;

	free(config);

	return matches;
}

bool state_matches(SC_HANDLE service, uint32_t bits)
{
	SERVICE_STATUS status;

	return 0 != QueryServiceStatus(service, &status) && 0 != (bits & service_state_bit(status.dwCurrentState));
}

void append_matching(SC_HANDLE manager, const ENUM_SERVICE_STATUS_PROCESSW *entry, uint32_t start_type,
		uint32_t state_bits, const char *exclude, char **text, size_t *capacity, size_t *length)
{
	SC_HANDLE service = OpenServiceW(manager, entry->lpServiceName, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);

	if (NULL == service)
		return;

	if (start_type_matches(service, start_type) && state_matches(service, state_bits)) {
		char *name = wide_to_utf8(entry->lpServiceName);

		if (SUCCEED != list_contains(exclude, name, ',')) {
			strbuf_append(text, capacity, length, name);
			strbuf_append_char(text, capacity, length, '\n');
		}

		free(name);
	}

	CloseServiceHandle(service);
}

} // namespace

int service_state(const char *key, const char *params, unsigned flags, item_result *result)
{
	char name[SERVICE_NAME_SIZE];

	if (1 != param_count(params) || 0 != param_get(params, 1, name, sizeof(name)) || '\0' == *name)
		return ITEM_FAIL;

	SC_HANDLE manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);

	if (NULL == manager)
		return ITEM_FAIL;

	SC_HANDLE service = open_service_by_name(manager, name);
	int code = SERVICE_CODE_NO_SERVICE;

	if (NULL != service) {
		SERVICE_STATUS status;

		code = 0 != QueryServiceStatus(service, &status) ? service_state_code(status.dwCurrentState) :
				SERVICE_CODE_UNKNOWN;
		CloseServiceHandle(service);
	}

	CloseServiceHandle(manager);
	result_set_uint64(result, static_cast<uint64_t>(code));

	return ITEM_OK;
}

int services(const char *key, const char *params, unsigned flags, item_result *result)
{
	char type[SERVICE_TYPE_SIZE], state[SERVICE_STATE_SIZE], exclude[SERVICE_EXCLUDE_SIZE];
	uint32_t start_type, state_bits;

	if (3 < param_count(params))
		return ITEM_FAIL;

	if (0 != param_get(params, 1, type, sizeof(type)))
		*type = '\0';

	if (0 != param_get(params, 2, state, sizeof(state)))
		*state = '\0';

	if (0 != param_get(params, 3, exclude, sizeof(exclude)))
		*exclude = '\0';

	if (SUCCEED != service_start_type_by_name(type, &start_type) ||
			SUCCEED != service_state_bits_by_name(state, &state_bits))
		return ITEM_FAIL;

	SC_HANDLE manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);

	if (NULL == manager)
		return ITEM_FAIL;

	char *text = NULL;
	size_t capacity = 0, length = 0;

	for_each_service(manager, SERVICE_WIN32, [&](const ENUM_SERVICE_STATUS_PROCESSW *entry) {
		append_matching(manager, entry, start_type, state_bits, exclude, &text, &capacity, &length);
		return true;
	});

	CloseServiceHandle(manager);

	result_set_string(result, NULL != text ? text : "0");
	free(text);

	return ITEM_OK;
}
