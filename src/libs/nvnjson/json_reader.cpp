/* JSON reader: walks a received text in place by positions, without building a tree.
 * Every scan is iterative and stops at the text's NUL, whatever the input holds. */
#include "nvnjson/json.h"
#include "nvncommon/str.h"

#include <string.h>

#define JSON_NAME_SIZE 2048

#define UNICODE_REPLACEMENT 0xfffd

namespace {

int json_is_blank(char c)
{
	return ' ' == c || '\t' == c || '\r' == c || '\n' == c;
}

const char *json_text_or_empty(const char *p)
{
	return NULL == p ? "" : p;
}

/* One character of a string at p: an escape takes its next character along (a
 * backslash at the very end gives NULL), a quote ends the string. Returns the last
 * character consumed. */
const char *json_string_step(const char *p, int *in_string)
{
	if ('\\' == *p)
		return '\0' == p[1] ? NULL : p + 1;

	if ('"' == *p)
		*in_string = 0;

	return p;
}

/* Walks from p over strings and nested containers to the first character of this level
 * that ends an element: a closing bracket, or a comma when commas is set. NULL when the
 * text (or limit, when given) ends first. Inner brackets are only counted. */
const char *json_scan_level(const char *p, const char *limit, int commas)
{
	size_t depth = 0;
	int in_string = 0;

	for (; (NULL == limit || p <= limit) && '\0' != *p; p++) {
		if (in_string) {
			if (NULL == (p = json_string_step(p, &in_string)))
				return NULL;
			continue;
		}
		switch (*p) {
		case '"':
			in_string = 1;
			break;
		case '{':
		case '[':
			depth++;
			break;
		case '}':
		case ']':
			if (0 == depth)
				return p;
			depth--;
			break;
		case ',':
			if (commas && 0 == depth)
				return p;
			break;
		}
	}
	return NULL;
}

/* The bracket that closes the container opening at p, or NULL; the outermost pair must
 * match in kind. */
const char *json_match_bracket(const char *p)
{
	char close;
	const char *end;

	if ('{' == *p)
		close = '}';
	else if ('[' == *p)
		close = ']';
	else
		return NULL;

	end = json_scan_level(p + 1, NULL, 0);
	return NULL != end && close == *end ? end : NULL;
}

} // namespace

int json_open_object(char *text, json_span *span)
{
	char *start = text, *out;
	const char *in, *end;
	int in_string = 0;

	while (json_is_blank(*start))
		start++;

	if ('{' != *start) {
		json_set_error("Can't open JSON object \"%.64s\"", start);
		return FAIL;
	}

	/* White space outside strings goes; an escaped character always travels with its
	 * backslash, so an escaped quote cannot end a string. */
	for (in = out = start; '\0' != *in;) {
		if ('\\' == *in) {
			*out++ = *in++;
			if ('\0' == *in)
				break;
			*out++ = *in++;
			continue;
		}
		if ('"' == *in)
			in_string = !in_string;
		else if (!in_string && json_is_blank(*in)) {
			in++;
			continue;
		}
		*out++ = *in++;
	}
	*out = '\0';

	if (NULL == (end = json_match_bracket(start)) || '\0' != end[1]) {
		json_set_error("Can't open JSON object \"%.64s\"", start);
		return FAIL;
	}

	span->start = start;
	span->end = end;
	return SUCCEED;
}

int json_open_brackets(const char *p, json_span *span)
{
	const char *end;

	if (NULL == p || NULL == (end = json_match_bracket(p))) {
		json_set_error("Can't open JSON object or array \"%.64s\"", json_text_or_empty(p));
		return FAIL;
	}
	span->start = p;
	span->end = end;
	return SUCCEED;
}

const char *json_next_element(const json_span *span, const char *p)
{
	if (span->start + 1 >= span->end)
		return NULL;

	if (NULL == p)
		return span->start + 1;

	p = json_scan_level(p, span->end, 1);
	return NULL != p && ',' == *p ? p + 1 : NULL;
}

/* Output of a decoded string: bytes go in while they fit in size - 1; after the first
 * that does not, nothing more goes in, so the buffer holds a clean prefix. */
typedef struct {
	char *buffer;
	size_t size;
	size_t length;
	int full;
} json_output;

static void json_output_put(json_output *o, const char *bytes, size_t n)
{
	if (o->full)
		return;
	if (0 == o->size || n > o->size - 1 - o->length) {
		o->full = 1;
		return;
	}
	memcpy(o->buffer + o->length, bytes, n);
	o->length += n;
}

