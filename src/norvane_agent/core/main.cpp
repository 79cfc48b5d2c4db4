/* Entry point of the agent program: turns the command line into one task and carries
 * it out (help, version, item test or list, service control, or running the agent). */
#include "norvane_agent/core/config.h"
#include "norvane_agent/core/options.h"
#include "norvane_agent/core/platform.h"
#include "norvane_agent/core/service.h"
#include "norvane_agent/core/threads.h"
#include "nvncommon/common.h"
#include "norvane_agent/base/settings.h"
#include "nvncommon/str.h"
#include "nvnsysinfo/sysinfo.h"
#include "nvnsysinfo/userparam.h"
#include "nvnperf/perfstat.h"
#include "nvncommon/dynamic.h"
#include "nvncommon/alias.h"
#include "nvncommon/version.h"

#include <stdio.h>

namespace {

/* -t and -p: evaluate on the spot, without threads or network listeners. */
int run_item_task(const agent_task *task)
{
	/* The file is optional here and the start-up checks are skipped. */
	load_agent_config(1);
	/* No collector thread here: counters are read once, so no lock is needed. */
	init_perf_collector();
	apply_perf_counter_lines(config_perf_counters);
	apply_user_parameter_lines(config_user_parameters);
	apply_alias_lines(config_aliases);
	free_config_lists();

	if (TASK_TEST == task->task)
		test_item_key(test_key);
	else
		print_all_items();

	free_perf_collector();
	metric_registry_free();
	alias_free_all();

	return 0;
}

int run_service_task(const agent_task *task, const char *program_path)
{
	int ret = FAIL;

	/* The service tasks need the same valid configuration as running does. */
	load_agent_config(0);
	free_config_lists();

	if (0 != (task->flags & TASK_FLAG_MULTIPLE_AGENTS))
	{
		const char *host = NULL != config_hostname ? config_hostname : "";

		/* A cut name would install, start or remove another service than the one meant. */
		if (SUCCEED != bounded_printf_fit(service_name, sizeof(service_name), "%s [%s]", NVN_PRODUCT_NAME, host) ||
				SUCCEED != bounded_printf_fit(event_source_name, sizeof(event_source_name), "%s [%s]",
				NVN_PRODUCT_NAME, host)) {
			nvn_print_error("ERROR: service name [%s [%s]] is longer than %d bytes: use a shorter Hostname",
					NVN_PRODUCT_NAME, host, (int)sizeof(service_name) - 1);
			metric_registry_free();
			return FAIL;
		}
	}

	switch (task->task)
	{
		case TASK_INSTALL:
			ret = agent_service_install(program_path, task->flags & TASK_FLAG_MULTIPLE_AGENTS);
			break;
		case TASK_UNINSTALL:
			ret = agent_service_uninstall();
			break;
		case TASK_START:
			ret = agent_service_start();
			break;
		case TASK_STOP:
			ret = agent_service_stop();
			break;
		default:
			NVN_IMPOSSIBLE();
			break;
	}

	metric_registry_free();

	return ret;
}

}  // namespace

int main(int argc, char **argv)
{
	agent_task task;

	suppress_error_dialogs();

	if (0 < argc && NULL != argv[0])
		program_name = base_name_of(argv[0]);

	read_command_line(argc, argv, &task);

	resolve_dynamic_symbols();
	metric_registry_init();

	switch (task.task)
	{
		case TASK_PRINT:
		case TASK_TEST:
			return run_item_task(&task);
		case TASK_USAGE:
			show_usage();
			return NVN_EXIT_FATAL;
		case TASK_INSTALL:
		case TASK_UNINSTALL:
		case TASK_START:
		case TASK_STOP:
			return run_service_task(&task, argv[0]);
		default:
			load_agent_config(0);
			/* Returns once the service has stopped; a console start does not come back.
			 * A dispatcher that could not run at all is a failed start, not a stop. */
			return SUCCEED == service_dispatch() ? 0 : NVN_EXIT_FATAL;
	}
}
