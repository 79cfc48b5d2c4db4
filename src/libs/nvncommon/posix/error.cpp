/* Native stand-ins of the lowest layer's messages: standard error, the kernel's thread
 * id, and strerror texts in place of message tables. */
#include "nvncommon/error.h"
#include "nvncommon/str.h"

#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

long nvn_thread_id(void)
{
	return static_cast<long>(syscall(SYS_gettid));
}

void console_write(const char *line, size_t length)
{
	fwrite(line, 1, length, stderr);
	fflush(stderr);
}

void errno_description(int number, char *buffer, size_t size)
{
	/* The XSI strerror_r is thread-safe; _GNU_SOURCE would give the other one. */
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
	bounded_copy(buffer, strerror_r(number, buffer, size), size);
#else
	if (0 != strerror_r(number, buffer, size))
		bounded_printf(buffer, size, "unknown error %d", number);
#endif
}

const char *nvn_system_error_text(unsigned long code)
{
	static NVN_THREAD_LOCAL(char) text[1024];
	char description[1000];

	errno_description(static_cast<int>(code), description, sizeof(description));
	bounded_printf(text, sizeof(text), "[0x%08lX] %s", code & 0xFFFFFFFFul, description);

	return text;
}

const char *nvn_module_error_text(unsigned long code, const wchar_t *module)
{
	static NVN_THREAD_LOCAL(char) text[1024];

	bounded_printf(text, sizeof(text), "[0x%08lX] unable to find message text: %s", code & 0xFFFFFFFFul,
			nvn_system_error_text(code));

	return text;
}
