/* Per-thread pointers whose destructor runs on a thread's value when that thread ends:
 * for per-thread caches that own heap memory (fiber-local storage on Windows, pthread
 * keys elsewhere; C++ thread_local destructors are unreliable with MinGW-w64). */
#ifndef NVN_THREAD_SLOT_H
#define NVN_THREAD_SLOT_H

typedef struct nvn_thread_slot nvn_thread_slot;

typedef void (*nvn_thread_slot_destructor)(void *value);

/* NULL when the system has no slot left. The slot lives until the program ends. */
nvn_thread_slot *nvn_thread_slot_create(nvn_thread_slot_destructor destructor);

/* The calling thread's value, NULL until it sets one. */
void *nvn_thread_slot_get(nvn_thread_slot *slot);

/* SUCCEED or FAIL; the destructor is called on a non-NULL value when the thread ends. */
int nvn_thread_slot_set(nvn_thread_slot *slot, void *value);

#endif
