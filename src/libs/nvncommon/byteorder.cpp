/* Byte order: 64-bit values to and from little-endian, as the wire protocol sends them. */
#include "nvncommon/byteorder.h"

#include <string.h>

/* Written byte by byte so that the same code is right on either byte order. */
uint64_t host_to_le64(uint64_t v)
{
	unsigned char bytes[8];
	uint64_t result;

	for (int i = 0; i < 8; i++)
		bytes[i] = static_cast<unsigned char>(v >> (8 * i));

	memcpy(&result, bytes, sizeof(result));

	return result;
}

uint64_t le64_to_host(uint64_t v)
{
	unsigned char bytes[8];
	uint64_t result = 0;

	memcpy(bytes, &v, sizeof(bytes));

	for (int i = 0; i < 8; i++)
		result |= static_cast<uint64_t>(bytes[i]) << (8 * i);

	return result;
}
