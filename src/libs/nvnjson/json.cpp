/* JSON writer: members are inserted into a text that stays complete and well-formed,
 * and the per-thread JSON error text shared with the reader. */
#include "nvnjson/json.h"
#include "nvncommon/str.h"

#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#define JSON_ERROR_SIZE 255

namespace {

NVN_THREAD_LOCAL(char) json_error_text[JSON_ERROR_SIZE];

} // namespace

const char *json_error(void)
{
	return json_error_text;
}

void json_set_error(const char *format, ...)
{
	va_list args;

	va_start(args, format);
	bounded_vprintf(json_error_text, sizeof(json_error_text), format, args);
	va_end(args);
}

namespace {

/* Room for `need` bytes; the static buffer first, then a heap buffer that doubles. */
void json_grow(json_writer *j, size_t need)
{
	size_t capacity;

	if (NULL == j->buffer) {
		if (need <= JSON_STATIC_BUFFER_SIZE) {
			j->buffer = j->static_buffer;
			j->capacity = JSON_STATIC_BUFFER_SIZE;
		} else {
			j->buffer = (char *)NVN_MALLOC(NULL, need);
			j->capacity = need;
		}
		return;
	}

	if (need <= j->capacity)
		return;

	for (capacity = j->capacity; capacity < need;) {
		if (capacity > SIZE_MAX / 2) {
			capacity = need;
			break;
		}
		capacity *= 2;
	}

	if (j->buffer == j->static_buffer) {
		char *heap = (char *)NVN_MALLOC(NULL, capacity);

		memcpy(heap, j->static_buffer, JSON_STATIC_BUFFER_SIZE);
		j->buffer = heap;
	} else {
		j->buffer = (char *)NVN_REALLOC(j->buffer, capacity);
	}
	j->capacity = capacity;
}

/* What an escape table row does with one byte: 0 keeps it, a letter follows a backslash,
 * 'u' gives the six-character form. */
char json_escape_kind(unsigned char c)
{
	switch (c) {
	case '\b': return 'b';
	case '\t': return 't';
	case '\n': return 'n';
	case '\f': return 'f';
	case '\r': return 'r';
	case '"':
	case '/':
	case '\\': return (char)c;
	default: return c < 0x20 ? 'u' : 0;
	}
}

size_t json_escaped_size(const char *text)
{
	size_t size = 0;

	for (; '\0' != *text; text++) {
		char kind = json_escape_kind((unsigned char)*text);

		size += 0 == kind ? 1 : 'u' == kind ? 6 : 2;
	}
	return size;
}

char *json_escape(char *out, const char *text)
{
	for (; '\0' != *text; text++) {
		unsigned char c = (unsigned char)*text;
		char kind = json_escape_kind(c);

		if (0 == kind) {
			*out++ = (char)c;
			continue;
		}
		*out++ = '\\';
		*out++ = kind;
		if ('u' == kind) {
			*out++ = '0';
			*out++ = '0';
			*out++ = hex_digit_char(c >> 4);
			*out++ = hex_digit_char(c);
		}
	}
	return out;
}

/* One member at the offset: separator, optional line break and indentation, optional
 * quoted name, then the value (escaped, quoted if asked, or raw brackets and words).
 * Returns the member's size; the offset is left where it was. */
size_t json_insert(json_writer *j, int newline, const char *name, const char *value, int escape,
		int quote)
{
	size_t size, value_size;
	char *out;

	value_size = escape ? json_escaped_size(value) : strlen(value);
	size = (size_t)(1 == j->comma) + value_size + (quote ? 2 : 0);
	if (newline)
		size += 1 + (size_t)j->level;
	if (NULL != name)
		size += json_escaped_size(name) + 3;

	json_grow(j, j->length + size + 1);
	memmove(j->buffer + j->offset + size, j->buffer + j->offset, j->length - j->offset + 1);

	out = j->buffer + j->offset;
	if (1 == j->comma)
		*out++ = ',';
	if (newline) {
		*out++ = '\n';
		memset(out, '\t', (size_t)j->level);
		out += j->level;
	}
	if (NULL != name) {
		*out++ = '"';
		out = json_escape(out, name);
		*out++ = '"';
		*out++ = ':';
	}
	if (quote)
		*out++ = '"';
	if (escape) {
		out = json_escape(out, value);
	} else {
		memcpy(out, value, value_size);
		out += value_size;
	}
	if (quote)
		*out++ = '"';

	j->length += size;
	return size;
}

void json_begin(json_writer *j, const char *name, const char *brackets)
{
	size_t size = json_insert(j, 0 < j->level, name, brackets, 0, 0);

	j->offset += size - 1;
	j->level++;
	j->comma = 0;
}

} // namespace

void json_writer_init(json_writer *j, size_t initial_size)
{
	j->buffer = NULL;
	j->capacity = 0;
	j->offset = 0;
	j->length = 0;
	j->comma = 0;
	j->level = 0;
	json_grow(j, initial_size);
	j->buffer[0] = '\0';
	json_begin(j, NULL, "{}");
}

void json_writer_free(json_writer *j)
{
	if (j->buffer != j->static_buffer)
		free(j->buffer);
	j->buffer = NULL;
	j->capacity = 0;
	j->offset = 0;
	j->length = 0;
}

void json_begin_object(json_writer *j, const char *name)
{
	json_begin(j, name, "{}");
}

void json_begin_array(json_writer *j, const char *name)
{
	json_begin(j, name, "[]");
}

void json_put_string(json_writer *j, const char *name, const char *value, int type)
{
	size_t size;

	if (NULL == value)
		size = json_insert(j, NULL != name, name, "null", 0, 0);
	else
		size = json_insert(j, NULL != name, name, value, 1, JSON_STRING == type);

	j->offset += size;
	j->comma = 1;
}

void json_put_uint64(json_writer *j, const char *name, uint64_t value)
{
	char number[24];

	bounded_printf(number, sizeof(number), "%" PRIu64, value);
	json_put_string(j, name, number, JSON_INT);
}

int json_end(json_writer *j)
{
	if (1 >= j->level) {
		json_set_error("cannot close top level object");
		return FAIL;
	}
	j->offset++;
	j->level--;
	j->comma = 1;
	return SUCCEED;
}
