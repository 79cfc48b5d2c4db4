/* The machine's names on POSIX hosts, where the computer name is the host name. */
#include "nvnsysinfo/hostname.h"

#include "nvnlog/log.h"

#include <errno.h>
#include <unistd.h>

char *get_computer_name(void)
{
	return get_host_name();
}

char *get_host_name(void)
{
	char name[256];

	if (0 != gethostname(name, sizeof(name))) {
		nvn_log(LOGLEVEL_ERROR, "gethostname() failed: %s", nvn_errno_text(errno));
		return NULL;
	}

	/* POSIX leaves a cut name unterminated. */
	name[sizeof(name) - 1] = '\0';

	return NVN_STRDUP(NULL, name);
}
