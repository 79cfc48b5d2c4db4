/* The Windows side of reading event log channels: the Event Log API of wevtapi.dll,
 * loaded when first needed so that the agent still starts on a system without it.
 * Wine 8 has the functions only as stubs: its EvtOpenLog fails without an error code,
 * and several others end the process when called, so nothing here runs past a failed
 * open. */
#include "norvane_agent/eventlog/eventlog_channel_os.h"
#include "norvane_agent/eventlog/eventlog_os.h"
#include "nvncommon/str.h"
#include "nvncommon/wide.h"
#include "nvncommon/win32/system_library.h"

#include <windows.h>
#include <winevt.h>

#include <wchar.h>

static_assert(EVENTLOG_ERROR_NO_MORE_ITEMS == ERROR_NO_MORE_ITEMS, "the shared error code");
static_assert(EVENTLOG_ERROR_CHANNEL_NOT_FOUND == ERROR_EVT_CHANNEL_NOT_FOUND, "the shared error code");

namespace {

/* How long one fetch of a local query may wait. */
const DWORD NEXT_TIMEOUT_MS = 5000;

struct wevtapi {
	unsigned long error;     /* 0 when every function below was found */
	decltype(&EvtOpenLog) open_log;
	decltype(&EvtGetLogInfo) get_log_info;
	decltype(&EvtQuery) query;
	decltype(&EvtNext) next;
	decltype(&EvtRender) render;
	decltype(&EvtOpenPublisherMetadata) open_publisher_metadata;
	decltype(&EvtFormatMessage) format_message;
	decltype(&EvtClose) close;
};

const wevtapi &api(void)
{
	static const wevtapi loaded = [] {
		wevtapi a = {};
		HMODULE module = nvn_load_system_library(L"wevtapi.dll");

		if (NULL == module) {
			a.error = GetLastError();
			return a;
		}

		if (!nvn_find_function(module, "EvtOpenLog", &a.open_log) || !nvn_find_function(module, "EvtGetLogInfo", &a.get_log_info) ||
				!nvn_find_function(module, "EvtQuery", &a.query) || !nvn_find_function(module, "EvtNext", &a.next) ||
				!nvn_find_function(module, "EvtRender", &a.render) ||
				!nvn_find_function(module, "EvtOpenPublisherMetadata", &a.open_publisher_metadata) ||
				!nvn_find_function(module, "EvtFormatMessage", &a.format_message) || !nvn_find_function(module, "EvtClose", &a.close)) {
			a.error = ERROR_PROC_NOT_FOUND;
		}

		return a;
	}();

	return loaded;
}

/* The error of the call that just failed. Wine's stubs of the API fail without setting
 * one, and a failure must never read as success. */
unsigned long failure(void)
{
	unsigned long error = GetLastError();

	return 0 != error ? error : ERROR_CALL_NOT_IMPLEMENTED;
}

unsigned long system_classic_key(const char *log_name)
{
	wchar_t *wide = utf8_to_wide(log_name);
	unsigned long error = eventlog_key_check(wide);

	free(wide);

	return error;
}

unsigned long log_property(EVT_HANDLE log, EVT_LOG_PROPERTY_ID id, uint64_t *value)
{
	EVT_VARIANT v;
	DWORD used;

	SetLastError(0);
	if (!api().get_log_info(log, id, sizeof(v), &v, &used))
		return failure();

	/* An empty channel has no oldest record. */
	*value = EvtVarTypeNull == (v.Type & EVT_VARIANT_TYPE_MASK) ? 0 : v.UInt64Val;

	return 0;
}

unsigned long system_open_log(const char *channel, void **log)
{
	EVT_HANDLE h;
	wchar_t *wide;

	if (0 != api().error)
		return api().error;

	wide = utf8_to_wide(channel);
	SetLastError(0);
	h = api().open_log(NULL, wide, EvtOpenChannelPath);
	free(wide);

	if (NULL == h)
		return failure();

	*log = h;

	return 0;
}

unsigned long system_count(void *log, uint64_t *record_count)
{
	return log_property(log, EvtLogNumberOfLogRecords, record_count);
}

unsigned long system_oldest(void *log, uint64_t *oldest_record)
{
	return log_property(log, EvtLogOldestRecordNumber, oldest_record);
}

unsigned long system_query(const char *channel, uint64_t first_record, void **query)
{
	wchar_t xpath[64], *wide;
	EVT_HANDLE h;

	if (0 != api().error)
		return api().error;

	bounded_wprintf_fit(xpath, NVN_ARRAY_SIZE(xpath), L"*[System[EventRecordID>=%llu]]",
			(unsigned long long)first_record);
	wide = utf8_to_wide(channel);
	SetLastError(0);
	h = api().query(NULL, wide, xpath, EvtQueryChannelPath | EvtQueryForwardDirection);
	free(wide);

	if (NULL == h)
		return failure();

	*query = h;

	return 0;
}

unsigned long system_next(void *query, void **events, uint32_t size, uint32_t *returned)
{
	DWORD got = 0;

	SetLastError(0);
	if (!api().next(query, size, (EVT_HANDLE *)events, NEXT_TIMEOUT_MS, 0, &got))
		return failure();

	*returned = got;

	return 0;
}

unsigned long system_render(void *event, char **xml)
{
	DWORD used = 0, count = 0;
	wchar_t *buffer;
	unsigned long error = 0;

	SetLastError(0);
	if (api().render(NULL, event, EvtRenderEventXml, 0, NULL, &used, &count))
		return ERROR_INVALID_DATA;

	if (ERROR_INSUFFICIENT_BUFFER != (error = failure()))
		return error;

	buffer = (wchar_t *)NVN_MALLOC(NULL, used + sizeof(wchar_t));

	if (api().render(NULL, event, EvtRenderEventXml, used, buffer, &used, &count)) {
		buffer[used / sizeof(wchar_t)] = L'\0';
		*xml = wide_to_utf8(buffer);
		error = 0;
	} else {
		error = failure();
	}

	free(buffer);

	return error;
}

unsigned long system_open_publisher(const char *provider, void **publisher)
{
	wchar_t *wide;
	EVT_HANDLE h;

	if (0 != api().error)
		return api().error;

	wide = utf8_to_wide(provider);
	SetLastError(0);
	h = api().open_publisher_metadata(NULL, wide, NULL, 0, 0);
	free(wide);

	if (NULL == h)
		return failure();

	*publisher = h;

	return 0;
}

/* Inserts that the provider's files leave unresolved still give the rest of the text. */
bool partly_formatted(unsigned long error)
{
	return ERROR_EVT_UNRESOLVED_VALUE_INSERT == error || ERROR_EVT_UNRESOLVED_PARAMETER_INSERT == error ||
			ERROR_EVT_MAX_INSERTS_REACHED == error;
}

unsigned long system_format(void *publisher, void *event, char **message)
{
	DWORD used = 0, capacity;
	wchar_t *buffer;
	unsigned long error;

	SetLastError(0);
	if (api().format_message(publisher, event, 0, 0, NULL, EvtFormatMessageEvent, 0, NULL, &used))
		return ERROR_INVALID_DATA;

	if (ERROR_INSUFFICIENT_BUFFER != (error = failure()))
		return error;

	capacity = used + 1;
	buffer = (wchar_t *)NVN_MALLOC(NULL, capacity * sizeof(wchar_t));

	if (api().format_message(publisher, event, 0, 0, NULL, EvtFormatMessageEvent, used, buffer, &used) ||
			partly_formatted(error = failure())) {
		buffer[capacity - 1] = L'\0';
		*message = wide_to_utf8(buffer);
		error = 0;
	}

	free(buffer);

	return error;
}

void system_close(void *handle)
{
	if (0 == api().error && NULL != handle)
		api().close(handle);
}

const eventlog_channel_reader system_reader = {system_classic_key, system_open_log, system_count, system_oldest,
                                               system_query, system_next, system_render, system_open_publisher,
                                               system_format, system_close};

}

const eventlog_channel_reader *eventlog_channel_system_reader(void)
{
	return &system_reader;
}
