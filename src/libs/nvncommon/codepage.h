/* Text encodings of watched files: encoding names to Windows code page numbers, conversion
 * of a byte string in a code page to UTF-8, and the line-break bytes of an encoding. */
#ifndef NVN_CODEPAGE_H
#define NVN_CODEPAGE_H

#include "nvncommon/common.h"

/* SUCCEED with the code page of an upper-cased name (a row name, the decimal number of a
 * row, or "CP" and the number); an empty name is code page 0, the system ANSI code page. */
int codepage_by_name(const char *encoding, uint32_t *codepage);

/* A new NUL-terminated UTF-8 text of in_size bytes of input in encoding. An empty or
 * unknown encoding copies the bytes unchanged; input the converter rejects gives "". */
char *convert_to_utf8(const char *input, size_t in_size, const char *encoding);

/* The carriage-return and line-feed units of encoding (each char_width bytes: 1, 2 or 4). */
void encoding_line_breaks(const char *encoding, const char **cr, const char **lf, int *char_width);

#endif
