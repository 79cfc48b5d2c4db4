/* Global expressions: the list the active-checks thread fills from the server's answer and
 * the test that applies a regular expression or an "@name" set of entries to a text. */
#include "nvncommon/expression.h"

#include "nvncommon/common.h"
#include "nvncommon/regexp.h"
#include "nvncommon/str.h"

#include <string.h>

namespace {

/* An empty search string occurs in every text, the empty one included. */
int substring_occurs(const char *text, const char *needle, int case_sensitive)
{
	if ('\0' == *needle)
		return 1;

	if (MATCH_CASE_SENSITIVE == case_sensitive)
		return NULL != strstr(text, needle);

	return NULL != find_nocase(text, needle);
}

/* The tokens are cut from a copy so the stored entry never changes, not even briefly. */
int any_substring_occurs(const char *text, const char *expression, char delimiter, int case_sensitive)
{
	char *copy, *token, *next;
	int found = 0;

	if ('\0' == *expression)
		return 0;

	if ('\0' == delimiter)
		return substring_occurs(text, expression, case_sensitive);

	copy = NVN_STRDUP(NULL, expression);

	for (token = copy; ; token = next) {
		if (NULL != (next = strchr(token, delimiter)))
			*next++ = '\0';

		if (0 != substring_occurs(text, token, case_sensitive)) {
			found = 1;
			break;
		}

		/* A trailing delimiter adds no empty token. */
		if (NULL == next || '\0' == *next)
			break;
	}

	NVN_FREE(copy);

	return found;
}

int regexp_matches(const char *text, const char *pattern, int case_sensitive)
{
	if (MATCH_CASE_SENSITIVE == case_sensitive)
		return NULL != nvn_regexp_search(text, pattern, NULL);

	return NULL != nvn_regexp_isearch(text, pattern, NULL);
}

int entry_passes(const global_expression *entry, const char *text)
{
	if (MATCH_IGNORE_CASE != entry->case_sensitive && MATCH_CASE_SENSITIVE != entry->case_sensitive)
		return 0;

	switch (entry->expression_type) {
		case EXPRESSION_SUBSTRING:
			return substring_occurs(text, entry->expression, entry->case_sensitive);
		case EXPRESSION_ANY_SUBSTRING:
			return any_substring_occurs(text, entry->expression, entry->exp_delimiter,
			                            entry->case_sensitive);
		case EXPRESSION_NO_SUBSTRING:
			return !substring_occurs(text, entry->expression, entry->case_sensitive);
		case EXPRESSION_REGEXP_TRUE:
			return regexp_matches(text, entry->expression, entry->case_sensitive);
		case EXPRESSION_REGEXP_FALSE:
			return !regexp_matches(text, entry->expression, entry->case_sensitive);
		default:
			return 0;
	}
}

}  // namespace

void expression_list_add(global_expression **list, int *capacity, int *count, const char *name,
                         const char *expression, int expression_type, char exp_delimiter,
                         int case_sensitive)
{
	global_expression *entry;

	if (*count == *capacity) {
		*capacity += 16;
		*list = (global_expression *)NVN_REALLOC(*list, (size_t)*capacity * sizeof(global_expression));
	}

	entry = &(*list)[(*count)++];
	entry->name = NVN_STRDUP(NULL, NULL != name ? name : "");
	entry->expression = NVN_STRDUP(NULL, NULL != expression ? expression : "");
	entry->expression_type = expression_type;
	entry->exp_delimiter = exp_delimiter;
	entry->case_sensitive = case_sensitive;
}

void expression_list_clear(global_expression *list, int *count)
{
	for (int i = 0; i < *count; i++) {
		NVN_FREE(list[i].name);
		NVN_FREE(list[i].expression);
	}

	*count = 0;
}

int expression_match(const global_expression *list, int count, const char *text, const char *pattern,
                     int case_flag)
{
	const char *name;
	int result = FAIL;

	if (NULL == pattern || '\0' == *pattern)
		return SUCCEED;

	/* With no text there is nothing a filter could find. */
	if (NULL == text)
		return FAIL;

	if ('@' != *pattern) {
		if (MATCH_IGNORE_CASE != case_flag && MATCH_CASE_SENSITIVE != case_flag)
			return FAIL;

		return 0 != regexp_matches(text, pattern, case_flag) ? SUCCEED : FAIL;
	}

	name = pattern + 1;

	/* Every entry of the name must pass: the entries of one name are joined with AND. */
	for (int i = 0; i < count; i++) {
		if (0 != strcmp(list[i].name, name))
			continue;

		if (0 == entry_passes(&list[i], text))
			return FAIL;

		result = SUCCEED;
	}

	return result;
}
