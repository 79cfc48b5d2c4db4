/* The agent's command line: the task it selects, the option tables and the help,
 * usage and version texts. */
#ifndef NVN_AGENT_OPTIONS_H
#define NVN_AGENT_OPTIONS_H

#include "nvncommon/getopt.h"

#include <stdint.h>

#define TASK_RUN       0
#define TASK_PRINT     1
#define TASK_TEST      2
#define TASK_USAGE     3
#define TASK_INSTALL   4
#define TASK_UNINSTALL 5
#define TASK_START     6
#define TASK_STOP      7

#define TASK_FLAG_MULTIPLE_AGENTS 0x01

typedef struct {
	int32_t task;
	int32_t flags;
} agent_task;

#define DEFAULT_CONFIG_FILE "C:\\norvane_agentd.conf"

extern const char short_options[];
extern const long_option long_options[];
/* Lines of the help text, ended by a null entry. */
extern const char *const help_message[];

/* The key given with -t when -t selected the task (heap copy), else null. */
extern char *test_key;

const char *base_name_of(const char *path);

/* Fills task, config_file and test_key; -h and -V print their text and end the program. */
void read_command_line(int argc, char **argv, agent_task *task);

void show_version(void);
void show_usage(void);
void show_help(void);

#endif
