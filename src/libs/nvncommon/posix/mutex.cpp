/* Native stand-in of the named mutexes: recursive like their Windows counterparts, and
 * shared by name within this process only. */
#include "nvncommon/mutex.h"
#include "nvncommon/error.h"

#include <pthread.h>
#include <string.h>

namespace {

// Keeps a process-wide linked list of recursive mutexes keyed by name, so creating the same name
// twice hands out the same entry. Each successful create adds a reference and each destroy drops
// one; the last drop unlinks and frees the entry. registry_lock guards the list and the counts,
// while lock and unlock reach the entry through the handle without taking it.
struct named_entry {
	char *name;
	pthread_mutex_t mutex;
	int references;
	named_entry *next;
};

pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;
named_entry *registry = NULL;

}

int named_mutex_create(named_mutex *mutex, const char *name)
{
	named_entry *entry;

	pthread_mutex_lock(&registry_lock);

	for (entry = registry; NULL != entry; entry = entry->next) {
		if (0 == strcmp(entry->name, name))
			break;
	}

	if (NULL == entry) {
		pthread_mutexattr_t attributes;

		entry = static_cast<named_entry *>(NVN_CALLOC(NULL, 1, sizeof(named_entry)));
		pthread_mutexattr_init(&attributes);
		pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
		int rc = pthread_mutex_init(&entry->mutex, &attributes);
		pthread_mutexattr_destroy(&attributes);

		// The entry is not linked yet, so no other thread can see it and it can be freed after the
		// registry is unlocked.
		if (0 != rc) {
			pthread_mutex_unlock(&registry_lock);
			free(entry);
			nvn_print_error("error on mutex creating: %s", nvn_system_error_text(static_cast<unsigned long>(rc)));
			return FAIL;
		}

		entry->name = NVN_STRDUP(NULL, name);
		entry->next = registry;
		registry = entry;
	}

	// Counts a found entry and a fresh one alike; a fresh one starts at 0 from the zeroed
	// allocation.
	entry->references++;
	mutex->handle = entry;
	pthread_mutex_unlock(&registry_lock);

	return SUCCEED;
}

void named_mutex_lock(const char *file, int line, named_mutex *mutex)
{
	if (NULL == mutex->handle)
		return;

	int rc = pthread_mutex_lock(&static_cast<named_entry *>(mutex->handle)->mutex);

	if (0 != rc) {
		nvn_print_error("[file:'%s',line:%d] lock failed: %s", file, line,
				nvn_system_error_text(static_cast<unsigned long>(rc)));
		exit(NVN_EXIT_FATAL);
	}
}

void named_mutex_unlock(const char *file, int line, named_mutex *mutex)
{
	if (NULL == mutex->handle)
		return;

	int rc = pthread_mutex_unlock(&static_cast<named_entry *>(mutex->handle)->mutex);

	if (0 != rc) {
		nvn_print_error("[file:'%s',line:%d] unlock failed: %s", file, line,
				nvn_system_error_text(static_cast<unsigned long>(rc)));
		exit(NVN_EXIT_FATAL);
	}
}

int named_mutex_destroy(named_mutex *mutex)
{
	named_entry *entry = static_cast<named_entry *>(mutex->handle);

	if (NULL == entry)
		return SUCCEED;

	pthread_mutex_lock(&registry_lock);

	if (0 == --entry->references) {
		// Walking the links instead of the entries lets the head be removed like any other entry.
		named_entry **link = &registry;

		while (*link != entry)
			link = &(*link)->next;

		*link = entry->next;
		pthread_mutex_destroy(&entry->mutex);
		free(entry->name);
		free(entry);
	}

	pthread_mutex_unlock(&registry_lock);
	// With the handle cleared, a second destroy returns early and later lock or unlock calls do
	// nothing.
	mutex->handle = NULL;

	return SUCCEED;
}
