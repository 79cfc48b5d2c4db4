/* Log output: the level filter, the log file with size-based rotation, the event log
 * and standard error, and the per-thread error texts used in messages. */
#include "nvnlog/log.h"
#include "nvnlog/log_os.h"
#include "nvncommon/mutex.h"
#include "nvncommon/str.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

const char *program_name = "norvane_agentd";
int log_file_size_limit = 1;
char event_source_name[64] = "Norvane Agent";

namespace {

const size_t LOG_PATH_SIZE = 2048;
/* Event log and console messages are cut to this size less the terminator. */
const size_t LOG_MESSAGE_SIZE = 65536;
const uint64_t MEBIBYTE = 1048576;
const char *const BACKUP_SUFFIX = ".old";

int log_level = LOGLEVEL_WARNING;
int log_type = LOGTYPE_CONSOLE;
char log_path[LOG_PATH_SIZE];
void *log_event_source = NULL;
named_mutex log_mutex = NVN_MUTEX_NULL;

bool level_passes(int level)
{
	if (LOGLEVEL_ALWAYS == level)
		return true;

	return LOGLEVEL_NONE != level && level <= log_level;
}

const char *console_prefix(int level)
{
	switch (level) {
	case LOGLEVEL_CRITICAL:
		return "ERROR: ";
	case LOGLEVEL_ERROR:
		return "Error: ";
	case LOGLEVEL_WARNING:
		return "Warning: ";
	case LOGLEVEL_DEBUG:
		return "DEBUG: ";
	default:
		return "";
	}
}

void write_line_prefix(FILE *file)
{
	log_time t;

	log_local_time(&t);
	fprintf(file, "%6li:%.4d%.2d%.2d:%.2d%.2d%.2d.%03ld ", nvn_thread_id(), t.year, t.month, t.day, t.hour,
			t.minute, t.second, t.milliseconds);
}

void write_file_line(FILE *file, const char *format, ...) NVN_PRINTF(2, 3);

void write_file_line(FILE *file, const char *format, ...)
{
	va_list args;

	write_line_prefix(file);
	va_start(args, format);
	vfprintf(file, format, args);
	va_end(args);
	fputc('\n', file);
}

/* Called with the log mutex held. */
void rotate_log_file(void)
{
	/* Room for the whole suffix: a cut name could equal the log's own and delete it. */
	char backup[LOG_PATH_SIZE + 8];

	bounded_printf(backup, sizeof(backup), "%s%s", log_path, BACKUP_SUFFIX);
	log_file_remove(backup);

	if (SUCCEED == log_file_rename(log_path, backup))
		return;

	int error = errno;
	FILE *file = log_file_open(log_path, "w");

	if (NULL == file)
		return;

	write_file_line(file, "cannot rename log file \"%s\" to \"%s\": %s", log_path, backup, nvn_errno_text(error));
	write_file_line(file,
			"Logfile \"%s\" size reached configured limit LogFileSize. Renaming the logfile to \"%s\" and "
			"starting a new logfile failed. The logfile was truncated and started from beginning.",
			log_path, backup);
	fclose(file);
}

void log_to_file(const char *format, va_list args)
{
	uint64_t size;

	NAMED_MUTEX_LOCK(&log_mutex);

	if (0 < log_file_size_limit && SUCCEED == log_file_size(log_path, &size) &&
			size > static_cast<uint64_t>(log_file_size_limit) * MEBIBYTE) {
		rotate_log_file();
	}

	FILE *file = log_file_open(log_path, "a+");

	if (NULL != file) {
		write_line_prefix(file);
		vfprintf(file, format, args);
		fputc('\n', file);
		fclose(file);
	}

	NAMED_MUTEX_UNLOCK(&log_mutex);
}

void log_formatted(int level, const char *format, va_list args)
{
	/* The full-size buffer is plain heap memory: the out-of-memory path logs through here. */
	char fallback[1024];
	char *buffer = static_cast<char *>(malloc(LOG_MESSAGE_SIZE));
	size_t size = LOG_MESSAGE_SIZE;

	if (NULL == buffer) {
		buffer = fallback;
		size = sizeof(fallback);
	}

	bounded_vprintf(buffer, size, format, args);

	if (LOGTYPE_SYSTEM == log_type) {
		log_event_report(log_event_source, level, buffer);
	} else {
		NAMED_MUTEX_LOCK(&log_mutex);
		nvn_print_error("%s%s", console_prefix(level), buffer);
		NAMED_MUTEX_UNLOCK(&log_mutex);
	}

	if (buffer != fallback)
		free(buffer);
}

}

