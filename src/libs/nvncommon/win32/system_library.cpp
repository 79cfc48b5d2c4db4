/* Loading a library from the system folder. */
#include "nvncommon/win32/system_library.h"

#include <string.h>
#include <wchar.h>

HMODULE nvn_load_system_library(const wchar_t *name)
{
	HMODULE module = LoadLibraryExW(name, NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);

	if (NULL != module || ERROR_INVALID_PARAMETER != GetLastError())
		return module;

	/* Systems without the search flag refuse it: the full name in the system folder then. */
	wchar_t path[MAX_PATH];
	UINT n = GetSystemDirectoryW(path, MAX_PATH);
	size_t length = wcslen(name);

	if (0 == n || MAX_PATH <= n + 1 + length) {
		if (0 != n)
			SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return NULL;
	}

	path[n] = L'\\';
	memcpy(path + n + 1, name, (length + 1) * sizeof(wchar_t));

	return LoadLibraryW(path);
}