namespace {

void json_output_end(json_output *o)
{
	if (0 != o->size)
		o->buffer[o->length] = '\0';
}

int json_read_hex4(const char *p, unsigned int *value)
{
	unsigned int v = 0;

	/* Stops at the first non-digit, so the NUL is never passed. */
	for (int i = 0; i < 4; i++) {
		int digit = hex_char_value(p[i]);

		if (-1 == digit)
			return FAIL;
		v = (v << 4) | (unsigned int)digit;
	}
	*value = v;
	return SUCCEED;
}

void json_output_code_point(json_output *o, unsigned int cp)
{
	char bytes[4];

	json_output_put(o, bytes, utf8_encode(cp, bytes));
}

/* A \uXXXX escape at p (the backslash): the code point as UTF-8, joining a surrogate
 * pair. A lone surrogate, or U+0000 which a zero-terminated text cannot hold, becomes
 * U+FFFD. Returns the position after the escape, or NULL if p holds no valid escape. */
const char *json_decode_unicode(const char *p, json_output *o)
{
	unsigned int cp, low;

	if (SUCCEED != json_read_hex4(p + 2, &cp))
		return NULL;
	p += 6;

	if (0xd800 <= cp && cp <= 0xdbff) {
		if ('\\' == p[0] && 'u' == p[1] && SUCCEED == json_read_hex4(p + 2, &low) &&
				0xdc00 <= low && low <= 0xdfff) {
			cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
			p += 6;
		} else {
			cp = UNICODE_REPLACEMENT;
		}
	} else if ((0xdc00 <= cp && cp <= 0xdfff) || 0 == cp) {
		cp = UNICODE_REPLACEMENT;
	}

	json_output_code_point(o, cp);
	return p;
}

/* The string at p (its opening quote) decoded into the buffer; returns the position after
 * the closing quote, or NULL if the text ends first. */
const char *json_decode_string(const char *p, char *buffer, size_t size, int *truncated)
{
	json_output o = {buffer, size, 0, 0};
	const char *next;
	char c;

	for (p++; '"' != *p; p++) {
		if ('\0' == *p)
			goto fail;

		if ('\\' != *p) {
			json_output_put(&o, p, 1);
			continue;
		}

		switch (p[1]) {
		case '\0':
			goto fail;
		case '"':
		case '/':
		case '\\':
			c = p[1];
			break;
		case 'b':
			c = '\b';
			break;
		case 'f':
			c = '\f';
			break;
		case 'n':
			c = '\n';
			break;
		case 'r':
			c = '\r';
			break;
		case 't':
			c = '\t';
			break;
		case 'u':
			if (NULL != (next = json_decode_unicode(p, &o))) {
				p = next - 1;
				continue;
			}
			/* A malformed \u is dropped like any unknown escape. */
			[[fallthrough]];
		default:
			NVN_IMPOSSIBLE();
			p++;
			continue;
		}
		json_output_put(&o, &c, 1);
		p++;
	}

	json_output_end(&o);
	if (NULL != truncated)
		*truncated = o.full;
	return p + 1;
fail:
	json_output_end(&o);
	return NULL;
}

} // namespace

int json_value_type(const char *p)
{
	if (NULL != p) {
		switch (*p) {
		case '"':
			return JSON_STRING;
		case '-':
		case '0': case '1': case '2': case '3': case '4':
		case '5': case '6': case '7': case '8': case '9':
			return JSON_INT;
		case '[':
			return JSON_ARRAY;
		case '{':
			return JSON_OBJECT;
		case 'n':
			if (0 == strncmp(p, "null", 4))
				return JSON_NULL;
			break;
		}
	}
	json_set_error("Invalid type of JSON value \"%.64s\"", json_text_or_empty(p));
	return JSON_UNKNOWN;
}

const char *json_read_value(const char *p, char *buffer, size_t size, int *is_null)
{
	size_t length = 0;

	if (NULL != is_null)
		*is_null = 0;
	if (0 != size)
		buffer[0] = '\0';

	switch (json_value_type(p)) {
	case JSON_STRING:
		return json_decode_string(p, buffer, size, NULL);
	case JSON_INT:
		/* A fraction or exponent is not part of the number: the scan stops at the point. */
		for (; '-' == *p || ('0' <= *p && *p <= '9'); p++) {
			if (length + 1 < size)
				buffer[length++] = *p;
		}
		if (0 != size)
			buffer[length] = '\0';
		return '\0' == *p ? NULL : p;
	case JSON_NULL:
		if (NULL != is_null)
			*is_null = 1;
		return p + 4;
	default:
		return NULL;
	}
}

namespace {

/* The next pair's value, its name decoded into the buffer and whether it was cut. */
const char *json_next_pair_name(const json_span *span, const char *p, char *name, size_t size,
		int *truncated)
{
	if (NULL == (p = json_next_element(span, p)) || '"' != *p)
		return NULL;
	if (NULL == (p = json_decode_string(p, name, size, truncated)) || ':' != *p)
		return NULL;
	return p + 1;
}

} // namespace

const char *json_next_pair(const json_span *span, const char *p, char *name, size_t size)
{
	return json_next_pair_name(span, p, name, size, NULL);
}

const char *json_find_pair(const json_span *span, const char *name)
{
	char buffer[JSON_NAME_SIZE];
	const char *p = NULL;
	int truncated;

	/* A name cut to the buffer is not the name asked for, even if the prefix matches. */
	while (NULL != (p = json_next_pair_name(span, p, buffer, sizeof(buffer), &truncated))) {
		if (!truncated && 0 == strcmp(buffer, name))
			return p;
	}
	json_set_error("Can't find pair with name \"%s\"", name);
	return NULL;
}

int json_get_value(const json_span *span, const char *name, char *buffer, size_t size)
{
	const char *p;

	if (NULL == (p = json_find_pair(span, name)))
		return FAIL;

	switch (json_value_type(p)) {
	case JSON_STRING:
	case JSON_INT:
	case JSON_NULL:
		return NULL == json_read_value(p, buffer, size, NULL) ? FAIL : SUCCEED;
	default:
		return FAIL;
	}
}

int json_open_by_name(const json_span *span, const char *name, json_span *out)
{
	const char *p;

	if (NULL == (p = json_find_pair(span, name)))
		return FAIL;
	return json_open_brackets(p, out);
}
