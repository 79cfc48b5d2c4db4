/* The service items' enumeration of the service control manager. */
#include "nvnsysinfo/win32/service_calls.h"

#include <atomic>

namespace {

BOOL enum_services(SC_HANDLE manager, DWORD types, BYTE *buffer, DWORD size, DWORD *needed, DWORD *count,
		DWORD *resume)
{
	return EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, types, SERVICE_STATE_ALL, buffer, size, needed,
			count, resume, NULL);
}

std::atomic<const service_calls *> current_calls(&system_service_calls);

} // namespace

const service_calls system_service_calls = {
	enum_services,
};

const service_calls *service_calls_use(const service_calls *calls)
{
	return current_calls.exchange(calls, std::memory_order_acq_rel);
}

const service_calls *service_calls_current(void)
{
	return current_calls.load(std::memory_order_acquire);
}
