/* Per-thread pointers on POSIX systems: pthread keys, whose destructor runs with each
 * thread's value as the thread ends. */
#include "nvncommon/thread_state.h"

#include "nvncommon/common.h"

#include <pthread.h>

struct nvn_thread_slot {
	pthread_key_t key;
};

nvn_thread_slot *nvn_thread_slot_create(nvn_thread_slot_destructor destructor)
{
	pthread_key_t key;

	if (0 != pthread_key_create(&key, destructor))
		return NULL;

	nvn_thread_slot *slot = (nvn_thread_slot *)NVN_MALLOC(NULL, sizeof(nvn_thread_slot));
	slot->key = key;

	return slot;
}

void *nvn_thread_slot_get(nvn_thread_slot *slot)
{
	return pthread_getspecific(slot->key);
}

int nvn_thread_slot_set(nvn_thread_slot *slot, void *value)
{
	return 0 == pthread_setspecific(slot->key, value) ? SUCCEED : FAIL;
}
