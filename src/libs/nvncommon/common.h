/* Result codes, limits, allocation macros and per-thread declarations shared by every part
 * of the agent. */
#ifndef NVN_COMMON_H
#define NVN_COMMON_H

#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "nvncommon/error.h"
#include "nvncommon/thread_state.h"

#define SUCCEED        0
#define FAIL          -1
#define NOTSUPPORTED  -2
#define NETWORK_ERROR -3
#define TIMEOUT_ERROR -4
#define AGENT_ERROR   -5
#define GATEWAY_ERROR -6

#define MAX_HOSTNAME_LEN 64

/* Process exit status of a failed start-up check (255 as seen by the parent). */
#define NVN_EXIT_FATAL -1

/* The checked allocators take the caller's file and line for their messages. */
#define NVN_MALLOC(old, size)        nvn_malloc(__FILE__, __LINE__, (old), (size))
#define NVN_CALLOC(old, count, size) nvn_calloc(__FILE__, __LINE__, (old), (count), (size))
#define NVN_REALLOC(old, size)       nvn_realloc(__FILE__, __LINE__, (old), (size))
#define NVN_STRDUP(old, text)        nvn_strdup(__FILE__, __LINE__, (old), (text))
#define NVN_FREE(p)                  do { free(p); (p) = NULL; } while (0)

#define NVN_IMPOSSIBLE() \
	nvn_print_error("ERROR [file:%s,line:%d] Something impossible has just happened.", __FILE__, __LINE__)

#define NVN_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

void *nvn_malloc(const char *file, int line, void *old, size_t size);
void *nvn_calloc(const char *file, int line, void *old, size_t count, size_t size);
void *nvn_realloc(const char *file, int line, void *old, size_t size);
char *nvn_strdup(const char *file, int line, char *old, const char *text);

/* "SUCCEED", "FAIL", "NOTSUPPORTED"... for debug lines; "unknown" for other values. */
const char *result_code_name(int code);

#endif
