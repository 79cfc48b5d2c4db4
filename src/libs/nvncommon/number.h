/* Number tests and parsing: unsigned and decimal texts, 64-bit values with unit
 * suffixes, port numbers. */
#ifndef NVN_NUMBER_H
#define NVN_NUMBER_H

#include "nvncommon/common.h"

#include <wchar.h>

int is_unsigned_number(const char *text);
int is_decimal_number(const char *text);
int is_wide_digits(const wchar_t *text);
int parse_uint64_n(const char *text, size_t n, uint64_t *value);
int parse_ushort(const char *text, unsigned short *value);
int parse_uint64_suffixed(const char *text, const char *suffixes, uint64_t *value);

#endif
