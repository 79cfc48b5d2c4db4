/* Item key grammar: key and host name characters, splitting a key into its name and
 * parameter text, and counting and extracting parameters with their quoting removed. */
#include "nvncommon/key.h"
#include "nvncommon/str.h"

#include <string.h>

int is_item_key_char(char c)
{
	/* ASCII only: the C classification functions would follow the locale. */
	if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
		return SUCCEED;
	if (c == '.' || c == '-' || c == '_')
		return SUCCEED;
	return FAIL;
}

int is_host_name_char(char c)
{
	if (c == ' ' || SUCCEED == is_item_key_char(c))
		return SUCCEED;
	return FAIL;
}

int hostname_valid(const char *text)
{
	size_t i;

	if (text == NULL || text[0] == '\0')
		return FAIL;
	for (i = 0; text[i] != '\0'; i++) {
		if (i >= MAX_HOSTNAME_LEN || SUCCEED != is_host_name_char(text[i]))
			return FAIL;
	}
	return SUCCEED;
}

namespace {

/* Where the name and the parameter text of a key lie. */
typedef struct {
	size_t name_length;
	const char *params;
	size_t params_length;
} key_parts;

int locate_key_parts(const char *key, key_parts *parts)
{
	const char *p = key;
	size_t rest;

	if (key == NULL || SUCCEED != is_item_key_char(*p))
		return KEY_INVALID;
	while (SUCCEED == is_item_key_char(*p))
		p++;
	parts->name_length = (size_t)(p - key);
	if (*p == '\0') {
		parts->params = p;
		parts->params_length = 0;
		return KEY_PLAIN;
	}
	if (*p != '[')
		return KEY_INVALID;
	p++;
	rest = strlen(p);
	if (rest == 0 || p[rest - 1] != ']')
		return KEY_INVALID;
	parts->params = p;
	parts->params_length = rest - 1;
	return KEY_BRACKETS;
}

enum scan_state { SCAN_BETWEEN, SCAN_QUOTED, SCAN_UNQUOTED };

/* What one pass over a parameter text is asked to do. */
typedef struct {
	int n;             /* parameter wanted, from 1; 0 for counting */
	char *buffer;      /* null when only measuring */
	size_t size;
	size_t length;     /* characters of parameter n seen so far */
	int too_long;
} scan_job;

void scan_emit(scan_job *job, int number, char c)
{
	if (number != job->n)
		return;
	if (job->buffer != NULL) {
		if (job->length + 1 >= job->size) {
			job->too_long = 1;
			return;
		}
		job->buffer[job->length] = c;
	}
	job->length++;
}

/* After a closing quote or bracket only blanks may come before a comma, the end or,
 * inside an array, another closing bracket. Returns the last character consumed. */
const char *scan_after_close(const char *p, int level, int *valid)
{
	while (p[1] == ' ')
		p++;
	if (p[1] != ',' && p[1] != '\0' && !(p[1] == ']' && level > 0))
		*valid = 0;
	return p;
}

/* One pass of the parameter grammar. Counting (job->n == 0) runs to the end and returns
 * the number of parameters, 0 for an invalid text. Extraction stops once parameter n is
 * complete and returns 1 when it exists, 0 when the text has fewer, -1 when the text is
 * invalid up to it. */
int scan_params(const char *text, scan_job *job)
{
	enum scan_state state = SCAN_BETWEEN;
	int number = 1, level = 0, valid = 1;
	const char *p;

	for (p = text; *p != '\0' && valid; p++) {
		char c = *p;

		switch (state) {
		case SCAN_BETWEEN:
			if (c == ',') {
				if (level == 0) {
					number++;
					if (job->n != 0 && number > job->n)
						return 1;
				} else
					scan_emit(job, number, c);
			} else if (c == '"') {
				if (level > 0)
					scan_emit(job, number, c);
				state = SCAN_QUOTED;
			} else if (c == '[') {
				if (level > 0)
					scan_emit(job, number, c);
				level++;
			} else if (c == ']' && level > 0) {
				level--;
				if (level > 0)
					scan_emit(job, number, c);
				p = scan_after_close(p, level, &valid);
			} else if (c != ' ') {
				scan_emit(job, number, c);
				state = SCAN_UNQUOTED;
			}
			break;
		case SCAN_QUOTED:
			if (c == '"') {
				if (level > 0)
					scan_emit(job, number, c);
				p = scan_after_close(p, level, &valid);
				state = SCAN_BETWEEN;
			} else if (c == '\\' && p[1] == '"' && (level == 0 || job->n == 0)) {
				/* Extraction resolves the escape only outside arrays, where the
				 * quotes are removed; counting skips it everywhere. */
				scan_emit(job, number, '"');
				p++;
			} else
				scan_emit(job, number, c);
			break;
		case SCAN_UNQUOTED:
			if (c == ',' || (c == ']' && level > 0)) {
				state = SCAN_BETWEEN;
				p--;
			} else
				scan_emit(job, number, c);
			break;
		}
	}
	if (!valid || state == SCAN_QUOTED || level > 0)
		return job->n == 0 ? 0 : -1;
	if (job->n == 0)
		return number;
	return number == job->n ? 1 : 0;
}

} // namespace

