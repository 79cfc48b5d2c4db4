/* System libraries loaded when first needed rather than with the program, and their
 * functions looked up by name. */
#ifndef NVN_SYSTEM_LIBRARY_H
#define NVN_SYSTEM_LIBRARY_H

#include <windows.h>

/* The library of that file name from the system folder only: a bare name would be looked
 * for in the program's folder and the current one first. NULL with the system's error. */
HMODULE nvn_load_system_library(const wchar_t *name);

/* The function of that name in the module, as the type of *function; false when missing. */
template <typename F>
bool nvn_find_function(HMODULE module, const char *name, F *function)
{
	*function = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name)));

	return NULL != *function;
}

#endif
