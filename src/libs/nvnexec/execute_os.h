/* The platform half of command execution: start a command in a process tree of its
 * own with one pipe for its output, read that pipe, wait for the command, and end the
 * whole tree. win32/execute.cpp and posix/execute.cpp implement it. */
#ifndef NVN_EXECUTE_OS_H
#define NVN_EXECUTE_OS_H

#include "nvncommon/common.h"

/* One started command; the platform files define it. */
typedef struct exec_process exec_process;

#define EXEC_OUTPUT_END 1

/* Starts the command through the system's command interpreter: the record, or NULL
 * with the reason in error. */
exec_process *exec_start(const char *command, char *error, size_t error_size);
/* Waits at most wait_ms for output and reads what there is, up to size bytes:
 * SUCCEED with *got bytes (0 when none came), EXEC_OUTPUT_END once the whole tree has
 * closed the pipe and everything has been read, or FAIL with the reason in error. */
int exec_read(exec_process *process, char *buffer, size_t size, unsigned wait_ms, size_t *got,
              char *error, size_t error_size);
/* SUCCEED once the command itself has ended, TIMEOUT_ERROR when it runs on after wait_ms,
 * or FAIL with the reason in error when the wait itself failed. */
int exec_wait(exec_process *process, uint64_t wait_ms, char *error, size_t error_size);
/* Ends everything the command started that still runs; callable from another thread
 * while the owner reads or waits. Failures are logged. */
void exec_end_tree(exec_process *process);
/* Releases the record; the tree must have been ended. */
void exec_release(exec_process *process);

#endif
