/* Byte order of 64-bit values on the wire. */
#ifndef NVN_BYTEORDER_H
#define NVN_BYTEORDER_H

#include "nvncommon/common.h"

uint64_t host_to_le64(uint64_t v);
uint64_t le64_to_host(uint64_t v);

#endif
