/* Per-thread values that own memory or a handle: made on a thread's first use, kept in
 * the platform slot and released by it as the thread ends. */
#include "nvncommon/thread_state.h"

#include "nvncommon/common.h"

nvn_thread_owned nvn_thread_owned_create(void *(*make)(void), nvn_thread_slot_destructor destroy)
{
	return nvn_thread_owned{nvn_thread_slot_create(destroy), make, destroy};
}

void *nvn_thread_owned_get(nvn_thread_owned *owned)
{
	void *value;

	if (NULL == owned->slot)
		return NULL;

	if (NULL != (value = nvn_thread_slot_get(owned->slot)) || NULL == (value = owned->make()))
		return value;

	if (SUCCEED != nvn_thread_slot_set(owned->slot, value)) {
		owned->destroy(value);
		return NULL;
	}

	return value;
}
