/* Per-thread pointers on Windows: fiber-local storage, whose callback the system calls
 * with each thread's value as the thread ends. */
#include "nvncommon/thread_state.h"

#include "nvncommon/common.h"

#include <windows.h>

struct nvn_thread_slot {
	DWORD index;
};

nvn_thread_slot *nvn_thread_slot_create(nvn_thread_slot_destructor destructor)
{
	/* On x64 the callback's WINAPI convention is the ordinary one. */
	DWORD index = FlsAlloc((PFLS_CALLBACK_FUNCTION)destructor);

	if (FLS_OUT_OF_INDEXES == index)
		return NULL;

	nvn_thread_slot *slot = (nvn_thread_slot *)NVN_MALLOC(NULL, sizeof(nvn_thread_slot));
	slot->index = index;

	return slot;
}

void *nvn_thread_slot_get(nvn_thread_slot *slot)
{
	return FlsGetValue(slot->index);
}

int nvn_thread_slot_set(nvn_thread_slot *slot, void *value)
{
	return FALSE != FlsSetValue(slot->index, value) ? SUCCEED : FAIL;
}
