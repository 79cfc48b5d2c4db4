/* Texts: growable buffers, bounded and allocating printing (the one place that calls
 * vsnprintf), trimming, case folding,
 * searching, text lists and in-place replacement. */
#include "nvncommon/str.h"

#include <stdio.h>
#include <wchar.h>
#include <string.h>

namespace {

/* ASCII only: the agent never changes the C locale, and these must not depend on it. */
int fold_lower(int c)
{
	return ('A' <= c && c <= 'Z') ? c - 'A' + 'a' : c;
}

int fold_upper(int c)
{
	return ('a' <= c && c <= 'z') ? c - 'a' + 'A' : c;
}

/* Grows the buffer so that n more bytes and the terminator fit. */
void strbuf_reserve(char **buffer, size_t *capacity, size_t *length, size_t n)
{
	// A missing buffer resets the caller's capacity and length, so neither needs a value
	// beforehand.
	if (NULL == *buffer) {
		*capacity = n + 1;
		*length = 0;
		*buffer = static_cast<char *>(NVN_MALLOC(NULL, *capacity));
		**buffer = '\0';
		return;
	}

	// Equality also grows, because the terminator needs a byte: with capacity 8, length 5 and n 3
	// the text fills all 8 bytes, so the capacity doubles to 16.
	if (*length + n >= *capacity) {
		// Doubling zero would never end the loop below.
		if (0 == *capacity)
			*capacity = 1;

		while (*length + n >= *capacity)
			*capacity *= 2;

		*buffer = static_cast<char *>(NVN_REALLOC(*buffer, *capacity));
	}
}

}

void strbuf_append_n(char **buffer, size_t *capacity, size_t *length, const char *source, size_t n)
{
	/* Only the bytes before a zero byte are taken, so a large n never over-allocates. */
	size_t count = NULL != source ? strnlen(source, n) : 0;

	// Called even for a count of 0, so a null or empty source still leaves a valid, terminated
	// buffer.
	strbuf_reserve(buffer, capacity, length, count);
	if (0 != count)
		memcpy(*buffer + *length, source, count);
	*length += count;
	(*buffer)[*length] = '\0';
}

void strbuf_append(char **buffer, size_t *capacity, size_t *length, const char *text)
{
	strbuf_append_n(buffer, capacity, length, text, NULL != text ? strlen(text) : 0);
}

// Appending a zero byte adds nothing, since strbuf_append_n stops at it.
void strbuf_append_char(char **buffer, size_t *capacity, size_t *length, char c)
{
	strbuf_append_n(buffer, capacity, length, &c, 1);
}

void strbuf_append_format(char **buffer, size_t *capacity, size_t *length, const char *format, ...)
{
	va_list args;

	/* Callers are meant to create the buffer first; a missing one is made rather than crashed on. */
	if (NULL == *buffer) {
		*capacity = 256;
		*length = 0;
		*buffer = static_cast<char *>(NVN_MALLOC(NULL, *capacity));
		**buffer = '\0';
	}

	// Prints straight into the free tail and retries after growing. The argument list is restarted
	// on each pass because vsnprintf consumes it.
	for (;;) {
		size_t free_space = *capacity - *length;
		va_start(args, format);
		int n = vsnprintf(*buffer + *length, free_space, format, args);
		va_end(args);

		// A failed format may have written part of its output; ending the text at the old length
		// drops it and keeps what was there before.
		if (n < 0) {
			(*buffer)[*length] = '\0';
			return;
		}

		if (static_cast<size_t>(n) < free_space) {
			*length += static_cast<size_t>(n);
			return;
		}

		// n leaves out the terminator, so a free space equal to n is still too small. With
		// capacity 256, length 250 and n 10, one doubling to 512 is enough.
		while (*capacity - *length <= static_cast<size_t>(n))
			*capacity *= 2;

		*buffer = static_cast<char *>(NVN_REALLOC(*buffer, *capacity));
	}
}

