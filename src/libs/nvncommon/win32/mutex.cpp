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

	/* An abandoned mutex means its owner died mid-write: the guarded state is not trusted. */
	DWORD result = WaitForSingleObject(static_cast<HANDLE>(mutex->handle), INFINITE);

	if (WAIT_OBJECT_0 != result) {
		DWORD code = WAIT_ABANDONED == result ? ERROR_ABANDONED_WAIT_0 : GetLastError();

		nvn_print_error("[file:'%s',line:%d] lock failed: %s", file, line, nvn_system_error_text(code));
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
