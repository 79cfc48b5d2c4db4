/* The machine's names as the platform gives them: the computer (NetBIOS) name and the
 * sockets library's host name. */
#ifndef NVN_HOSTNAME_H
#define NVN_HOSTNAME_H

#include "nvncommon/common.h"

/* Heap UTF-8 texts the caller frees, or null after the reason has been logged. */
char *get_computer_name(void);
char *get_host_name(void);

#endif
