/* The XML of one channel event taken apart: the system properties the checks use and
 * the event's data, read by a small tokenizer that stays inside the given bytes. */
#include "norvane_agent/eventlog/eventlog_channel.h"
#include "nvncommon/number.h"
#include "nvncommon/str.h"

#include <string.h>

namespace {

/* Elements nested deeper than this are read but never taken as data values. */
const int MAX_DEPTH = 32;

enum section {
	SECTION_NONE,
	SECTION_SYSTEM,
	SECTION_DATA,
};

struct parser {
	const char *p, *end;
	eventlog_channel_event *event;
	int depth;
	section in;
	bool has_child[MAX_DEPTH + 1];
	char name[32];          /* the open element of depth 3, empty when none */
	char *text;             /* the text since the last start tag */
	size_t text_capacity, text_length;
	bool has_record_id;
};

bool starts(const parser *x, const char *prefix)
{
	size_t n = strlen(prefix);

	return (size_t)(x->end - x->p) >= n && 0 == memcmp(x->p, prefix, n);
}

/* Moves past the next occurrence of the terminator; false when there is none. */
bool skip_past(parser *x, const char *terminator)
{
	size_t n = strlen(terminator);

	for (; (size_t)(x->end - x->p) >= n; x->p++) {
		if (0 == memcmp(x->p, terminator, n)) {
			x->p += n;
			return true;
		}
	}

	return false;
}

bool is_blank(char c)
{
	return ' ' == c || '\t' == c || '\r' == c || '\n' == c;
}

void skip_blanks(parser *x)
{
	while (x->p < x->end && is_blank(*x->p))
		x->p++;
}

/* An element or attribute name without its namespace prefix, as [*first, *last). */
bool read_name(parser *x, const char **first, const char **last)
{
	const char *start = x->p;

	while (x->p < x->end && !is_blank(*x->p) && NULL == strchr("=/>'\"<", *x->p))
		x->p++;

	if (x->p == start)
		return false;

	*first = start;
	*last = x->p;

	for (const char *c = start; c < x->p; c++) {
		if (':' == *c)
			*first = c + 1;
	}

	return true;
}

bool name_is(const char *first, const char *last, const char *name)
{
	size_t n = strlen(name);

	return (size_t)(last - first) == n && 0 == memcmp(first, name, n);
}

/* Appends [first, last) with its character and entity references resolved; an unknown
 * or malformed reference stays as written. */
void append_decoded(char **out, size_t *capacity, size_t *length, const char *first, const char *last)
{
	static const struct {
		const char *name;
		char c;
	} entities[] = {
		{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''},
	};

	strbuf_append_n(out, capacity, length, "", 0);

	while (first < last) {
		const char *amp = (const char *)memchr(first, '&', (size_t)(last - first));
		bool done = false;

		if (NULL == amp) {
			strbuf_append_n(out, capacity, length, first, (size_t)(last - first));
			return;
		}

		strbuf_append_n(out, capacity, length, first, (size_t)(amp - first));
		first = amp + 1;

		for (size_t i = 0; i < NVN_ARRAY_SIZE(entities) && !done; i++) {
			size_t n = strlen(entities[i].name);

			if ((size_t)(last - first) >= n && 0 == memcmp(first, entities[i].name, n)) {
				strbuf_append_char(out, capacity, length, entities[i].c);
				first += n;
				done = true;
			}
		}

		if (!done && first < last && '#' == *first) {
			const char *c = first + 1;
			unsigned long code = 0;
			int base = 10, digits = 0;

			if (c < last && 'x' == *c) {
				base = 16;
				c++;
			}

			for (; c < last && digits < 8; c++, digits++) {
				int v = 16 == base ? hex_char_value(*c) : ('0' <= *c && *c <= '9' ? *c - '0' : -1);

				if (v < 0)
					break;
				code = code * (unsigned long)base + (unsigned long)v;
			}

			if (0 < digits && c < last && ';' == *c) {
				char utf8[4];

				strbuf_append_n(out, capacity, length, utf8, utf8_encode(code, utf8));
				first = c + 1;
				done = true;
			}
		}

		if (!done)
			strbuf_append_char(out, capacity, length, '&');
	}
}

bool parse_decimal(const char *text, uint64_t *value)
{
	size_t n = strlen(text);

	while (0 < n && is_blank(text[n - 1]))
		n--;
	while (0 < n && is_blank(*text)) {
		text++;
		n--;
	}

	return 0 < n && SUCCEED == parse_uint64_n(text, n, value);
}

bool parse_hex(const char *text, uint64_t *value)
{
	int digits = 0;

	while (is_blank(*text))
		text++;

	if ('0' != text[0] || ('x' != text[1] && 'X' != text[1]))
		return false;

	*value = 0;

	for (text += 2; -1 != hex_char_value(*text); text++) {
		if (16 < ++digits)
			return false;
		*value = (*value << 4) | (uint64_t)hex_char_value(*text);
	}

	return 0 < digits;
}

int64_t days_from_civil(int64_t y, int64_t m, int64_t d)
{
	y -= m <= 2;

	int64_t era = (0 <= y ? y : y - 399) / 400, yoe = y - era * 400;
	int64_t doy = (153 * (m + (2 < m ? -3 : 9)) + 2) / 5 + d - 1;
	int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;

	return era * 146097 + doe - 719468;
}

/* "2026-12-25T19:22:12.1234567Z" as seconds since 1970 (the fraction dropped); 0 when
 * the text is not such a time or falls outside the 32-bit range. */
uint32_t parse_system_time(const char *t)
{
	static const int fields[][2] = {{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}};
	static const char separators[] = "--T::";
	int64_t v[6];

	for (size_t i = 0; i < NVN_ARRAY_SIZE(fields); i++) {
		v[i] = 0;

		for (int k = 0; k < fields[i][1]; k++) {
			char c = t[fields[i][0] + k];

			if (c < '0' || '9' < c)
				return 0;
			v[i] = v[i] * 10 + (c - '0');
		}

		if (i + 1 < NVN_ARRAY_SIZE(fields) && separators[i] != t[fields[i][0] + fields[i][1]])
			return 0;
	}

	if (v[1] < 1 || 12 < v[1] || v[2] < 1 || 31 < v[2] || 23 < v[3] || 59 < v[4] || 60 < v[5])
		return 0;

	int64_t seconds = days_from_civil(v[0], v[1], v[2]) * 86400 + v[3] * 3600 + v[4] * 60 + v[5];

	return 0 <= seconds && seconds <= (int64_t)UINT32_MAX ? (uint32_t)seconds : 0;
}

void take_attribute(parser *x, const char *element, const char *attribute, const char *value)
{
	eventlog_record *r = &x->event->record;

	if (0 == strcmp(element, "Provider") && 0 == strcmp(attribute, "Name") && NULL == r->source)
		r->source = NVN_STRDUP(NULL, value);
	else if (0 == strcmp(element, "TimeCreated") && 0 == strcmp(attribute, "SystemTime"))
		r->time_generated = parse_system_time(value);
}

void take_system_text(parser *x, const char *element, const char *text)
{
	uint64_t v;

	if (0 == strcmp(element, "EventID") && parse_decimal(text, &v)) {
		x->event->record.event_id = (uint32_t)(v & 0xFFFF);
	} else if (0 == strcmp(element, "Level") && parse_decimal(text, &v)) {
		x->event->level = v <= 255 ? (unsigned)v : 255;
	} else if (0 == strcmp(element, "Keywords") && parse_hex(text, &v)) {
		x->event->keywords = v;
	} else if (0 == strcmp(element, "EventRecordID") && parse_decimal(text, &v)) {
		x->event->record_id = v;
		x->has_record_id = true;
	}
}

/* A start tag after its "<" with its attributes: 1 when the element stays open, 0 when
 * it closed itself, -1 when the tag is malformed. */
int start_tag(parser *x)
{
	const char *first, *last;
	char element[32] = "";
	bool empty = false;

	if (!read_name(x, &first, &last))
		return -1;

	if (0 < x->depth && x->depth <= MAX_DEPTH)
		x->has_child[x->depth] = true;

	x->depth++;

	if (x->depth <= MAX_DEPTH)
		x->has_child[x->depth] = false;

	if (2 == x->depth) {
		if (name_is(first, last, "System"))
			x->in = SECTION_SYSTEM;
		else if (name_is(first, last, "EventData") || name_is(first, last, "UserData"))
			x->in = SECTION_DATA;
		else
			x->in = SECTION_NONE;
	}

	if (3 == x->depth) {
		*x->name = '\0';
		if ((size_t)(last - first) < sizeof(x->name)) {
			memcpy(x->name, first, (size_t)(last - first));
			x->name[last - first] = '\0';
		}
		if (SECTION_SYSTEM == x->in)
			bounded_copy(element, x->name, sizeof(element));
	}

	for (;;) {
		skip_blanks(x);

		if (x->p >= x->end)
			return -1;

		if ('>' == *x->p) {
			x->p++;
			break;
		}

		if (starts(x, "/>")) {
			x->p += 2;
			empty = true;
			break;
		}

		const char *attr_first, *attr_last;

		if (!read_name(x, &attr_first, &attr_last))
			return -1;

		skip_blanks(x);

		if (x->p >= x->end || '=' != *x->p++)
			return -1;

		skip_blanks(x);

		if (x->p >= x->end || ('\'' != *x->p && '"' != *x->p))
			return -1;

		char quote = *x->p++;
		const char *value = x->p, *close = (const char *)memchr(x->p, quote, (size_t)(x->end - x->p));

		if (NULL == close)
			return -1;

		x->p = close + 1;

		if ('\0' != *element) {
			char attribute[32];
			char *decoded = NULL;
			size_t capacity = 0, length = 0;

			if ((size_t)(attr_last - attr_first) >= sizeof(attribute))
				continue;

			memcpy(attribute, attr_first, (size_t)(attr_last - attr_first));
			attribute[attr_last - attr_first] = '\0';
			append_decoded(&decoded, &capacity, &length, value, close);
			take_attribute(x, element, attribute, decoded);
			free(decoded);
		}
	}

	x->text_length = 0;

	if (NULL != x->text)
		*x->text = '\0';

	return empty ? 0 : 1;
}

/* The end of the open element: its text is a system property or a data value. */
void end_element(parser *x)
{
	const char *text = NULL != x->text ? x->text : "";
	eventlog_record *r = &x->event->record;

	if (3 == x->depth && SECTION_SYSTEM == x->in && '\0' != *x->name)
		take_system_text(x, x->name, text);

	if (3 <= x->depth && x->depth <= MAX_DEPTH && SECTION_DATA == x->in && !x->has_child[x->depth] &&
			0 != strcmp(x->name, "Binary") && r->string_count < EVENTLOG_MAX_INSERTS) {
		r->strings[r->string_count++] = NVN_STRDUP(NULL, text);
	}

	if (3 == x->depth)
		*x->name = '\0';

	x->depth--;
	x->text_length = 0;

	if (NULL != x->text)
		*x->text = '\0';
}

bool parse(parser *x)
{
	while (x->p < x->end) {
		if ('<' != *x->p) {
			const char *lt = (const char *)memchr(x->p, '<', (size_t)(x->end - x->p));
			const char *stop = NULL != lt ? lt : x->end;

			append_decoded(&x->text, &x->text_capacity, &x->text_length, x->p, stop);
			x->p = stop;
			continue;
		}

		if (starts(x, "<?")) {
			if (!skip_past(x, "?>"))
				return false;
		} else if (starts(x, "<!--")) {
			if (!skip_past(x, "-->"))
				return false;
		} else if (starts(x, "<![CDATA[")) {
			const char *start = x->p + 9;

			x->p = start;
			if (!skip_past(x, "]]>"))
				return false;
			strbuf_append_n(&x->text, &x->text_capacity, &x->text_length, start, (size_t)(x->p - 3 - start));
		} else if (starts(x, "<!")) {
			if (!skip_past(x, ">"))
				return false;
		} else if (starts(x, "</")) {
			const char *first, *last;

			x->p += 2;
			if (0 == x->depth || !read_name(x, &first, &last))
				return false;
			skip_blanks(x);
			if (x->p >= x->end || '>' != *x->p++)
				return false;
			end_element(x);
		} else {
			int open;

			x->p++;
			if (-1 == (open = start_tag(x)))
				return false;
			if (0 == open)
				end_element(x);
		}
	}

	return 0 == x->depth;
}

}

int eventlog_parse_event_xml(const char *xml, size_t size, eventlog_channel_event *event)
{
	parser x;

	memset(event, 0, sizeof(*event));
	memset(&x, 0, sizeof(x));
	x.p = xml;
	x.end = xml + size;
	x.event = event;

	bool ok = parse(&x) && x.has_record_id;

	free(x.text);

	if (!ok) {
		eventlog_channel_event_free(event);
		memset(event, 0, sizeof(*event));
		return FAIL;
	}

	event->record.event_type = eventlog_channel_type(event->level, event->keywords);

	return SUCCEED;
}

void eventlog_channel_event_free(eventlog_channel_event *event)
{
	eventlog_record_free(&event->record);
}

uint16_t eventlog_channel_type(unsigned level, uint64_t keywords)
{
	/* The classic types: 1 error, 2 warning, 4 information, 8 and 16 the audit results. */
	if (0 != (keywords & EVENTLOG_KEYWORD_AUDIT_FAILURE))
		return 16;

	if (0 != (keywords & EVENTLOG_KEYWORD_AUDIT_SUCCESS))
		return 8;

	if (1 == level || 2 == level)
		return 1;

	if (3 == level)
		return 2;

	return 4;
}
