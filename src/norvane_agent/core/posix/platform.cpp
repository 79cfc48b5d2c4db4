/* Native stand-in of the process settings: there are no error dialogs to suppress. */
#include "norvane_agent/core/platform.h"

void suppress_error_dialogs(void)
{
}
