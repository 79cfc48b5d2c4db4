/* Windows process settings made at program entry. */
#include "norvane_agent/core/platform.h"

#include <windows.h>

void suppress_error_dialogs(void)
{
	SetErrorMode(SEM_FAILCRITICALERRORS);
}
