/* The running agent on Windows: agent_entry starts the worker threads and waits until
 * one ends; nvn_on_exit is the one way out. */
#include "norvane_agent/active.h"
#include "norvane_agent/config.h"
#include "norvane_agent/listener.h"
#include "norvane_agent/threads.h"
#include "nvncommon/settings.h"
#include "nvncommon/version.h"
#include "nvncomms/comms.h"
#include "nvnlog/log.h"
#include "nvnsysinfo/sysinfo.h"
#include "nvnsysinfo/userparam.h"
#include "nvncommon/alias.h"

#include <windows.h>
#include <process.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

static HANDLE *threads;
static int thread_count;
static nvn_socket listen_socket;
static std::atomic<int> exiting(0);

void *start_worker_thread(worker_function function, void *argument)
{
	uintptr_t handle = _beginthreadex(NULL, 0, (_beginthreadex_proc_type)function, argument, 0, NULL);

	if (0 == handle) {
		nvn_print_error("failed to create a thread: %s", nvn_system_error_text(GetLastError()));
		return NULL;
	}
	return (void *)handle;
}

static void start_thread(int number, worker_function function, void *argument)
{
	thread_arg *arg = (thread_arg *)NVN_MALLOC(NULL, sizeof(thread_arg));

	arg->thread_number = number;
	arg->argument = argument;
	if (NULL == (threads[number] = (HANDLE)start_worker_thread(function, arg)))
		free(arg);
}

/* One wait takes at most MAXIMUM_WAIT_OBJECTS handles, fewer than StartAgents allows
 * listeners, so a longer table is watched in groups polled in turn, from a copy that
 * nvn_on_exit cannot release under the polling. The result is the first wait result
 * that is not a time-out, an object's index counted over the table. */
static DWORD wait_for_any_thread(void)
{
	const DWORD poll_ms = 50;
	HANDLE *watched;
	DWORD rc;

	if (MAXIMUM_WAIT_OBJECTS >= thread_count)
		return WaitForMultipleObjectsEx((DWORD)thread_count, threads, FALSE, INFINITE, FALSE);

	watched = (HANDLE *)NVN_MALLOC(NULL, thread_count * sizeof(HANDLE));
	memcpy(watched, threads, thread_count * sizeof(HANDLE));

	for (;;) {
		for (int first = 0; first < thread_count; first += MAXIMUM_WAIT_OBJECTS) {
			DWORD count = (DWORD)(thread_count - first);

			if (MAXIMUM_WAIT_OBJECTS < count)
				count = MAXIMUM_WAIT_OBJECTS;

			rc = WaitForMultipleObjectsEx(count, watched + first, FALSE, poll_ms, FALSE);

			if (WAIT_OBJECT_0 + count > rc) {
				rc += (DWORD)first;
				goto out;
			}

			if (WAIT_TIMEOUT != rc)
				goto out;
		}
	}
out:
	NVN_FREE(watched);

	return rc;
}

void agent_entry(void)
{
	int i, number = 0;
	DWORD rc;

	if (NULL != config_log_file && '\0' != *config_log_file)
		nvn_log_open(LOGTYPE_FILE, config_debug_level, config_log_file);
	else
		nvn_log_open(LOGTYPE_SYSTEM, config_debug_level, NULL);

	nvn_log(LOGLEVEL_ALWAYS, "Starting Norvane Agent [%s]. Norvane %s (revision %s).",
			NULL != config_hostname ? config_hostname : "", NVN_VERSION, NVN_REVISION);

	if (0 != config_start_agents &&
			FAIL == nvn_tcp_listen(&listen_socket, config_listen_ip, (unsigned short)config_listen_port)) {
		nvn_log(LOGLEVEL_CRITICAL, "listener failed: %s", nvn_comms_error());
		exit(1);
	}

	apply_perf_counter_lines(config_perf_counters);
	apply_user_parameter_lines(config_user_parameters);
	apply_alias_lines(config_aliases);
	free_config_lists();

	thread_count = 1 + config_start_agents + active_server_count;
	threads = (HANDLE *)NVN_CALLOC(NULL, thread_count, sizeof(HANDLE));

	/* Slot 0 is the collector; until it runs here, its thread only waits for the stop. */
	start_thread(number++, idle_worker, NULL);
	for (i = 0; i < config_start_agents; i++)
		start_thread(number++, listener_worker, &listen_socket);
	for (i = 0; i < active_server_count; i++)
		start_thread(number++, active_checks_worker, &active_servers[i]);

	install_signal_handlers();

	rc = wait_for_any_thread();

	/* A console signal is already ending the process, and its exit procedure closed the
	 * handles this wait was on: that is no thread's end to report. */
	if (0 != exiting.load()) {
		for (;;)
			Sleep(INFINITE);
	}

	if (1 == agent_running) {
		nvn_log(LOGLEVEL_CRITICAL, "One thread has terminated unexpectedly (code:%lu). Exiting ...", rc);
		NVN_IMPOSSIBLE();
		agent_running = 0;
		Sleep(1000);
	} else {
		/* The service reports itself stopped meanwhile and the dispatcher's return
		 * ends the process; still being here means that did not happen. */
		Sleep(2000);
		NVN_IMPOSSIBLE();
	}

	nvn_on_exit();
}

void nvn_on_exit(void)
{
	int i;

	/* Reached from agent_entry and from the signal handler, maybe at once: the second
	 * caller waits for the first to end the process. */
	if (0 != exiting.exchange(1)) {
		for (;;)
			Sleep(INFINITE);
	}

	nvn_log(LOGLEVEL_DEBUG, "nvn_on_exit() called");

	/* The threads are not waited for: the process ends with them right after. */
	if (NULL != threads) {
		for (i = 0; i < thread_count; i++) {
			if (NULL != threads[i]) {
				CloseHandle(threads[i]);
				threads[i] = NULL;
			}
		}
		NVN_FREE(threads);
	}

	nvn_log(LOGLEVEL_ALWAYS, "Norvane Agent stopped. Norvane %s (revision %s).", NVN_VERSION, NVN_REVISION);

	/* The log mutex, the registry and the aliases stay: a listener may still be inside
	 * process_item or between lock and unlock of the log, and freeing them under it would
	 * crash the stop or fail it with "unlock failed". The process exit releases them. */
	fflush(stdout);
	fflush(stderr);
	exit(0);
}
