/* Native stand-in for the Windows version record: there is none to read. */
#include "nvnsysinfo/system.h"

#include <string.h>

int read_os_version(os_version *version)
{
	return FAIL;
}

void read_os_edition_facts(const os_version *version, os_edition_facts *facts)
{
	memset(facts, 0, sizeof(*facts));
}
