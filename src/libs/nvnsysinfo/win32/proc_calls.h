/* The seam under the process items: the system calls that list and open processes, as a
 * table that tests replace (to make the snapshot fail, or to end a process between the
 * snapshot and its open). */
#ifndef NVN_PROC_CALLS_H
#define NVN_PROC_CALLS_H

#include <windows.h>

typedef struct {
	/* NtQuerySystemInformation(SystemProcessInformation): an NTSTATUS; needed is the size
	 * the whole list takes */
	LONG (*query_processes)(void *buffer, ULONG size, ULONG *needed);
	BOOL (*enum_processes)(DWORD *ids, DWORD size, DWORD *needed);
	HANDLE (*open_process)(DWORD access, DWORD id);
} proc_calls;

/* The system's table. */
extern const proc_calls system_proc_calls;

/* The table in use; replaced by tests, and the previous one returned. */
const proc_calls *proc_calls_use(const proc_calls *calls);
const proc_calls *proc_calls_current(void);

/* True for the first failed snapshot of the table in use, false after: the failure is
 * logged once, not on every request, and once again for each table put in use. */
bool proc_calls_first_snapshot_failure(void);

#endif
