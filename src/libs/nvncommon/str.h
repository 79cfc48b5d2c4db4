/* Texts: growable buffers, bounded and allocating printing, trimming, number and
 * address parsing, UTF-8/UTF-16 conversion and text lists. */
#ifndef NVN_STR_H
#define NVN_STR_H

#include "nvncommon/common.h"

#include <stdarg.h>
#include <wchar.h>

/* Growable text: buffer, capacity and length kept by the caller. */
void strbuf_append_n(char **buffer, size_t *capacity, size_t *length, const char *source, size_t n);
void strbuf_append(char **buffer, size_t *capacity, size_t *length, const char *text);
void strbuf_append_char(char **buffer, size_t *capacity, size_t *length, char c);
void strbuf_append_format(char **buffer, size_t *capacity, size_t *length, const char *format, ...)
	NVN_PRINTF(4, 5);

size_t bounded_printf(char *buffer, size_t size, const char *format, ...) NVN_PRINTF(3, 4);
size_t bounded_vprintf(char *buffer, size_t size, const char *format, va_list args) NVN_PRINTF(3, 0);
char *alloc_printf(char *old, const char *format, ...) NVN_PRINTF(2, 3);
char *alloc_vprintf(char *old, const char *format, va_list args) NVN_PRINTF(2, 0);
char *concat_alloc(char *text, const char *addition);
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

int is_unsigned_number(const char *text);
int is_decimal_number(const char *text);
int is_wide_digits(const wchar_t *text);
int parse_uint64_n(const char *text, size_t n, uint64_t *value);
int parse_ushort(const char *text, unsigned short *value);
int parse_uint64_suffixed(const char *text, const char *suffixes, uint64_t *value);

int is_ip6(const char *text);
int parse_address_port(char *text, char **host, unsigned short *port, unsigned short default_port);

/* Conversions at the Windows boundary; results are heap texts. */
wchar_t *ansi_to_wide(const char *text);
wchar_t *utf8_to_wide(const char *text);
char *wide_to_utf8(const wchar_t *text);
char *wide_to_utf8_buffer(const wchar_t *text, char *buffer, size_t size);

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
int open_utf8_path(const char *path, int flags);
void set_activity_title(const char *text);

uint64_t host_to_le64(uint64_t v);
uint64_t le64_to_host(uint64_t v);

typedef struct {
	int32_t sec;
	int32_t ns;
} timespec_pair;

void time_now_precise(timespec_pair *t);
double time_now_seconds(void);
double time_now_ntp(void);

#endif
