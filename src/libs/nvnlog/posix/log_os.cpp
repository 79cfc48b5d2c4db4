/* Native stand-ins of the log's platform side: C stdio files, localtime_r, and
 * standard error in place of the event log. */
#include "nvnlog/log.h"
#include "nvnlog/log_os.h"

#include "nvncommon/str.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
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

/* realpath() of the file, or of its folder while the file does not exist. */
void log_file_identity(const char *path, char *identity, size_t size)
{
	char resolved[PATH_MAX], folder[PATH_MAX];
	const char *slash = strrchr(path, '/');

	if (NULL != realpath(path, resolved)) {
		bounded_copy(identity, resolved, size);
		return;
	}

	/* "." for a bare name, "/" for a name in the root. */
	size_t length = NULL == slash ? 1 : slash == path ? 1 : (size_t)(slash - path);

	bounded_copy(folder, NULL == slash ? "." : path, length < sizeof(folder) ? length + 1 : sizeof(folder));

	if (NULL != realpath(folder, resolved))
		bounded_printf(identity, size, "%s/%s", resolved, NULL == slash ? path : slash + 1);
	else
		bounded_copy(identity, path, size);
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
