/* Named system mutexes, for what processes really share: the log file, which two agents
 * of one machine may both write. Data of one process is guarded by locks of its own
 * (std::mutex), which no other agent can hold or leave held. */
#ifndef NVN_MUTEX_H
#define NVN_MUTEX_H

#include "nvncommon/common.h"

typedef struct {
	void *handle; /* null when the mutex does not exist */
} named_mutex;

#define NVN_MUTEX_NULL {NULL}

int named_mutex_create(named_mutex *mutex, const char *name);
void named_mutex_lock(const char *file, int line, named_mutex *mutex);
void named_mutex_unlock(const char *file, int line, named_mutex *mutex);
int named_mutex_destroy(named_mutex *mutex);

#define NAMED_MUTEX_LOCK(m)   named_mutex_lock(__FILE__, __LINE__, (m))
#define NAMED_MUTEX_UNLOCK(m) named_mutex_unlock(__FILE__, __LINE__, (m))

#endif
