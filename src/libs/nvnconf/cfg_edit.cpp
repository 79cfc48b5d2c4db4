/* Setting one parameter's value in a configuration text, line by line, as the reader
 * would see it: blanks around the name, "#" comments, the last active line wins. */
#include "nvnconf/cfg_edit.h"
#include "nvncommon/str.h"

#include <string.h>

namespace {

struct line_span {
	size_t start;
	size_t end;  /* the end of the content, before its line break */
	size_t next; /* the start of the next line */
};

int is_blank(char c)
{
	return ' ' == c || '\t' == c;
}

/* Whether the content from p to end names the parameter before an "=". */
int names_parameter(const char *p, const char *end, const char *name)
{
	size_t length = strlen(name);

	while (p < end && is_blank(*p))
		p++;
	if ((size_t)(end - p) < length || 0 != memcmp(p, name, length))
		return 0;
	p += length;
	while (p < end && is_blank(*p))
		p++;
	return p < end && '=' == *p;
}

/* A commented example such as "# Server=" or "#Server=". */
int comments_parameter(const char *p, const char *end, const char *name)
{
	while (p < end && is_blank(*p))
		p++;
	if (p == end || '#' != *p)
		return 0;
	return names_parameter(p + 1, end, name);
}

line_span next_line(const char *text, size_t start)
{
	line_span line;
	size_t i = start;

	while ('\0' != text[i] && '\n' != text[i])
		i++;
	line.start = start;
	line.next = '\n' == text[i] ? i + 1 : i;
	if (i > start && '\r' == text[i - 1])
		i--;
	line.end = i;
	return line;
}

} // namespace

int cfg_check_value(const char *value)
{
	return NULL == value || NULL != strpbrk(value, "\r\n") ? FAIL : SUCCEED;
}

char *cfg_set_parameter(const char *text, const char *name, const char *value)
{
	const char *line_break = NULL != strstr(text, "\r\n") ? "\r\n" : "\n";
	line_span active = {0, 0, 0}, example = {0, 0, 0};
	int have_active = 0, have_example = 0;
	char *result = NULL;
	size_t capacity = 0, length = 0;

	for (size_t start = 0; '\0' != text[start];) {
		line_span line = next_line(text, start);

		if (names_parameter(text + line.start, text + line.end, name)) {
			active = line;
			have_active = 1;
		} else if (comments_parameter(text + line.start, text + line.end, name)) {
			example = line;
			have_example = 1;
		}
		start = line.next;
	}

	if (have_active) {
		strbuf_append_n(&result, &capacity, &length, text, active.start);
		strbuf_append_format(&result, &capacity, &length, "%s=%s", name, value);
		strbuf_append(&result, &capacity, &length, text + active.end);
		return result;
	}

	size_t insert_at = have_example ? example.next : strlen(text);

	strbuf_append_n(&result, &capacity, &length, text, insert_at);
	/* An example on the last line, or a text without a final break, needs one first. */
	if (0 < insert_at && '\n' != text[insert_at - 1])
		strbuf_append(&result, &capacity, &length, line_break);
	strbuf_append_format(&result, &capacity, &length, "%s=%s%s", name, value, line_break);
	strbuf_append(&result, &capacity, &length, text + insert_at);
	return result;
}
