/* Windows service items over the service control manager: service_state by key or
 * display name, and services filtered by start type, state and an exclude list, from one
 * enumeration per request. */
#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/services.h"
#include "nvnsysinfo/win32/service_calls.h"

#include "nvncommon/key.h"
#include "nvncommon/str.h"
#include "nvncommon/wide.h"
#include "nvnlog/log.h"

#include <windows.h>

#include <string.h>

#include <atomic>

namespace {

const size_t SERVICE_NAME_SIZE = 2048;
const size_t SERVICE_TYPE_SIZE = 16;
const size_t SERVICE_STATE_SIZE = 24;
const size_t SERVICE_EXCLUDE_SIZE = 2048;
const DWORD SERVICE_CONFIG_SIZE = 8 * 1024;

/* Under Wine, a manager handle opened while other threads of the process talk to the
 * service control manager now and then lands in the wrong RPC association, and every
 * call on it fails with ERROR_INVALID_HANDLE; a new handle works. A use of the manager
 * that fails so is begun again on a new one, this many times in all. */
const int MANAGER_ATTEMPTS = 4;

/* The size the last enumeration took: the next one starts with a buffer that large, so
 * that it is usually one call. */
std::atomic<DWORD> enumeration_size(16 * 1024);

/* Calls visit for every service of the types, in the order of the system's enumeration,
 * until it returns false. A call that runs out of room returns what fitted and the size
 * of the rest, and the next one goes on from the resume handle. The error of a call that
 * fails otherwise (logged), ERROR_SUCCESS when the walk ended: what was visited until a
 * failure is not the whole list. */
template <typename F>
DWORD for_each_service(SC_HANDLE manager, DWORD types, F visit)
{
	const service_calls *calls = service_calls_current();
	DWORD size = enumeration_size.load(std::memory_order_relaxed), total = 0, needed = 0, count = 0, resume = 0;
	BYTE *buffer = (BYTE *)NVN_MALLOC(NULL, size);
	DWORD ret = ERROR_SUCCESS;

	for (bool more = true; more;) {
		BOOL done = calls->enum_services(manager, types, buffer, size, &needed, &count, &resume);
		DWORD error = 0 == done ? GetLastError() : ERROR_SUCCESS;

		if (0 == done && ERROR_MORE_DATA != error) {
			nvn_log(LOGLEVEL_DEBUG, "EnumServicesStatusExW() failed: %s", nvn_system_error_text(error));
			ret = error;
			break;
		}

		const ENUM_SERVICE_STATUS_PROCESSW *entries = (const ENUM_SERVICE_STATUS_PROCESSW *)buffer;

		for (DWORD i = 0; more && i < count; i++)
			more = visit(&entries[i]);

		if (0 != done || 0 == needed) {
			if (0 < total)
				enumeration_size.store(total + size, std::memory_order_relaxed);
			break;
		}

		total += size;

		if (size < needed) {
			size = needed;
			buffer = (BYTE *)NVN_REALLOC(buffer, size);
		}
	}

	free(buffer);

	return ret;
}

/* The service whose key name, or else whose display name (in any letter case), is the
 * name; NULL in *service when there is none. Display names are looked up in the
 * enumeration rather than with GetServiceKeyNameW, which under Wine never returns when
 * another thread of the process talks to the service control manager at the same time.
 * The enumeration's error when it fails before the name is found. */
DWORD open_service_by_name(SC_HANDLE manager, const char *name, SC_HANDLE *service)
{
	wchar_t *wide = utf8_to_wide(name);
	DWORD ret = ERROR_SUCCESS;

	if (NULL == (*service = OpenServiceW(manager, wide, SERVICE_QUERY_STATUS))) {
		const DWORD types = SERVICE_WIN32 | SERVICE_DRIVER;

		ret = for_each_service(manager, types, [&](const ENUM_SERVICE_STATUS_PROCESSW *entry) {
			if (NULL == entry->lpDisplayName ||
					CSTR_EQUAL != CompareStringOrdinal(entry->lpDisplayName, -1, wide, -1, TRUE))
				return true;

			*service = OpenServiceW(manager, entry->lpServiceName, SERVICE_QUERY_STATUS);
			return false;
		});
	}

	free(wide);

	return ret;
}

/* The start type filter asks the service's configuration; a service that cannot be
 * opened or asked does not pass it. */
bool start_type_matches(SC_HANDLE manager, const wchar_t *name, uint32_t start_type)
{
	if (SERVICE_START_ANY == start_type)
		return true;

	SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_CONFIG);

