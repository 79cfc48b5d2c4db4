/* The system.run item (remote commands, only when the settings allow them) and the
 * common step of running a command into an item result. */
#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/run.h"
#include "nvnexec/execute.h"
#include "nvncommon/key.h"
#include "nvnsysinfo/item_settings.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"

#include <string.h>

namespace {

const size_t RUN_ERROR_SIZE = 2048;
const size_t RUN_MODE_SIZE = 9;

} // namespace

int run_command_to_result(const char *key, const char *command, unsigned flags, item_result *result)
{
	char error[RUN_ERROR_SIZE], *output = NULL;

	result_init(result);

	if (SUCCEED != nvn_execute(command, &output, error, sizeof(error), item_config.timeout)) {
		result_set_message(result, error);
		return ITEM_FAIL;
	}

	trim_right(output, " \t\r\n");

	/* The command may be a server's and the output anyone's: each is logged on one line. */
	if (nvn_log_enabled(LOGLEVEL_DEBUG)) {
		char shown_command[4096], head[21], shown_head[128];

		bounded_copy(head, output, sizeof(head));
		escape_control_chars(shown_command, sizeof(shown_command), command);
		escape_control_chars(shown_head, sizeof(shown_head), head);
		nvn_log(LOGLEVEL_DEBUG, "Run remote command [%s] Result [%d] [%s]...", shown_command,
		        (int)strlen(output), shown_head);
	}

	if ('\0' == *output) {
		free(output);
		return ITEM_FAIL;
	}

	result_set_text(result, output);
	free(output);

	return ITEM_OK;
}

int system_run(const char *key, const char *params, unsigned flags, item_result *result)
{
	char mode[RUN_MODE_SIZE], *command;
	int ret = ITEM_FAIL;

	/* Remote code execution by design: refused before anything else is looked at. */
	if (1 != item_config.enable_remote_commands && 0 == (flags & PROCESS_INTERNAL))
		return ITEM_FAIL;

	if (2 < param_count(params))
		return ITEM_FAIL;

	if (NULL == (command = param_get_alloc(params, 1)))
		return ITEM_FAIL;

	if ('\0' == *command)
		goto out;

	nvn_log(1 == item_config.log_remote_commands ? LOGLEVEL_WARNING : LOGLEVEL_DEBUG, "Executing command '%s'", command);

	if (0 != param_get(params, 2, mode, sizeof(mode)))
		*mode = '\0';

	if ('\0' == *mode || 0 == strcmp(mode, "wait")) {
		ret = run_command_to_result(key, command, flags, result);
	}
	else if (0 == strcmp(mode, "nowait")) {
		if (SUCCEED == nvn_execute_nowait(command)) {
			result_set_uint64(result, 1);
			ret = ITEM_OK;
		}
	}
out:
	free(command);

	return ret;
}
