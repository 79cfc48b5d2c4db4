/* The machine's names on Windows: GetComputerNameW and the Winsock host name. */
#include "nvnsysinfo/hostname.h"

#include "nvnlog/log.h"
#include "nvncommon/wide.h"

#include <winsock2.h>
#include <windows.h>

char *get_computer_name(void)
{
	wchar_t name[256];
	DWORD size = (DWORD)NVN_ARRAY_SIZE(name);

	if (0 == GetComputerNameW(name, &size)) {
		nvn_log(LOGLEVEL_ERROR, "GetComputerName() failed: %s", nvn_system_error_text(GetLastError()));
		return NULL;
	}

	return wide_to_utf8(name);
}

/* Winsock must be started before gethostname; the start is paired with a cleanup so the
 * item works the same whether or not the communication layer has started it already. */
char *get_host_name(void)
{
	WSADATA data;
	int rc = WSAStartup(MAKEWORD(2, 2), &data);

	if (0 != rc) {
		nvn_log(LOGLEVEL_ERROR, "WSAStartup() failed: %s", nvn_system_error_text((unsigned long)rc));
		return NULL;
	}

	char name[256];
	char *copy = NULL;

	if (0 != gethostname(name, (int)sizeof(name)))
		nvn_log(LOGLEVEL_ERROR, "gethostname() failed: %s", nvn_system_error_text(WSAGetLastError()));
	else
		copy = NVN_STRDUP(NULL, name);

	WSACleanup();

	return copy;
}
