/* The Windows side of the log: files by wide path, local time, the event log and the
 * message-table error texts. */
#include "nvnlog/log.h"
#include "nvnlog/log_os.h"
#include "nvncommon/str.h"

#include <windows.h>

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>

namespace {

const size_t ERROR_TEXT_SIZE = 1024;

/* Converts into a caller buffer: the log must not allocate through the checked functions. */
bool to_wide(const char *text, wchar_t *wide, int count)
{
	return 0 != MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, count);
}

/* Appends UTF-16 text as UTF-8 within the buffer, cutting only between characters. */
void append_wide(char *buffer, size_t size, const wchar_t *wide)
{
	char utf8[4 * ERROR_TEXT_SIZE];
	size_t used = strlen(buffer);

	if (0 == WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof(utf8), NULL, NULL))
		return;

	size_t n = strlen(utf8);

	if (used + n >= size)
		n = utf8_complete_length(utf8, size - used - 1);

	memcpy(buffer + used, utf8, n);
	buffer[used + n] = '\0';
}

/* Looks a message up and appends it; FALSE with the lookup's error code when there is none. */
bool append_message(char *buffer, DWORD flags, const void *source, unsigned long code, DWORD *error)
{
	wchar_t message[ERROR_TEXT_SIZE];

	if (0 == FormatMessageW(flags | FORMAT_MESSAGE_IGNORE_INSERTS, source, static_cast<DWORD>(code),
			MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), message, ERROR_TEXT_SIZE, NULL)) {
		*error = GetLastError();
		return false;
	}

	append_wide(buffer, ERROR_TEXT_SIZE, message);
	trim_right(buffer, "\r\n ");

	return true;
}

}

void log_local_time(log_time *t)
{
	SYSTEMTIME st;

	GetLocalTime(&st);
	t->year = st.wYear;
	t->month = st.wMonth;
	t->day = st.wDay;
	t->hour = st.wHour;
	t->minute = st.wMinute;
	t->second = st.wSecond;
	t->milliseconds = st.wMilliseconds;
}

FILE *log_file_open(const char *path, const char *mode)
{
	wchar_t wide_path[MAX_PATH * 8], wide_mode[8];

	/* "N": commands are started with handle inheritance on, and a child that got the log
	 * file from a line being written in another thread would keep it open, so that the
	 * next rotation could not rename it. */
	if (!to_wide(path, wide_path, NVN_ARRAY_SIZE(wide_path)) || !to_wide(mode, wide_mode, NVN_ARRAY_SIZE(wide_mode) - 1))
		return NULL;

	size_t n = wcslen(wide_mode);
	wide_mode[n] = L'N';
	wide_mode[n + 1] = L'\0';

	return _wfopen(wide_path, wide_mode);
}

int log_file_size(const char *path, uint64_t *size)
{
	wchar_t wide_path[MAX_PATH * 8];
	struct _stat64 st;

	if (!to_wide(path, wide_path, NVN_ARRAY_SIZE(wide_path)) || 0 != _wstat64(wide_path, &st))
		return FAIL;

	*size = static_cast<uint64_t>(st.st_size);

	return SUCCEED;
}

int log_file_remove(const char *path)
{
	wchar_t wide_path[MAX_PATH * 8];

	if (!to_wide(path, wide_path, NVN_ARRAY_SIZE(wide_path)))
		return FAIL;

	return 0 == _wremove(wide_path) ? SUCCEED : FAIL;
}

int log_file_rename(const char *from, const char *to)
{
	wchar_t wide_from[MAX_PATH * 8], wide_to[MAX_PATH * 8];

	if (!to_wide(from, wide_from, NVN_ARRAY_SIZE(wide_from)) || !to_wide(to, wide_to, NVN_ARRAY_SIZE(wide_to))) {
		errno = EINVAL;
		return FAIL;
	}

	return 0 == _wrename(wide_from, wide_to) ? SUCCEED : FAIL;
}

void *log_event_source_open(void)
{
	wchar_t name[NVN_ARRAY_SIZE(event_source_name)];

	if (!to_wide(event_source_name, name, NVN_ARRAY_SIZE(name)))
		return NULL;

	return RegisterEventSourceW(NULL, name);
}