size_t bounded_vprintf(char *buffer, size_t size, const char *format, va_list args)
{
	if (0 == size)
		return 0;

	int n = vsnprintf(buffer, size, format, args);

	if (n < 0) {
		buffer[size - 1] = '\0';
		return strlen(buffer);
	}

	// Gives the length stored, not the length wanted: a 20-character text in a buffer of 8 returns
	// 7.
	return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

size_t bounded_printf(char *buffer, size_t size, const char *format, ...)
{
	va_list args;

	va_start(args, format);
	size_t n = bounded_vprintf(buffer, size, format, args);
	va_end(args);

	return n;
}

int bounded_printf_fit(char *buffer, size_t size, const char *format, ...)
{
	va_list args;

	// Without room for even a terminator, an empty text does not fit either.
	if (0 == size)
		return FAIL;

	va_start(args, format);
	int n = vsnprintf(buffer, size, format, args);
	va_end(args);

	if (n < 0)
		buffer[size - 1] = '\0';

	return 0 <= n && static_cast<size_t>(n) < size ? SUCCEED : FAIL;
}

int bounded_wprintf_fit(wchar_t *buffer, size_t size, const wchar_t *format, ...)
{
	va_list args;

	if (0 == size)
		return FAIL;

	/* A wide text that does not fit gives a negative count, and some runtimes leave it
	 * unterminated then. */
	va_start(args, format);
	int n = vswprintf(buffer, size, format, args);
	va_end(args);

	buffer[size - 1] = L'\0';

	return 0 <= n && static_cast<size_t>(n) < size ? SUCCEED : FAIL;
}

int formatted_length(const char *format, va_list args)
{
	va_list copy;

	// Measuring on a copy leaves the caller's args usable for the real printing afterwards.
	va_copy(copy, args);
	int n = vsnprintf(NULL, 0, format, copy);
	va_end(copy);

	return n;
}

// Takes ownership of old, which may be null, and returns a new heap text that the caller frees.
char *alloc_vprintf(char *old, const char *format, va_list args)
{
	size_t size = 1024;

	for (;;) {
		char *text = static_cast<char *>(NVN_MALLOC(NULL, size));
		va_list copy;

		// Each try needs its own copy, as a va_list cannot be read again once vsnprintf has used
		// it.
		va_copy(copy, args);
		int n = vsnprintf(text, size, format, copy);
		va_end(copy);

		if (0 <= n && static_cast<size_t>(n) < size) {
			/* Released only now: old may be one of the arguments. */
			free(old);
			return text;
		}

		// When the length is known the next try gets exactly enough: a text of 3000 bytes fails at
		// 1024 and is then given 3001.
		size = (n < 0) ? size + size / 2 + 1 : static_cast<size_t>(n) + 1;
		free(text);
	}
}

char *alloc_printf(char *old, const char *format, ...)
{
	va_list args;

	va_start(args, format);
	char *text = alloc_vprintf(old, format, args);
	va_end(args);

	return text;
}

char *text_head(const char *text, size_t length)
{
	char *head = static_cast<char *>(NVN_MALLOC(NULL, length + 1));

	memcpy(head, text, length);
	head[length] = '\0';

	return head;
}

// Consumes text but not addition: the caller must go on with the returned pointer and still owns
// addition. If addition is null, text itself comes back; if only text is null, the result is a
// copy of addition.
char *concat_alloc(char *text, const char *addition)
{
	if (NULL == text || NULL == addition)
		return NULL != addition ? NVN_STRDUP(NULL, addition) : text;

	size_t text_len = strlen(text);
	size_t addition_len = strlen(addition);
	char *result = static_cast<char *>(NVN_MALLOC(NULL, text_len + addition_len + 1));

	memcpy(result, text, text_len);
	memcpy(result + text_len, addition, addition_len + 1);
	free(text);

	return result;
}

// The addition is formatted in full before text is freed, so text may itself be one of the
// arguments.
char *append_printf_alloc(char *text, const char *format, ...)
{
	va_list args;

	va_start(args, format);
	char *addition = alloc_vprintf(NULL, format, args);
	va_end(args);

	text = concat_alloc(text, addition);
	free(addition);

	return text;
}

// Returns the full source length, so a result of size or more tells the caller that the copy was
// cut.
size_t bounded_copy(char *destination, const char *source, size_t size)
{
	size_t length = strlen(source);

	if (0 != size) {
		size_t n = length < size - 1 ? length : size - 1;

		// memmove, because source may be the destination itself, as when strerror_r returns the
		// buffer it was given.
		memmove(destination, source, n);
		destination[n] = '\0';
	}

	return length;
}

size_t bounded_append(char *destination, const char *source, size_t size)
{
	size_t used = strnlen(destination, size);
	size_t length = strlen(source);

	// No terminator within size bytes means there is no end to append to, so the destination stays
	// untouched; a size of 0 also ends here.
	if (used == size)
		return size + length;

	// One byte stays reserved for the terminator. Appending "xyz" to "abcde" with size 8 copies 2
	// bytes, giving "abcdexy", and the returned 8 is not below size, which shows the cut.
	size_t n = length < size - used - 1 ? length : size - used - 1;

	memcpy(destination + used, source, n);
	destination[used + n] = '\0';

	return used + length;
}

// Returns how many characters were removed, 0 for a null or empty text.
int trim_right(char *text, const char *set)
{
	if (NULL == text || '\0' == *text)
		return 0;

	size_t length = strlen(text);
	size_t end = length;

	while (0 < end && NULL != strchr(set, text[end - 1]))
		end--;

	text[end] = '\0';

	return static_cast<int>(length - end);
}

void trim_left(char *text, const char *set)
{
	if (NULL == text)
		return;

	size_t start = 0;

	// The end test must come first: strchr also finds the terminator of set, so the scan would
	// otherwise run past the text.
	while ('\0' != text[start] && NULL != strchr(set, text[start]))
		start++;

	if (0 != start)
		memmove(text, text + start, strlen(text + start) + 1);
}

void strip_trailing_zeros(char *text)
{
	// Without a decimal point the zeros carry value: "100" would turn into "1".
	if (NULL == strchr(text, '.'))
		return;

	trim_right(text, "0");

	size_t length = strlen(text);

	// Drops a point left bare by the trimming: "2.000" becomes "2." and then "2", while "1.500" is
	// already done as "1.5".
	if (0 != length && '.' == text[length - 1])
		text[length - 1] = '\0';
}

void to_upper_in_place(char *text)
{
	for (; '\0' != *text; text++)
		*text = static_cast<char>(fold_upper(static_cast<unsigned char>(*text)));
}

// Returns a negative, zero or positive result like strncmp, folding ASCII letters only. Bytes are
// compared as unsigned, so those from 0x80 up sort after ASCII.
int compare_nocase_n(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		int ca = fold_lower(static_cast<unsigned char>(a[i]));
		int cb = fold_lower(static_cast<unsigned char>(b[i]));

		if (ca != cb)
			return ca - cb;

		if ('\0' == ca)
			break;
	}

	return 0;
}

