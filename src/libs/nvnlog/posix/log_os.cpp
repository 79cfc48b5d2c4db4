/* Native stand-ins of the log's platform side: C stdio files, localtime_r, standard
 * error in place of the event log, and strerror texts in place of message tables. */
#include "nvnlog/log.h"
#include "nvnlog/log_os.h"
#include "nvncommon/str.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

void log_local_time(log_time *t)
{
	struct timespec ts;
	struct tm tm;

	clock_gettime(CLOCK_REALTIME, &ts);
	localtime_r(&ts.tv_sec, &tm);
	t->year = tm.tm_year + 1900;
	t->month = tm.tm_mon + 1;
	t->day = tm.tm_mday;
	t->hour = tm.tm_hour;
	t->minute = tm.tm_min;
	t->second = tm.tm_sec;
	t->milliseconds = ts.tv_nsec / 1000000;
}

FILE *log_file_open(const char *path, const char *mode)
{
	return fopen(path, mode);
}

int log_file_size(const char *path, uint64_t *size)
{
	struct stat st;

	if (0 != stat(path, &st))
		return FAIL;

	*size = static_cast<uint64_t>(st.st_size);

	return SUCCEED;
}

int log_file_remove(const char *path)
{
	return 0 == remove(path) ? SUCCEED : FAIL;
}

int log_file_rename(const char *from, const char *to)
{
	return 0 == rename(from, to) ? SUCCEED : FAIL;
}

/* There is no event log here: a non-null token makes reports go to standard error. */
void *log_event_source_open(void)
{
	static char token;

	return &token;
}

void log_event_report(void *source, int level, const char *message)
{
	if (NULL != source)
		nvn_print_error("%s", message);
}

void log_event_source_close(void *source)
{
}

void log_console_write(const char *line, size_t length)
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
	static thread_local char text[1024];
	char description[1000];

	errno_description(static_cast<int>(code), description, sizeof(description));
	bounded_printf(text, sizeof(text), "[0x%08lX] %s", code & 0xFFFFFFFFul, description);

	return text;
}

const char *nvn_module_error_text(unsigned long code, const wchar_t *module)
{
	static thread_local char text[1024];

	bounded_printf(text, sizeof(text), "[0x%08lX] unable to find message text: %s", code & 0xFFFFFFFFul,
			nvn_system_error_text(code));

	return text;
}