	if (NULL == service)
		return false;

	/* The documented largest configuration fits, so one call answers. */
	DWORD size = SERVICE_CONFIG_SIZE, needed = 0;
	QUERY_SERVICE_CONFIGW *config = (QUERY_SERVICE_CONFIGW *)NVN_MALLOC(NULL, size);
	BOOL read = QueryServiceConfigW(service, config, size, &needed);

	if (0 == read && ERROR_INSUFFICIENT_BUFFER == GetLastError()) {
		config = (QUERY_SERVICE_CONFIGW *)NVN_REALLOC(config, needed);
		read = QueryServiceConfigW(service, config, needed, &needed);
	}

	bool matches = 0 != read && start_type == config->dwStartType;

	free(config);
	CloseServiceHandle(service);

	return matches;
}

/* The cheap filters first: the exclude list and the state the enumeration gave; the
 * configuration only for the services they keep. */
void append_matching(SC_HANDLE manager, const ENUM_SERVICE_STATUS_PROCESSW *entry, uint32_t start_type,
		uint32_t state_bits, const char *exclude, char **text, size_t *capacity, size_t *length)
{
	if (0 == (state_bits & service_state_bit(entry->ServiceStatusProcess.dwCurrentState)))
		return;

	char *name = wide_to_utf8(entry->lpServiceName);

	if (SUCCEED != list_contains(exclude, name, ',') && start_type_matches(manager, entry->lpServiceName, start_type)) {
		strbuf_append(text, capacity, length, name);
		strbuf_append_char(text, capacity, length, '\n');
	}

	free(name);
}

/* Runs use on a manager handle of its own, and again on a new one after a failure with
 * ERROR_INVALID_HANDLE (MANAGER_ATTEMPTS). The error of the last run; a manager that
 * cannot be opened is a failure too. */
template <typename F>
DWORD with_manager(F use)
{
	for (int attempt = 1;; attempt++) {
		SC_HANDLE manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);

		if (NULL == manager)
			return GetLastError();

		DWORD error = use(manager);

		CloseServiceHandle(manager);

		if (ERROR_INVALID_HANDLE != error || MANAGER_ATTEMPTS == attempt)
			return error;
	}
}

} // namespace

int service_state(const char *key, const char *params, unsigned flags, item_result *result)
{
	char name[SERVICE_NAME_SIZE];

	if (1 != param_count(params) || 0 != param_get(params, 1, name, sizeof(name)) || '\0' == *name)
		return ITEM_FAIL;

	int code = SERVICE_CODE_NO_SERVICE;
	DWORD error = with_manager([&](SC_HANDLE manager) {
		SC_HANDLE service;
		DWORD found = open_service_by_name(manager, name, &service);

		if (ERROR_SUCCESS != found)
			return found;

		code = SERVICE_CODE_NO_SERVICE;

		if (NULL != service) {
			SERVICE_STATUS status;

			code = 0 != QueryServiceStatus(service, &status) ? service_state_code(status.dwCurrentState) :
					SERVICE_CODE_UNKNOWN;
			CloseServiceHandle(service);
		}

		return (DWORD)ERROR_SUCCESS;
	});

	if (ERROR_SUCCESS != error)
		return ITEM_FAIL;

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

	char *text = NULL;
	size_t capacity = 0, length = 0;
	DWORD error = with_manager([&](SC_HANDLE manager) {
		/* A walk begun again lists from the start. */
		length = 0;

		return for_each_service(manager, SERVICE_WIN32, [&](const ENUM_SERVICE_STATUS_PROCESSW *entry) {
			append_matching(manager, entry, start_type, state_bits, exclude, &text, &capacity, &length);
			return true;
		});
	});

	if (ERROR_SUCCESS == error)
		result_set_string(result, 0 != length ? text : "0");

	free(text);

	return ERROR_SUCCESS == error ? ITEM_OK : ITEM_FAIL;
}