const char *find_nocase(const char *haystack, const char *needle)
{
	if (NULL == needle || '\0' == *needle)
		return haystack;

	if (NULL == haystack || '\0' == *haystack)
		return NULL;

	size_t needle_len = strlen(needle);

	// Comparing near the end of haystack is within bounds, because its terminator differs from the
	// needle's byte there and stops the comparison.
	for (const char *p = haystack; '\0' != *p; p++) {
		if (0 == compare_nocase_n(p, needle, needle_len))
			return p;
	}

	return NULL;
}

// Compares whole elements, with case and blanks significant: "ab,c" does not contain "a". An empty
// value matches an empty element, as in "a,,b" or an empty list.
int list_contains(const char *list, const char *value, char delimiter)
{
	size_t value_len = strlen(value);

	for (const char *element = list;;) {
		const char *end = strchr(element, delimiter);
		size_t element_len = NULL != end ? static_cast<size_t>(end - element) : strlen(element);

		if (element_len == value_len && 0 == memcmp(element, value, value_len))
			return SUCCEED;

		if (NULL == end)
			return FAIL;

		element = end + 1;
	}
}

const char *list_next_entry(const char *p, const char **first, const char **last)
{
	const char *end = strchr(p, ',');

	if (NULL == end)
		end = p + strlen(p);

	*first = p;
	*last = end;

	while (*first < *last && (' ' == **first || '\t' == **first))
		(*first)++;

	while (*last > *first && (' ' == (*last)[-1] || '\t' == (*last)[-1]))
		(*last)--;

	// At the last entry this stays on the terminator instead of stepping past it, so a caller can
	// loop until the returned pointer is at a zero byte.
	return '\0' != *end ? end + 1 : end;
}

void text_list_init(char ***list)
{
	*list = static_cast<char **>(NVN_MALLOC(NULL, sizeof(char *)));
	(*list)[0] = NULL;
}

void text_list_append(char ***list, const char *text)
{
	size_t count = 0;

	if (NULL == *list)
		text_list_init(list);

	// The array stores no count, so each append walks it to the null that ends it; the new size
	// holds that many entries, the added one and a new null.
	while (NULL != (*list)[count])
		count++;

	*list = static_cast<char **>(NVN_REALLOC(*list, (count + 2) * sizeof(char *)));
	(*list)[count] = NVN_STRDUP(NULL, text);
	(*list)[count + 1] = NULL;
}

void text_list_free(char ***list)
{
	if (NULL == *list)
		return;

	for (char **p = *list; NULL != *p; p++)
		free(*p);

	NVN_FREE(*list);
}

