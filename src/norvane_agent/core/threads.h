/* The running agent: start-up, the worker threads, the one way out, and the thread seam
 * that the platform files implement. */
#ifndef NVN_THREADS_H
#define NVN_THREADS_H

#include "norvane_agent/base/running.h"
#include "nvncommon/common.h"

typedef unsigned (*worker_function)(void *);

/* Opens the log the settings name: LogFile, or else the event log. */
void agent_log_open(void);
/* Opens the log and the listeners, applies the configuration lists, starts the worker
 * threads and supervises them. Returns once a stop asked for by clearing agent_running
 * has ended the worker threads and logged the stop line; any other end of the agent
 * ends the process here. */
void agent_entry(void);
/* Ends the commands still waited for, logs the stop and ends the process with status 0;
 * callable from any thread, the second caller waits for the first. */
void nvn_on_exit(void);
void console_signal_handler(int sig);
/* The longest a stop asked for by clearing agent_running takes until agent_entry
 * returns: the wait hint of a stopping service. */
unsigned agent_stop_limit_ms(void);

/* The thread seam (win32/threads.cpp, posix/threads.cpp). */

/* Starts function(argument) on a thread of its own: the thread's handle, or NULL with
 * the reason printed. Handles stay open until the process exits. */
void *start_worker_thread(worker_function function, void *argument);
/* Waits at most timeout_ms for one of the threads to end: SUCCEED with its index in
 * *ended, TIMEOUT_ERROR, or FAIL with the reason logged. */
int wait_for_any_thread(void *const *threads, int count, unsigned timeout_ms, int *ended);
/* Waits at most timeout_ms for all the threads to end: SUCCEED, TIMEOUT_ERROR, or FAIL
 * with the reason logged. */
int wait_for_all_threads(void *const *threads, int count, unsigned timeout_ms);
/* From now on SIGINT and SIGTERM (Ctrl+C, Ctrl+Break) call console_signal_handler on a
 * thread where it may log and end the process. Called before the first worker starts. */
void install_signal_handlers(void);
/* Pauses the calling thread; the process exit ends it. */
[[noreturn]] void wait_for_process_exit(void);

#endif
