/* The Windows side of event log monitoring: the five reading calls, the event log key
 * of the registry, and message files loaded as data and formatted with FormatMessageW. */
#include "norvane_agent/eventlog/eventlog_os.h"
#include "nvncommon/str.h"
#include "nvncommon/wide.h"

#include <windows.h>

#include <wchar.h>

static_assert(EVENTLOG_ERROR_INSUFFICIENT_BUFFER == ERROR_INSUFFICIENT_BUFFER, "the shared error code");
static_assert(EVENTLOG_ERROR_FILE_NOT_FOUND == ERROR_FILE_NOT_FOUND, "the shared error code");

namespace {

#define EVENTLOG_KEY L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\"

/* Registry paths and expanded message file paths are limited to this many characters. */
const size_t PATH_SIZE = MAX_PATH;

/* Flags of the rendering: the message's own line breaks become blanks, %n stays one. */
const DWORD FORMAT_FLAGS = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
		FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_MAX_WIDTH_MASK;

unsigned long system_open(const wchar_t *log_name, void **handle)
{
	HANDLE h = OpenEventLogW(NULL, log_name);

	if (NULL == h)
		return GetLastError();

	*handle = h;

	return 0;
}

unsigned long system_count(void *handle, uint32_t *count)
{
	DWORD n;

	if (!GetNumberOfEventLogRecords(handle, &n))
		return GetLastError();

	*count = n;

	return 0;
}

unsigned long system_oldest(void *handle, uint32_t *oldest)
{
	DWORD n;

	if (!GetOldestEventLogRecord(handle, &n))
		return GetLastError();

	*oldest = n;

	return 0;
}

unsigned long system_read(void *handle, uint32_t record_number, unsigned char *buffer, uint32_t size,
                          uint32_t *bytes_read, uint32_t *bytes_needed)
{
	DWORD got = 0, needed = 0;

	if (!ReadEventLogW(handle, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, record_number, buffer, size, &got,
			&needed)) {
		*bytes_needed = needed;
		return GetLastError();
	}

	*bytes_read = got;

	return 0;
}

void system_close(void *handle)
{
	CloseEventLog(handle);
}

const eventlog_reader system_reader = {system_open, system_count, system_oldest, system_read, system_close};

/* A registry string value as UTF-8; null when absent or not a string. The data need not
 * end in a terminator, so one is added. */
char *query_string(HKEY key, const wchar_t *name)
{
	DWORD type, size = 0;
	wchar_t *data;
	char *text = NULL;

	if (ERROR_SUCCESS != RegQueryValueExW(key, name, NULL, &type, NULL, &size))
		return NULL;

	if (REG_SZ != type && REG_EXPAND_SZ != type)
		return NULL;

	data = (wchar_t *)NVN_MALLOC(NULL, size + 2 * sizeof(wchar_t));

	if (ERROR_SUCCESS == RegQueryValueExW(key, name, NULL, &type, (BYTE *)data, &size) &&
			(REG_SZ == type || REG_EXPAND_SZ == type)) {
		data[size / sizeof(wchar_t)] = L'\0';
		text = wide_to_utf8(data);
	}

	free(data);

	return text;
}

/* The placeholders of inserts a record does not carry: a message asking for one shows
 * the reference itself, as the event viewer does. */
const wchar_t *missing_insert(int index)
{
	static wchar_t placeholders[EVENTLOG_MAX_INSERTS][8];
	static const bool ready = [] {
		for (int i = 0; i < EVENTLOG_MAX_INSERTS; i++)
			bounded_wprintf_fit(placeholders[i], NVN_ARRAY_SIZE(placeholders[i]), L"%%%d", i + 1);
		return true;
	}();

	(void)ready;

	return placeholders[index];
}

}

const eventlog_reader *eventlog_system_reader(void)
{
	return &system_reader;
}

unsigned long eventlog_key_check(const wchar_t *log_name)
{
	wchar_t path[PATH_SIZE];
	HKEY key;
	LSTATUS status;

	/* A classic log's key path fits; a longer name can only be a channel's. */
	if (SUCCEED != bounded_wprintf_fit(path, PATH_SIZE, EVENTLOG_KEY L"%ls", log_name))
		return ERROR_FILE_NOT_FOUND;

	if (ERROR_SUCCESS != (status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key)))
		return (unsigned long)status;

	RegCloseKey(key);

	return 0;
}

void get_message_files(const char *log_name, const char *source, char **event_files, char **parameter_files)
{
	wchar_t path[PATH_SIZE], *wide_log = utf8_to_wide(log_name), *wide_source = utf8_to_wide(source);
	HKEY key;
	int fits = bounded_wprintf_fit(path, PATH_SIZE, EVENTLOG_KEY L"%ls\\%ls", wide_log, wide_source);

	*event_files = NULL;
	*parameter_files = NULL;
	free(wide_log);
	free(wide_source);

	if (SUCCEED != fits || ERROR_SUCCESS != RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ,
			&key)) {
		return;
	}

	*event_files = query_string(key, L"EventMessageFile");
	*parameter_files = query_string(key, L"ParameterMessageFile");
	RegCloseKey(key);
}

void *load_message_file(const char *path)
{
	wchar_t expanded[PATH_SIZE], *wide;
	DWORD n;

	if (NULL == path || '\0' == *path)
		return NULL;

	wide = utf8_to_wide(path);
	n = ExpandEnvironmentStringsW(wide, expanded, PATH_SIZE);
	free(wide);

	if (0 == n || PATH_SIZE < n)
		return NULL;

	return LoadLibraryExW(expanded, NULL, LOAD_LIBRARY_AS_DATAFILE);
}

void free_message_file(void *module)
{
	FreeLibrary((HMODULE)module);
}

char *format_event_message(void *module, uint32_t message_id, char *const *inserts, int insert_count)
{
	DWORD_PTR arguments[EVENTLOG_MAX_INSERTS];
	wchar_t *wide[EVENTLOG_MAX_INSERTS], *formatted = NULL;
	DWORD flags = FORMAT_FLAGS;
	char *text = NULL;
	int converted = 0;

	if (NULL != inserts) {
		for (; converted < insert_count && converted < EVENTLOG_MAX_INSERTS; converted++)
			arguments[converted] = (DWORD_PTR)(wide[converted] = utf8_to_wide(inserts[converted]));

		for (int i = converted; i < EVENTLOG_MAX_INSERTS; i++)
			arguments[i] = (DWORD_PTR)missing_insert(i);
	} else {
		/* A parameter message comes without inserts; any it names must not be read. */
		flags = (flags & ~FORMAT_MESSAGE_ARGUMENT_ARRAY) | FORMAT_MESSAGE_IGNORE_INSERTS;
	}

	if (0 != FormatMessageW(flags, module, message_id, LANG_USER_DEFAULT, (wchar_t *)&formatted, 0,
			NULL != inserts ? (va_list *)arguments : NULL)) {
		text = wide_to_utf8(formatted);
		trim_right(text, "\r\n ");
		LocalFree(formatted);
	}

	for (int i = 0; i < converted; i++)
		free(wide[i]);

	return text;
}
