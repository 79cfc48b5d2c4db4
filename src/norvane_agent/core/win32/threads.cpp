/* The Windows half of the thread seam: threads of the C runtime, waits on their
 * handles, and the C runtime's console signals. */
#include "norvane_agent/core/threads.h"
#include "nvnlog/log.h"

#include <windows.h>
#include <process.h>
#include <signal.h>

void *start_worker_thread(worker_function function, void *argument)
{
	uintptr_t handle = _beginthreadex(NULL, 0, (_beginthreadex_proc_type)function, argument, 0, NULL);

	if (0 == handle) {
		nvn_print_error("failed to create a thread: %s", nvn_system_error_text(GetLastError()));
		return NULL;
	}

	return (void *)handle;
}

/* One wait takes at most MAXIMUM_WAIT_OBJECTS handles, fewer than StartAgents allows
 * listeners. Only the first group is waited on; the others are looked at as they are,
 * so that a pass over a longer table still sleeps once per time-out. */
int wait_for_any_thread(void *const *threads, int count, unsigned timeout_ms, int *ended)
{
	HANDLE *handles = (HANDLE *)threads;

	for (int first = 0; first < count; first += MAXIMUM_WAIT_OBJECTS) {
		DWORD n = (DWORD)(count - first);

		if (MAXIMUM_WAIT_OBJECTS < n)
			n = MAXIMUM_WAIT_OBJECTS;

		DWORD rc = WaitForMultipleObjectsEx(n, handles + first, FALSE, 0 == first ? timeout_ms : 0, FALSE);

		if (WAIT_OBJECT_0 + n > rc) {
			*ended = first + (int)(rc - WAIT_OBJECT_0);
			return SUCCEED;
		}

		if (WAIT_TIMEOUT != rc) {
			nvn_log(LOGLEVEL_CRITICAL, "cannot wait for the worker threads: %s",
					nvn_system_error_text(GetLastError()));
			return FAIL;
		}
	}

	return TIMEOUT_ERROR;
}

int wait_for_all_threads(void *const *threads, int count, unsigned timeout_ms)
{
	HANDLE *handles = (HANDLE *)threads;
	ULONGLONG deadline = GetTickCount64() + timeout_ms;

	for (int first = 0; first < count; first += MAXIMUM_WAIT_OBJECTS) {
		DWORD n = (DWORD)(count - first);
		ULONGLONG now = GetTickCount64();

		if (MAXIMUM_WAIT_OBJECTS < n)
			n = MAXIMUM_WAIT_OBJECTS;

		DWORD rc = WaitForMultipleObjectsEx(n, handles + first, TRUE, now < deadline ? (DWORD)(deadline - now) : 0,
				FALSE);

		if (WAIT_TIMEOUT == rc)
			return TIMEOUT_ERROR;

		if (WAIT_OBJECT_0 + n <= rc) {
			nvn_log(LOGLEVEL_CRITICAL, "cannot wait for the worker threads: %s",
					nvn_system_error_text(GetLastError()));
			return FAIL;
		}
	}

	return SUCCEED;
}

/* The C runtime runs these handlers on a thread of their own, which may log and exit. */
void install_signal_handlers(void)
{
	signal(SIGINT, console_signal_handler);
	signal(SIGTERM, console_signal_handler);
}

void wait_for_process_exit(void)
{
	for (;;)
		Sleep(INFINITE);
}
