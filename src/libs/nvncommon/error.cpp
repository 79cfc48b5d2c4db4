/* Messages of the lowest layer: lines to standard error behind the program's name and
 * thread id, the writer that hands lines of code below the log to the log, errno texts. */
#include "nvncommon/error.h"
#include "nvncommon/str.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

const char *program_name = "norvane_agentd";

namespace {

/* Set during static initialisation of the log, before main. */
message_writer writer = NULL;

}

const char *log_level_prefix(int level)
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

void set_message_writer(message_writer function)
{
	writer = function;
}

void nvn_message(int level, const char *format, ...)
{
	char line[4096];
	va_list args;

	if (NULL == writer && LOGLEVEL_WARNING < level)
		return;

	va_start(args, format);
	bounded_vprintf(line, sizeof(line), format, args);
	va_end(args);

	if (NULL != writer)
		writer(level, line);
	else
		nvn_print_error("%s%s", log_level_prefix(level), line);
}

void nvn_print_error(const char *format, ...)
{
	char stack_line[4096];
	char *line = stack_line;
	size_t size = sizeof(stack_line);
	va_list args;

	size_t prefix = bounded_printf(stack_line, sizeof(stack_line), "%s [%li]: ",
			NULL != program_name ? program_name : "", nvn_thread_id());

	va_start(args, format);
	int n = formatted_length(format, args);
	va_end(args);

	size_t length = prefix + (0 < n ? static_cast<size_t>(n) : 0);

	/* Longer texts get a heap line of their own (plain memory: the out-of-memory path
	 * prints through here); without memory they stay cut. */
	if (length + 2 > sizeof(stack_line)) {
		char *heap_line = static_cast<char *>(malloc(length + 2));

		if (NULL != heap_line) {
			memcpy(heap_line, stack_line, prefix);
			line = heap_line;
			size = length + 2;
		} else {
			length = sizeof(stack_line) - 2;
		}
	}

	va_start(args, format);
	bounded_vprintf(line + prefix, size - prefix, format, args);
	va_end(args);

	/* One write per line, so that lines of different threads do not mix. */
	line[length] = '\n';
	console_write(line, length + 1);

	if (line != stack_line)
		free(line);
}

const char *nvn_errno_text(int number)
{
	static NVN_THREAD_LOCAL(char) text[1024];
	char description[1000];

	errno_description(number, description, sizeof(description));
	bounded_printf(text, sizeof(text), "[%d] %s", number, description);

	return text;
}
