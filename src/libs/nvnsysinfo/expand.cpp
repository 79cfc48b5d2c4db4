/* The $1..$9 references of a UserParameter command, filled from the item key's
 * parameters, and the refusal of parameters that could change what the shell runs. */
#include "nvnsysinfo/expand.h"
#include "nvncommon/key.h"
#include "nvnsysinfo/item_settings.h"
#include "nvncommon/str.h"

#include <ctype.h>
#include <string.h>

namespace {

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

	if (0 != item_config.unsafe_user_parameters)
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

