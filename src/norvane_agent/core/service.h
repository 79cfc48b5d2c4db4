/* The Windows service: dispatcher with console fallback, and the service tasks. */
#ifndef NVN_SERVICE_H
#define NVN_SERVICE_H

#include "nvncommon/common.h"
#include "nvnlog/log.h" /* event_source_name */

#include <wchar.h>

extern char service_name[64];

/* SUCCEED once the service has stopped; FAIL when the dispatcher could not run. */
int service_dispatch(void);
int agent_service_install(const char *path, int multiple_agents);
int agent_service_uninstall(void);
int agent_service_start(void);
int agent_service_stop(void);

/* Writes TypesSupported and EventMessageFile into the event source's open registry key;
 * FAIL with the system's reason printed. */
int event_source_write_values(void *key, const wchar_t *message_file);

#endif
