/* The seam under the processor times on Windows: the system calls that count processors
 * and read their times, as a table that tests replace with readings of their own. */
#ifndef NVN_CPUTIMES_CALLS_H
#define NVN_CPUTIMES_CALLS_H

#include <windows.h>

/* The system's record of one processor; times in 100 ns, the kernel time including the
 * idle time. */
typedef struct {
	LARGE_INTEGER idle_time;
	LARGE_INTEGER kernel_time;
	LARGE_INTEGER user_time;
	LARGE_INTEGER dpc_time;
	LARGE_INTEGER interrupt_time;
	ULONG interrupt_count;
} processor_performance;

typedef struct {
	/* GetActiveProcessorCount: of one group, or of all (ALL_PROCESSOR_GROUPS); 0 on failure */
	DWORD (*active_processors)(WORD group);
	WORD (*group_count)(void);
	/* GetSystemTimes: all processors together */
	BOOL (*system_times)(FILETIME *idle, FILETIME *kernel, FILETIME *user);
	/* NtQuerySystemInformation(SystemProcessorPerformanceInformation), of the calling
	 * thread's group, and its Ex form for a given group: NTSTATUS values; returned is in
	 * bytes */
	LONG (*processor_times)(processor_performance *records, ULONG size, ULONG *returned);
	LONG (*group_processor_times)(USHORT group, processor_performance *records, ULONG size, ULONG *returned);
} cputimes_calls;

/* The system's table. */
extern const cputimes_calls system_cputimes_calls;

/* The table in use; replaced by tests, and the previous one returned. */
const cputimes_calls *cputimes_calls_use(const cputimes_calls *calls);

#endif
