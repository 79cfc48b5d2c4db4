/* Listing the processes of a name for the process items: from one snapshot of the system
 * when it can be had, else one by one as the process status library gives them. */
#ifndef NVN_PROC_LIST_H
#define NVN_PROC_LIST_H

#include <windows.h>
#include <winternl.h>

/* One process that matched: opened for its queries and module reads, and its snapshot
 * entry, or null when the processes were listed one by one. */
typedef struct {
	HANDLE handle;
	const SYSTEM_PROCESS_INFORMATION *info;
} proc_seen;

typedef void (*proc_visit)(const proc_seen *process, void *context);

/* Calls visit for each process whose image name equals the filter in any ASCII letter
 * case (every process for an empty filter) and which can be opened, then closes it. A
 * process that ends before it is opened is skipped. FAIL when the processes cannot be
 * listed at all. */
int proc_list_matching(const char *name_filter, proc_visit visit, void *context);

#endif
