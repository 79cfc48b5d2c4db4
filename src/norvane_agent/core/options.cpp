/* The agent's command line: option tables, help, usage and version texts, and the
 * scan that turns argv into one task. */
#include "norvane_agent/core/options.h"

#include "nvncommon/common.h"
#include "norvane_agent/core/revision.h"
#include "norvane_agent/base/settings.h"
#include "nvncommon/version.h"

#include <stdio.h>

char *test_key = NULL;

const char short_options[] = "c:hVpt:idsxm";

const long_option long_options[] = {
	/* name               has_arg flag  val */
	{"config",            1,      NULL, 'c'},
	{"help",              0,      NULL, 'h'},
	{"version",           0,      NULL, 'V'},
	{"print",             0,      NULL, 'p'},
	{"test",              1,      NULL, 't'},
	{"install",           0,      NULL, 'i'},
	{"uninstall",         0,      NULL, 'd'},
	{"start",             0,      NULL, 's'},
	{"stop",              0,      NULL, 'x'},
	{"multiple-agents",   0,      NULL, 'm'},
	{NULL,                0,      NULL, 0},
};

const char *const help_message[] = {
	"Options:",
	"",
	"  -c --config <config-file>  Absolute path to the configuration file",
	"  -p --print                 Print known items and exit",
	"  -t --test <item key>       Test specified item and exit",
	"  -h --help                  Give this help",
	"  -V --version               Display version number",
	"",
	"Functions:",
	"",
	"  -i --install          Install Norvane agent as service",
	"  -d --uninstall        Uninstall Norvane agent from service",
	"  -s --start            Start Norvane agent service",
	"  -x --stop             Stop Norvane agent service",
	"  -m --multiple-agents  Service name will include hostname",
	NULL,
};

static const char usage_message[] = "[-Vhp] [-idsx] [-m] [-c <config-file>] [-t <item key>]";

const char *base_name_of(const char *path)
{
	const char *base = path;

	for (const char *p = path; '\0' != *p; p++)
	{
		if ('/' == *p || '\\' == *p)
			base = p + 1;
	}

	return base;
}

void show_version(void)
{
	printf("%s v%s (revision %s) (%s)\n", NVN_PRODUCT_TITLE, NVN_VERSION, nvn_revision, NVN_RELEASE_DATE);
}

void show_usage(void)
{
	printf("usage: %s %s\n", program_name, usage_message);
}

void show_help(void)
{
	show_version();
	printf("\n");
	show_usage();
	printf("\n");

	for (const char *const *line = help_message; NULL != *line; line++)
		printf("%s\n", *line);
}

void read_command_line(int argc, char **argv, agent_task *task)
{
	int ch;

	task->task = TASK_RUN;
	task->flags = 0;

	/* Scan argv from its first option even if the scanner was used before. */
	nvn_optind = 0;

	while (-1 != (ch = nvn_getopt_long(argc, argv, short_options, long_options, NULL)))
	{
		switch (ch)
		{
			case 'c':
				config_file = NVN_STRDUP(config_file, nvn_optarg);
				break;
			case 'h':
				show_help();
				exit(NVN_EXIT_FATAL);
			case 'V':
				show_version();
				printf("Compilation time: %s %s\n", __DATE__, __TIME__);
				exit(NVN_EXIT_FATAL);
			case 'p':
				if (TASK_RUN == task->task)
					task->task = TASK_PRINT;
				break;
			case 't':
				if (TASK_RUN == task->task)
				{
					task->task = TASK_TEST;
					test_key = NVN_STRDUP(test_key, nvn_optarg);
				}
				break;
			case 'i':
				task->task = TASK_INSTALL;
				break;
			case 'd':
				task->task = TASK_UNINSTALL;
				break;
			case 's':
				task->task = TASK_START;
				break;
			case 'x':
				task->task = TASK_STOP;
				break;
			case 'm':
				task->flags |= TASK_FLAG_MULTIPLE_AGENTS;
				break;
			default:
				task->task = TASK_USAGE;
				break;
		}
	}

	if (NULL == config_file)
		config_file = NVN_STRDUP(config_file, DEFAULT_CONFIG_FILE);
}
