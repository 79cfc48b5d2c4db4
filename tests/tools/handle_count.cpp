/* Test helper: prints the process id and the number of open handles of every process
 * whose executable has the given base name, one "pid count" line each. The counts come
 * from the system's handle table (GetProcessHandleCount answers 0 under Wine).
 *
 *   handle_count <name.exe>
 */
#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

namespace {

const SYSTEM_INFORMATION_CLASS SYSTEM_HANDLE_INFORMATION_CLASS = (SYSTEM_INFORMATION_CLASS)16;

struct handle_entry {
	ULONG owner;
	BYTE type;
	BYTE flags;
	USHORT value;
	PVOID object;
	ULONG access;
};

struct handle_table {
	ULONG count;
	handle_entry entries[1];
};

typedef NTSTATUS(NTAPI *query_fn)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);

/* Looked up at run time so that the helper links with nothing special. */
handle_table *read_handles(void)
{
	query_fn query = (query_fn)(void *)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation");

	if (NULL == query)
		return NULL;

	for (ULONG size = 1 << 20; size <= (1u << 28); size *= 2) {
		handle_table *table = (handle_table *)malloc(size);
		ULONG needed;
		NTSTATUS status = query(SYSTEM_HANDLE_INFORMATION_CLASS, table, size, &needed);

		if (0 == status)
			return table;

		free(table);

		if ((NTSTATUS)0xC0000004 != status) { /* not STATUS_INFO_LENGTH_MISMATCH */
			fprintf(stderr, "cannot read the handle table: 0x%lx\n", (unsigned long)status);
			return NULL;
		}
	}

	return NULL;
}

}

int main(int argc, char **argv)
{
	wchar_t name[MAX_PATH];

	if (2 != argc || 0 == MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, name, MAX_PATH)) {
		fprintf(stderr, "usage: handle_count <name.exe>\n");
		return 2;
	}

	HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
	handle_table *handles = read_handles();
	PROCESSENTRY32W entry;

	if (INVALID_HANDLE_VALUE == snapshot || NULL == handles) {
		fprintf(stderr, "cannot list processes: %lu\n", GetLastError());
		return 1;
	}

	entry.dwSize = sizeof(entry);

	for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
		if (0 != _wcsicmp(entry.szExeFile, name))
			continue;

		unsigned long count = 0;

		for (ULONG i = 0; i < handles->count; i++) {
			if (handles->entries[i].owner == entry.th32ProcessID)
				count++;
		}

		printf("%lu %lu\n", entry.th32ProcessID, count);
	}

	free(handles);
	CloseHandle(snapshot);

	return 0;
}
