/* A fast 64-bit hash of bytes (FNV-1a), for names derived from texts and for telling
 * whether a text changed; it guards nothing against chosen input. */
#ifndef NVN_HASH_H
#define NVN_HASH_H

#include "nvncommon/common.h"

uint64_t nvn_hash64(const void *data, size_t size);

#endif
