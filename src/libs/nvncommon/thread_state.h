/* Per-thread state: the one way the agent declares it, and the rule for which kind a
 * value takes.
 *
 * - A value with nothing to release when its thread ends (a number, a fixed text, a
 *   plain record, a pointer whose memory its owner frees before the thread ends) is
 *   declared NVN_THREAD_LOCAL(type) name: a C++ thread_local, as cheap as it gets on the
 *   request path, where the error texts are written on every request. The type must be
 *   trivially destructible, which the macro checks at compile time.
 * - A value that owns heap memory or a handle until its thread ends is an
 *   nvn_thread_owned: made on the thread's first use and released by its destructor when
 *   the thread ends, through fiber-local storage on Windows and a pthread key elsewhere.
 *
 * C++ thread_local objects with destructors are never used: with MinGW-w64 and its posix
 * threads linked statically their destructors are unreliable. A thread_local pointer to
 * a cache is no substitute: nothing frees it as the thread ends, which LeakSanitizer
 * reports in the native build. Plain values do not go through the slot as well: that is
 * a call on every use. The keyword and the slot functions below appear in this facility
 * only; the source check fails them anywhere else. common.h includes this header. */
#ifndef NVN_THREAD_STATE_H
#define NVN_THREAD_STATE_H

#include <type_traits>

template <typename T>
struct nvn_thread_local_type {
	static_assert(std::is_trivially_destructible<T>::value,
			"a per-thread value that must be released at thread end is an nvn_thread_owned");
	typedef T type;
};

/* NVN_THREAD_LOCAL(char) text[256]; at namespace scope, or static in a function. */
#define NVN_THREAD_LOCAL(T) thread_local typename nvn_thread_local_type<T>::type

typedef void (*nvn_thread_slot_destructor)(void *value);

typedef struct nvn_thread_slot nvn_thread_slot;

typedef struct {
	nvn_thread_slot *slot;            /* NULL when the system had none left */
	void *(*make)(void);              /* a thread's value, NULL when it cannot be made */
	nvn_thread_slot_destructor destroy;
} nvn_thread_owned;

/* Declared once per use as a function-local static, so that it is made once, by the
 * first thread to reach it:
 *     static nvn_thread_owned cache = nvn_thread_owned_create(make_cache, destroy_cache); */
nvn_thread_owned nvn_thread_owned_create(void *(*make)(void), nvn_thread_slot_destructor destroy);

/* The calling thread's value, made on its first call. NULL when no slot could be had,
 * when make failed (it is called again next time) or when the slot refused the value,
 * which is then destroyed. */
void *nvn_thread_owned_get(nvn_thread_owned *owned);

/* The platform slot under nvn_thread_owned, called by it alone. */

/* NULL when the system has no slot left. The slot lives until the program ends. */
nvn_thread_slot *nvn_thread_slot_create(nvn_thread_slot_destructor destructor);

/* The calling thread's value, NULL until it sets one. */
void *nvn_thread_slot_get(nvn_thread_slot *slot);

/* SUCCEED or FAIL; the destructor is called on a non-NULL value when the thread ends. */
int nvn_thread_slot_set(nvn_thread_slot *slot, void *value);

#endif