int split_item_key(const char *key, char *name_buffer, size_t name_size,
                   char *params_buffer, size_t params_size)
{
	key_parts parts;
	int kind = locate_key_parts(key, &parts);

	if (kind == KEY_INVALID)
		return KEY_INVALID;
	if (name_buffer != NULL) {
		if (parts.name_length >= name_size)
			return KEY_INVALID;
		memcpy(name_buffer, key, parts.name_length);
		name_buffer[parts.name_length] = '\0';
	}
	if (params_buffer != NULL) {
		if (parts.params_length >= params_size)
			return KEY_INVALID;
		memcpy(params_buffer, parts.params, parts.params_length);
		params_buffer[parts.params_length] = '\0';
	}
	return kind;
}

int split_item_key_alloc(const char *key, char **name, size_t *name_capacity,
                         char **params, size_t *params_capacity)
{
	key_parts parts;
	size_t length;
	int kind = locate_key_parts(key, &parts);

	if (kind == KEY_INVALID)
		return KEY_INVALID;
	if (name != NULL) {
		length = 0;
		strbuf_append_n(name, name_capacity, &length, key, parts.name_length);
	}
	if (params != NULL) {
		length = 0;
		strbuf_append_n(params, params_capacity, &length, parts.params, parts.params_length);
	}
	return kind;
}

int param_count(const char *text)
{
	scan_job job = {0, NULL, 0, 0, 0};

	if (text == NULL)
		return 0;
	return scan_params(text, &job);
}

int param_get(const char *text, int n, char *buffer, size_t size)
{
	scan_job job = {n, buffer, size, 0, 0};
	int found;

	if (size == 0)
		return 1;
	buffer[0] = '\0';
	if (text == NULL || n < 1)
		return 1;
	found = scan_params(text, &job);
	if (job.too_long)
		return 1;
	buffer[job.length] = '\0';
	return found == 1 ? 0 : 1;
}

int param_length(const char *text, int n, size_t *length)
{
	scan_job job = {n, NULL, 0, 0, 0};

	if (text == NULL || n < 1)
		return 1;
	if (scan_params(text, &job) != 1)
		return 1;
	*length = job.length;
	return 0;
}

char *param_get_alloc(const char *text, int n)
{
	size_t length;
	char *value;

	if (0 != param_length(text, n, &length))
		return NULL;
	value = (char *)NVN_MALLOC(NULL, length + 1);
	if (0 != param_get(text, n, value, length + 1)) {
		/* Both passes read the same text the same way; a difference is a bug. */
		NVN_IMPOSSIBLE();
		NVN_FREE(value);
	}
	return value;
}
