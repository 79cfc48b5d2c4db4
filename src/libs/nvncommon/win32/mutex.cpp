/* Named system mutexes: shared by every process that opens the same name. */
#include "nvncommon/mutex.h"
#include "nvncommon/error.h"

#include <windows.h>

int named_mutex_create(named_mutex *mutex, const char *name)
{
	wchar_t wide_name[MAX_PATH];

	if (0 == MultiByteToWideChar(CP_UTF8, 0, name, -1, wide_name, MAX_PATH)) {
		nvn_print_error("error on mutex creating: %s", nvn_system_error_text(GetLastError()));
		return FAIL;
	}

	/* Not owned initially; an existing mutex of that name is opened instead. */
	HANDLE handle = CreateMutexW(NULL, FALSE, wide_name);

	if (NULL == handle) {
		nvn_print_error("error on mutex creating: %s", nvn_system_error_text(GetLastError()));
		return FAIL;
	}

	mutex->handle = handle;

	return SUCCEED;
}

void named_mutex_lock(const char *file, int line, named_mutex *mutex)
{
	if (NULL == mutex->handle)
		return;

	/* Abandoned: another process died holding it, and the wait has made it ours. What
	 * it guards is a file that process was writing, and a line cut short there is no
	 * reason for this process to end too. */
	DWORD result = WaitForSingleObject(static_cast<HANDLE>(mutex->handle), INFINITE);

	if (WAIT_OBJECT_0 != result && WAIT_ABANDONED != result) {
		nvn_print_error("[file:'%s',line:%d] lock failed: %s", file, line, nvn_system_error_text(GetLastError()));
		exit(NVN_EXIT_FATAL);
	}
}

void named_mutex_unlock(const char *file, int line, named_mutex *mutex)
{
	if (NULL == mutex->handle)
		return;

	if (0 == ReleaseMutex(static_cast<HANDLE>(mutex->handle))) {
		nvn_print_error("[file:'%s',line:%d] unlock failed: %s", file, line,
				nvn_system_error_text(GetLastError()));
		exit(NVN_EXIT_FATAL);
	}
}

int named_mutex_destroy(named_mutex *mutex)
{
	int result = SUCCEED;

	if (NULL == mutex->handle)
		return SUCCEED;

	if (0 == CloseHandle(static_cast<HANDLE>(mutex->handle))) {
		nvn_print_error("error on mutex destroying: %s", nvn_system_error_text(GetLastError()));
		result = FAIL;
	}

	mutex->handle = NULL;

	return result;
}
