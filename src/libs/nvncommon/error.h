/* Messages of the lowest layer: standard-error lines behind the program's name, the
 * log levels and the writer through which code below the log logs, and the system's
 * error texts. */
#ifndef NVN_ERROR_H
#define NVN_ERROR_H

#include <stddef.h>
#include <wchar.h>

#if defined(__clang__)
#	define NVN_PRINTF(f, a) __attribute__((format(printf, f, a)))
#elif defined(__GNUC__)
#	define NVN_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#	define NVN_PRINTF(f, a)
#endif

/* The part of argv[0] after its last slash or backslash: prefix of standard-error lines. */
extern const char *program_name;

/* Printed to standard error behind "program [thread id]: ". */
void nvn_print_error(const char *format, ...) NVN_PRINTF(1, 2);

#define LOGLEVEL_NONE     0
#define LOGLEVEL_CRITICAL 1
#define LOGLEVEL_ERROR    2
#define LOGLEVEL_WARNING  3
#define LOGLEVEL_DEBUG    4
#define LOGLEVEL_ALWAYS   127

/* "ERROR: ", "Warning: "...: what a console line of that level starts with. */
const char *log_level_prefix(int level);

/* Code below the log (allocation, aliases, address checks) logs through nvn_message; the
 * log installs its nvn_log as the writer, so that such lines get the log's levels and
 * destination without this layer depending on it. A program linked without the log
 * gets its warnings and errors on standard error. */
typedef void (*message_writer)(int level, const char *line);
void set_message_writer(message_writer writer);
void nvn_message(int level, const char *format, ...) NVN_PRINTF(2, 3);

/* The system's id of the calling thread, as shown in log lines. */
long nvn_thread_id(void);

/* Writes one whole line to standard error and flushes it. */
void console_write(const char *line, size_t length);

/* The C runtime's description of an errno value, thread-safe. */
void errno_description(int number, char *buffer, size_t size);

/* Per-thread texts "[code] description", valid until the thread's next call. */
const char *nvn_errno_text(int number);
const char *nvn_system_error_text(unsigned long code);
const char *nvn_module_error_text(unsigned long code, const wchar_t *module);

#endif
