/* UserParameter items: administrator-defined commands registered as item keys, and
 * the UserParameter lines. */
#include "nvnsysinfo/userparam.h"
#include "nvnsysinfo/run.h"
#include "nvncommon/key.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Turns lines of the form "key,command" into registry rows. apply_user_parameter_lines cuts out
// the key and hands both halves to register_user_parameter, which checks the key and adds a row
// that names user_parameter_handler. A malformed key costs only its own line, while a missing
// comma or a duplicate name ends the process.
const size_t KEY_PART_SIZE = 2048;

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

	// Brackets are accepted only as "[*]": "svc[*]" registers, "svc[a]" is refused.
	if (KEY_BRACKETS == kind && 0 != strcmp(params, "*")) {
		nvn_log(LOGLEVEL_WARNING, "failed to add UserParameter \"%s\": invalid key", key);
		return FAIL;
	}

	// The lookup uses the name without its brackets, so "svc" and "svc[*]" count as duplicates.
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

		if (NULL == comma) {
			nvn_log(LOGLEVEL_CRITICAL, "UserParameter \"%s\" FAILED: not comma-separated", *line);
			exit(NVN_EXIT_FATAL);
		}

		// The cut is at the first comma, so later ones stay in the command: "svc,echo a,b" gives
		// "svc" and "echo a,b".
		char *key = text_head(*line, (size_t)(comma - *line));

		/* A refused line is only skipped; the reason has been logged. */
		register_user_parameter(key, comma + 1);

		free(key);
	}
}
