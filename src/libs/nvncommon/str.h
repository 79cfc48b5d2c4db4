/* Texts: growable buffers, bounded and allocating printing, trimming, case folding,
 * searching, UTF-8 cuts, text lists and in-place replacement. */
#ifndef NVN_STR_H
#define NVN_STR_H

#include "nvncommon/common.h"

#include <wchar.h>

#include <stdarg.h>

/* Growable text: buffer, capacity and length kept by the caller. */
void strbuf_append_n(char **buffer, size_t *capacity, size_t *length, const char *source, size_t n);
void strbuf_append(char **buffer, size_t *capacity, size_t *length, const char *text);
void strbuf_append_char(char **buffer, size_t *capacity, size_t *length, char c);
void strbuf_append_format(char **buffer, size_t *capacity, size_t *length, const char *format, ...)
	NVN_PRINTF(4, 5);

size_t bounded_printf(char *buffer, size_t size, const char *format, ...) NVN_PRINTF(3, 4);
size_t bounded_vprintf(char *buffer, size_t size, const char *format, va_list args) NVN_PRINTF(3, 0);
/* As bounded_printf, for texts that are useless cut: SUCCEED only when the whole text fit
 * (a cut one is still terminated). */
int bounded_printf_fit(char *buffer, size_t size, const char *format, ...) NVN_PRINTF(3, 4);
/* The wide form of bounded_printf_fit, for texts handed to the system in UTF-16: size is
 * in units. Wide arguments take "%ls" (what "%s" means differs between C runtimes). */
int bounded_wprintf_fit(wchar_t *buffer, size_t size, const wchar_t *format, ...);
/* The length the formatted text would have, written nowhere; -1 when it cannot be formatted. */
int formatted_length(const char *format, va_list args) NVN_PRINTF(1, 0);
char *alloc_printf(char *old, const char *format, ...) NVN_PRINTF(2, 3);
char *alloc_vprintf(char *old, const char *format, va_list args) NVN_PRINTF(2, 0);
char *concat_alloc(char *text, const char *addition);
/* A heap copy of the first length bytes of text (which holds at least that many): the
 * part before a separator where a text is split in two. */
char *text_head(const char *text, size_t length);
char *append_printf_alloc(char *text, const char *format, ...) NVN_PRINTF(2, 3);
size_t bounded_copy(char *destination, const char *source, size_t size);
size_t bounded_append(char *destination, const char *source, size_t size);

int trim_right(char *text, const char *set);
void trim_left(char *text, const char *set);
void strip_trailing_zeros(char *text);
void to_upper_in_place(char *text);
int compare_nocase_n(const char *a, const char *b, size_t n);
const char *find_nocase(const char *haystack, const char *needle);
int list_contains(const char *list, const char *value, char delimiter);
/* The entry of a comma-separated list at p, blanks and tabs around it trimmed, as
 * [*first, *last); returns where the next entry starts, or the list's end. */
const char *list_next_entry(const char *p, const char **first, const char **last);

/* Text from a peer made safe to log: control bytes become \n, \r, \t or \xHH, so that
 * a line break in it cannot start a forged log line. Cut at size - 1 bytes, never inside
 * an escape; returns the length written. */
size_t escape_control_chars(char *out, size_t size, const char *text);

/* UTF-8 of one code point into out (4 bytes at most); a surrogate or a value past
 * U+10FFFF is written as U+FFFD. Returns the byte count. */
size_t utf8_encode(unsigned long code_point, char *out);
/* How many of the first n bytes of text to keep so that the kept text does not end
 * inside a UTF-8 sequence. */
size_t utf8_complete_length(const char *text, size_t n);

/* Null-terminated array of heap texts. */
void text_list_init(char ***list);
void text_list_append(char ***list, const char *text);
void text_list_free(char ***list);

void replace_span(char **text, size_t first, size_t *last, const char *replacement);
char hex_digit_char(int v);
int hex_char_value(char c);
void set_activity_title(const char *text);

#endif