// Both ends of the span are inclusive, and *last is moved to the replacement's last byte so that a
// scan can go on after it. Replacing 1 to 3 of "a{X}b" with "yz" gives "ayzb" and sets *last to 2.
void replace_span(char **text, size_t first, size_t *last, const char *replacement)
{
	size_t length = strlen(*text);

	if (first > length)
		return;

	/* A span running past the end is cut at the end rather than read beyond it. */
	size_t tail = (*last < length) ? *last + 1 : length;

	// A span that ends before it starts removes nothing; the replacement is inserted at first.
	if (tail < first)
		tail = first;

	size_t replacement_len = strlen(replacement);
	size_t tail_len = length - tail;
	size_t new_length = first + replacement_len + tail_len;

	// Growing must come before the move below, which writes up to new_length; a shorter result
	// keeps its old allocation.
	if (new_length > length)
		*text = static_cast<char *>(NVN_REALLOC(*text, new_length + 1));

	// The tail moves first, terminator included, since the replacement may overwrite its old
	// place.
	memmove(*text + first + replacement_len, *text + tail, tail_len + 1);
	memcpy(*text + first, replacement, replacement_len);

	/* For an empty replacement this wraps to first - 1, so "last + 1" is still first. */
	*last = first + replacement_len - 1;
}

size_t utf8_encode(unsigned long v, char *out)
{
	if (0x10FFFF < v || (0xD800 <= v && v <= 0xDFFF))
		v = 0xFFFD;

	if (v < 0x80) {
		out[0] = static_cast<char>(v);
		return 1;
	}

	if (v < 0x800) {
		out[0] = static_cast<char>(0xC0 | (v >> 6));
		out[1] = static_cast<char>(0x80 | (v & 0x3F));
		return 2;
	}

	// Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC. No terminator is written in any
	// of the cases.
	if (v < 0x10000) {
		out[0] = static_cast<char>(0xE0 | (v >> 12));
		out[1] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
		out[2] = static_cast<char>(0x80 | (v & 0x3F));
		return 3;
	}

	out[0] = static_cast<char>(0xF0 | (v >> 18));
	out[1] = static_cast<char>(0x80 | ((v >> 12) & 0x3F));
	out[2] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
	out[3] = static_cast<char>(0x80 | (v & 0x3F));
	return 4;
}

size_t utf8_complete_length(const char *text, size_t n)
{
	size_t lead = n;

	// Steps back over continuation bytes, so that lead ends up one past the last byte that starts
	// a sequence.
	while (0 < lead && 0x80 == (static_cast<unsigned char>(text[lead - 1]) & 0xC0))
		lead--;

	/* Only continuation bytes, or none: nothing here is a sequence to keep whole. */
	if (0 == lead)
		return n;

	unsigned char c = static_cast<unsigned char>(text[lead - 1]);
	size_t need = 0xF0 <= c ? 4 : 0xE0 <= c ? 3 : 0xC0 <= c ? 2 : 1;

	// Cuts before the last sequence only if its bytes are incomplete. For 61 E2 82 with n 3, E2
	// needs 3 bytes and has 2, so 1 is returned.
	return n - (lead - 1) < need ? lead - 1 : n;
}

char hex_digit_char(int v)
{
	return "0123456789abcdef"[v & 0x0f];
}

int hex_char_value(char c)
{
	if ('0' <= c && c <= '9')
		return c - '0';

	if ('a' <= c && c <= 'f')
		return c - 'a' + 10;

	if ('A' <= c && c <= 'F')
		return c - 'A' + 10;

	// The terminator gives -1 too, so a parsing loop can stop on it without a separate test.
	return -1;
}

size_t escape_control_chars(char *out, size_t size, const char *text)
{
	size_t length = 0;

	if (0 == size)
		return 0;

	for (const unsigned char *p = (const unsigned char *)text; '\0' != *p; p++) {
		char escaped[5];
		size_t n;

		switch (*p) {
			case '\n':
				n = bounded_copy(escaped, "\\n", sizeof(escaped));
				break;
			case '\r':
				n = bounded_copy(escaped, "\\r", sizeof(escaped));
				break;
			case '\t':
				n = bounded_copy(escaped, "\\t", sizeof(escaped));
				break;
			default:
				// Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
				if (0x20 <= *p && 0x7f != *p) {
					escaped[0] = (char)*p;
					n = 1;
				} else {
					// Byte 0x1B becomes the four characters \x1b; n gives the length, so no
					// terminator is needed here.
					escaped[0] = '\\';
					escaped[1] = 'x';
					escaped[2] = hex_digit_char(*p >> 4);
					escaped[3] = hex_digit_char(*p & 0x0f);
					n = 4;
				}
		}

		// Stops at the first piece that does not fit whole. With size 5, "abc" and a line break
		// give just "abc", as one free byte cannot hold the two-character escape.
		if (size - 1 - length < n)
			break;

		memcpy(out + length, escaped, n);
		length += n;
	}

	out[length] = '\0';

	return length;
}

void set_activity_title(const char *text)
{
	/* Windows has no process title that others can read cheaply; the hook stays empty. */
	(void)text;
}
