/* The native build has none of the optional Windows functions: all stay null. */
#include "nvncommon/dynamic.h"

void resolve_dynamic_symbols(void)
{
}
