/* Running one command through the system's command interpreter: with a time limit,
 * a cap on its output and its whole process tree ended afterwards, or detached. */
#ifndef NVN_EXECUTE_H
#define NVN_EXECUTE_H

#include "nvncommon/common.h"

/* Largest accepted command output in bytes (512 KB minus one). */
#define NVN_EXECUTE_MAX_OUTPUT 524287

/* Runs the command and collects its standard output and standard error into *output
 * (a fresh heap text; an earlier text in *output is released first). Returns SUCCEED,
 * FAIL or TIMEOUT_ERROR; on anything but SUCCEED *output is released and set to null
 * and error holds the reason. timeout is in seconds. */
int nvn_execute(const char *command, char **output, char *error, size_t error_size, int timeout);

/* Starts the command and leaves it running on its own. */
int nvn_execute_nowait(const char *command);

/* At the agent's stop: ends the process tree of every command nvn_execute is waiting
 * for, and of every one it starts from now on. Commands started without waiting are
 * meant to outlive the agent and are left alone. */
void nvn_execute_end_all(void);

#endif
