/* FNV-1a over 64 bits. */
#include "nvncommon/hash.h"

uint64_t nvn_hash64(const void *data, size_t size)
{
	const unsigned char *p = static_cast<const unsigned char *>(data);
	uint64_t hash = UINT64_C(14695981039346656037);

	for (size_t i = 0; i < size; i++)
		hash = (hash ^ p[i]) * UINT64_C(1099511628211);

	return hash;
}
