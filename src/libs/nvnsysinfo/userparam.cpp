/* UserParameter items: administrator-defined commands registered as item keys, the
 * expansion of their $ references, and the UserParameter and Alias lines. */
#include "nvnsysinfo/userparam.h"
#include "nvncommon/alias.h"
#include "nvncommon/key.h"
#include "nvncommon/settings.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace {

const size_t KEY_PART_SIZE = 2048;

/* Characters that could let an item argument change what the shell runs, in the order
 * the refusal message lists them. */
const char special_chars[] = {
	'\\', '\'', '"', '`', '*', '?', '[', ']', '{', '}', '~', '$', '!', '&', ';', '(', ')',
	'<', '>', '|', '#', '@', '\n'
};

void special_chars_text(char *buffer, size_t size)
{
	size_t offset = 0;

	*buffer = '\0';

	for (size_t i = 0; i < NVN_ARRAY_SIZE(special_chars) && offset < size; i++) {
		const char *separator = 0 == i ? "" : ", ";
		unsigned char c = (unsigned char)special_chars[i];

		if (0 != isprint(c))
			offset += bounded_printf(buffer + offset, size - offset, "%s%c", separator, c);
		else
			offset += bounded_printf(buffer + offset, size - offset, "%s0x%02x", separator, c);
	}
}

} // namespace

int check_parameter_chars(const char *value, char *error, size_t error_size)
{
	char list[128];

	if (0 != config_unsafe_user_parameters)
		return SUCCEED;

	for (const char *p = value; '\0' != *p; p++) {
		if (NULL == memchr(special_chars, *p, sizeof(special_chars)))
			continue;

		special_chars_text(list, sizeof(list));
		bounded_printf(error, error_size, "special characters \"%s\" are not allowed in the parameters", list);
		return FAIL;
	}

	return SUCCEED;
}

int expand_user_parameter(const char *command, const char *key_parameters,
                          char **output, size_t *capacity, size_t *length,
                          char *error, size_t error_size)
{
	const char *p;

	if (0 != error_size)
		*error = '\0';

	/* The expansion is written from the start of the growable text, which always exists afterwards. */
	*length = 0;
	if (NULL == *output)
		strbuf_append_n(output, capacity, length, "", 0);
	else
		**output = '\0';

	for (p = command; '\0' != *p; p++) {
		if ('$' != *p) {
			strbuf_append_char(output, capacity, length, *p);
			continue;
		}

		p++;

		if ('\0' == *p) {
			strbuf_append_char(output, capacity, length, '$');
			break;
		}

		if ('0' == *p) {
			strbuf_append(output, capacity, length, command);
		}
		else if ('1' <= *p && *p <= '9') {
			char *value = param_get_alloc(key_parameters, *p - '0');

			if (NULL == value)
				continue;

			if (SUCCEED != check_parameter_chars(value, error, error_size)) {
				free(value);
				return FAIL;
			}

			strbuf_append(output, capacity, length, value);
			free(value);
		}
		else if ('$' == *p) {
			strbuf_append_char(output, capacity, length, '$');
		}
		else {
			strbuf_append_char(output, capacity, length, '$');
			strbuf_append_char(output, capacity, length, *p);
		}
	}

	return SUCCEED;
}

int user_parameter_handler(const char *key, const char *params, unsigned flags, item_result *result)
{
	int ret = run_command_to_result(key, params, flags, result);

	/* A command that ran and printed nothing is a valid, empty value here. */
	if (ITEM_FAIL == ret && 0 == result->type) {
		result_set_text(result, "");
		ret = ITEM_OK;
	}

	return ret;
}

int register_user_parameter(const char *key, const char *command)
{
	char name[KEY_PART_SIZE], params[KEY_PART_SIZE];
	metric_row row;
	int kind;

	if (KEY_INVALID == (kind = split_item_key(key, name, sizeof(name), params, sizeof(params)))) {
		nvn_log(LOGLEVEL_WARNING, "failed to add UserParameter \"%s\": parsing error", key);
		return FAIL;
	}

	if (KEY_BRACKETS == kind && 0 != strcmp(params, "*")) {
		nvn_log(LOGLEVEL_WARNING, "failed to add UserParameter \"%s\": invalid key", key);
		return FAIL;
	}

	if (NULL != registry_find(name)) {
		nvn_log(LOGLEVEL_CRITICAL, "failed to add UserParameter \"%s\": duplicate key", key);
		exit(NVN_EXIT_FATAL);
	}

	row.key = name;
	row.flags = KEY_BRACKETS == kind ? ITEM_FLAG_PARAMS : 0;
	row.handler = user_parameter_handler;
	row.command = command;
	row.test_parameter = NULL;

	metric_registry_add(&row);

	return SUCCEED;
}

void apply_user_parameter_lines(char **lines)
{
	for (char **line = lines; NULL != line && NULL != *line; line++) {
		const char *comma = strchr(*line, ',');
		char *key;

		if (NULL == comma) {
			nvn_log(LOGLEVEL_CRITICAL, "UserParameter \"%s\" FAILED: not comma-separated", *line);
			exit(NVN_EXIT_FATAL);
		}

		key = (char *)NVN_MALLOC(NULL, (size_t)(comma - *line) + 1);
		memcpy(key, *line, (size_t)(comma - *line));
		key[comma - *line] = '\0';

		/* A refused line is only skipped; the reason has been logged. */
		register_user_parameter(key, comma + 1);

		free(key);
	}
}

void apply_alias_lines(char **lines)
{
	for (char **line = lines; NULL != line && NULL != *line; line++) {
		const char *colon = strchr(*line, ':');
		char *name;

		if (NULL == colon) {
			nvn_log(LOGLEVEL_CRITICAL, "Alias \"%s\" FAILED: not colon-separated", *line);
			exit(NVN_EXIT_FATAL);
		}

		name = (char *)NVN_MALLOC(NULL, (size_t)(colon - *line) + 1);
		memcpy(name, *line, (size_t)(colon - *line));
		name[colon - *line] = '\0';

		alias_add(name, colon + 1);

		free(name);
	}
}
