/* UTF-8, ANSI and UTF-16 conversions at the Windows boundary, and opening a file by
 * UTF-8 path. */
#ifndef NVN_WIDE_H
#define NVN_WIDE_H

#include "nvncommon/common.h"

#include <wchar.h>

/* Conversions at the Windows boundary; results are heap texts. */
wchar_t *ansi_to_wide(const char *text);
wchar_t *utf8_to_wide(const char *text);
char *wide_to_utf8(const wchar_t *text);
char *wide_to_utf8_buffer(const wchar_t *text, char *buffer, size_t size);
int open_utf8_path(const char *path, int flags);

#endif
