/* Log output: the level filter, the log file with size-based rotation, the event log
 * and standard error. */
#include "nvnlog/log.h"
#include "nvnlog/log_os.h"
#include "nvncommon/hash.h"
#include "nvncommon/mutex.h"
#include "nvncommon/str.h"
#include "nvncommon/version.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

int log_file_size_limit = 1;
char event_source_name[64] = NVN_PRODUCT_NAME;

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
/* This process's lines, one at a time: the process's own lock, so that no other agent
 * of the machine can hold it or die holding it. */
std::mutex log_lock;
/* The log file is what agents of one machine may share: a named mutex of that file
 * keeps their lines and rotations apart. Agents with other log files never meet it. */
named_mutex file_mutex = NVN_MUTEX_NULL;

/* "NVN_MUTEX_LOG_" and a hash of the file's identity, so that every spelling of one
 * file names one mutex; a backslash would be taken for a namespace of the name. */
void file_mutex_name(const char *path, char *name, size_t size)
{
	char identity[LOG_PATH_SIZE * 4];

	log_file_identity(path, identity, sizeof(identity));
	bounded_printf(name, size, "NVN_MUTEX_LOG_%016llx", (unsigned long long)nvn_hash64(identity, strlen(identity)));
}

bool level_passes(int level)
{
	if (LOGLEVEL_ALWAYS == level)
		return true;

	return LOGLEVEL_NONE != level && level <= log_level;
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
	std::lock_guard<std::mutex> hold(log_lock);

	NAMED_MUTEX_LOCK(&file_mutex);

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

	NAMED_MUTEX_UNLOCK(&file_mutex);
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
		std::lock_guard<std::mutex> hold(log_lock);

		nvn_print_error("%s%s", log_level_prefix(level), buffer);
	}

	if (buffer != fallback)
		free(buffer);
}

void log_message_line(int level, const char *line)
{
	nvn_log(level, "%s", line);
}

/* Linking the log is what makes it the writer of the layer below: in place before main,
 * so that no line of that layer goes elsewhere. */
const bool message_writer_set = (set_message_writer(log_message_line), true);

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

		char name[64];

		/* Before the threads start: no other line is being written. */
		named_mutex_destroy(&file_mutex);
		file_mutex_name(path, name, sizeof(name));

		if (SUCCEED != named_mutex_create(&file_mutex, name)) {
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
		std::lock_guard<std::mutex> hold(log_lock);

		named_mutex_destroy(&file_mutex);
	}
}

void nvn_log_reset(void)
{
	nvn_log_close();
	log_type = LOGTYPE_CONSOLE;
	log_level = LOGLEVEL_WARNING;
	log_path[0] = '\0';
}

int nvn_log_enabled(int level)
{
	return level_passes(level) ? 1 : 0;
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