int nvn_log_open(int type, int level, const char *path)
{
	log_level = level;

	if (LOGLEVEL_NONE == level)
		return SUCCEED;

	if (LOGTYPE_FILE == type && NULL != path && '\0' != *path) {
		if (LOG_PATH_SIZE <= strlen(path)) {
			nvn_print_error("too long path for logfile");
			exit(NVN_EXIT_FATAL);
		}

		named_mutex_destroy(&log_mutex);

		if (SUCCEED != named_mutex_create(&log_mutex, "NVN_MUTEX_LOG")) {
			nvn_print_error("unable to create mutex for log file");
			exit(NVN_EXIT_FATAL);
		}

		FILE *file = log_file_open(path, "a+");

		if (NULL == file) {
			nvn_print_error("unable to open log file [%s]: %s", path, nvn_errno_text(errno));
			exit(NVN_EXIT_FATAL);
		}

		log_type = LOGTYPE_FILE;
		bounded_copy(log_path, path, sizeof(log_path));
		fclose(file);

		return SUCCEED;
	}

	if (LOGTYPE_SYSTEM == type || LOGTYPE_FILE == type) {
		log_type = LOGTYPE_SYSTEM;
		log_event_source = log_event_source_open();
	}

	return SUCCEED;
}

void nvn_log_close(void)
{
	if (LOGTYPE_SYSTEM == log_type) {
		if (NULL != log_event_source) {
			log_event_source_close(log_event_source);
			log_event_source = NULL;
		}
	} else if (LOGTYPE_FILE == log_type) {
		named_mutex_destroy(&log_mutex);
	}
}

void nvn_log_reset(void)
{
	nvn_log_close();
	log_type = LOGTYPE_CONSOLE;
	log_level = LOGLEVEL_WARNING;
	log_path[0] = '\0';
}

void nvn_log(int level, const char *format, ...)
{
	va_list args;

	if (!level_passes(level))
		return;

	va_start(args, format);

	if (LOGTYPE_FILE == log_type)
		log_to_file(format, args);
	else
		log_formatted(level, format, args);

	va_end(args);
}

void nvn_print_error(const char *format, ...)
{
	char stack_line[4096];
	char *line = stack_line;
	va_list args;

	size_t prefix = bounded_printf(stack_line, sizeof(stack_line), "%s [%li]: ",
			NULL != program_name ? program_name : "", nvn_thread_id());

	va_start(args, format);
	int n = vsnprintf(stack_line + prefix, sizeof(stack_line) - prefix, format, args);
	va_end(args);

	if (n < 0)
		n = 0;

	size_t length = prefix + static_cast<size_t>(n);

	/* Longer texts get a heap line of their own; without memory they stay cut. */
	if (length + 2 > sizeof(stack_line)) {
		char *heap_line = static_cast<char *>(malloc(length + 2));

		if (NULL != heap_line) {
			memcpy(heap_line, stack_line, prefix);
			va_start(args, format);
			vsnprintf(heap_line + prefix, length + 2 - prefix, format, args);
			va_end(args);
			line = heap_line;
		} else {
			length = sizeof(stack_line) - 2;
		}
	}

	/* One write per line, so that lines of different threads do not mix. */
	line[length] = '\n';
	log_console_write(line, length + 1);

	if (line != stack_line)
		free(line);
}

const char *nvn_errno_text(int number)
{
	static thread_local char text[1024];
	char description[1000];

	errno_description(number, description, sizeof(description));
	bounded_printf(text, sizeof(text), "[%d] %s", number, description);

	return text;
}