void log_event_report(void *source, int level, const char *message)
{
	wchar_t thread[20];
	const wchar_t *strings[2];
	WORD type;

	if (NULL == source)
		return;

	switch (level) {
	case LOGLEVEL_CRITICAL:
	case LOGLEVEL_ERROR:
		type = EVENTLOG_ERROR_TYPE;
		break;
	case LOGLEVEL_WARNING:
		type = EVENTLOG_WARNING_TYPE;
		break;
	default:
		type = EVENTLOG_INFORMATION_TYPE;
		break;
	}

	_snwprintf(thread, NVN_ARRAY_SIZE(thread), L"[%li]: ", nvn_thread_id());
	thread[NVN_ARRAY_SIZE(thread) - 1] = L'\0';

	/* Plain heap memory: the out-of-memory path logs through here. */
	int count = MultiByteToWideChar(CP_UTF8, 0, message, -1, NULL, 0);
	wchar_t *wide = 0 < count ? static_cast<wchar_t *>(malloc(sizeof(wchar_t) * static_cast<size_t>(count))) : NULL;

	if (NULL == wide || 0 == MultiByteToWideChar(CP_UTF8, 0, message, -1, wide, count)) {
		free(wide);
		return;
	}

	strings[0] = thread;
	strings[1] = wide;
	ReportEventW(static_cast<HANDLE>(source), type, 0, 1, NULL, 2, 0, strings, NULL);
	free(wide);
}

void log_event_source_close(void *source)
{
	DeregisterEventSource(static_cast<HANDLE>(source));
}

void log_console_write(const char *line, size_t length)
{
	HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
	DWORD mode;

	/* A console shows UTF-8 bytes in its own code page: it gets the text as UTF-16. A file or
	 * pipe gets the bytes as they are. */
	if (NULL != handle && INVALID_HANDLE_VALUE != handle && 0 != GetConsoleMode(handle, &mode) &&
			length < INT_MAX) {
		int count = MultiByteToWideChar(CP_UTF8, 0, line, static_cast<int>(length), NULL, 0);
		wchar_t *wide = 0 < count ? static_cast<wchar_t *>(malloc(sizeof(wchar_t) * static_cast<size_t>(count))) :
				NULL;

		if (NULL != wide && 0 != MultiByteToWideChar(CP_UTF8, 0, line, static_cast<int>(length), wide, count)) {
			DWORD written;

			fflush(stderr);
			WriteConsoleW(handle, wide, static_cast<DWORD>(count), &written, NULL);
			free(wide);
			return;
		}

		free(wide);
	}

	fwrite(line, 1, length, stderr);
	fflush(stderr);
}

void errno_description(int number, char *buffer, size_t size)
{
	if (0 != strerror_s(buffer, size, number))
		bounded_printf(buffer, size, "unknown error %d", number);
}

const char *nvn_system_error_text(unsigned long code)
{
	static thread_local char text[ERROR_TEXT_SIZE];
	DWORD error = 0;

	bounded_printf(text, sizeof(text), "[0x%08lX] ", code & 0xFFFFFFFFul);

	if (!append_message(text, FORMAT_MESSAGE_FROM_SYSTEM, NULL, code, &error)) {
		size_t used = strlen(text);
		bounded_printf(text + used, sizeof(text) - used, "unable to find message text [0x%08lX]",
				static_cast<unsigned long>(error));
	}

	return text;
}

const char *nvn_module_error_text(unsigned long code, const wchar_t *module)
{
	HMODULE handle = GetModuleHandleW(module);
	/* Taken at once: the first use of a thread-local buffer may reset the last error. */
	DWORD error = GetLastError();
	static thread_local char text[ERROR_TEXT_SIZE];

	bounded_printf(text, sizeof(text), "[0x%08lX] ", code & 0xFFFFFFFFul);

	if (NULL == handle) {
		/* the lookup's error is the one of GetModuleHandleW */
	} else if (append_message(text, FORMAT_MESSAGE_FROM_HMODULE, handle, code, &error)) {
		return text;
	}

	size_t used = strlen(text);
	bounded_printf(text + used, sizeof(text) - used, "unable to find message text: %s",
			nvn_system_error_text(error));

	return text;
}
