/* The seam under the service items: the enumeration of the service control manager, as a
 * table that tests replace (to make it fail at its start or in the middle of a walk). */
#ifndef NVN_SERVICE_CALLS_H
#define NVN_SERVICE_CALLS_H

#include <windows.h>

typedef struct {
	/* EnumServicesStatusExW(SC_ENUM_PROCESS_INFO, types, SERVICE_STATE_ALL, no group) */
	BOOL (*enum_services)(SC_HANDLE manager, DWORD types, BYTE *buffer, DWORD size, DWORD *needed, DWORD *count,
			DWORD *resume);
} service_calls;

/* The system's table. */
extern const service_calls system_service_calls;

/* The table in use; replaced by tests, and the previous one returned. */
const service_calls *service_calls_use(const service_calls *calls);
const service_calls *service_calls_current(void);

#endif
