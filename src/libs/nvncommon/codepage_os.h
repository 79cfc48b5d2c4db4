/* The platform's code page converter behind convert_to_utf8: Windows' own conversion
 * calls, or a stand-in for the native build. */
#ifndef NVN_CODEPAGE_OS_H
#define NVN_CODEPAGE_OS_H

#include "nvncommon/common.h"

/* The UTF-16 units of size bytes of input in codepage; with units given, converts into
 * at most capacity of them. 0 when the code page is not supported or the input rejected. */
int codepage_to_utf16(uint32_t codepage, const char *input, int size, uint16_t *units, int capacity);

/* The UTF-8 bytes of count units; with out given, converts into at most size bytes. */
int utf16_to_utf8(const uint16_t *units, int count, char *out, int size);

#endif
