/* The Windows side of the lowest layer's messages: standard error as UTF-16 on a
 * console, the thread id, and the message-table texts of system error codes. */
#include "nvncommon/error.h"
#include "nvncommon/str.h"

#include <windows.h>

#include <limits.h>
#include <stdio.h>
#include <string.h>

namespace {

const size_t ERROR_TEXT_SIZE = 1024;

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

long nvn_thread_id(void)
{
	return static_cast<long>(GetCurrentThreadId());
}

void console_write(const char *line, size_t length)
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
	static NVN_THREAD_LOCAL(char) text[ERROR_TEXT_SIZE];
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
	static NVN_THREAD_LOCAL(char) text[ERROR_TEXT_SIZE];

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
