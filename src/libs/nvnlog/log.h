/* Log output to standard error, a rotated log file or the Windows event log; the levels
 * and the error texts used in messages come with nvncommon/error.h. */
#ifndef NVN_LOG_H
#define NVN_LOG_H

#include "nvncommon/common.h"

#define LOGTYPE_CONSOLE 0
#define LOGTYPE_SYSTEM  1
#define LOGTYPE_FILE    2

/* Rotation limit in mebibytes (LogFileSize); 0 turns rotation off. */
extern int log_file_size_limit;
/* The source the event log shows for the agent's events; -m adds the host name. */
extern char event_source_name[64];

int nvn_log_open(int type, int level, const char *path);
void nvn_log_close(void);
/* Back to the state before nvn_log_open: standard error and level 3. */
void nvn_log_reset(void);
void nvn_log(int level, const char *format, ...) NVN_PRINTF(2, 3);
/* Whether a line of this level would be written: work done only for a line can be skipped. */
int nvn_log_enabled(int level);

#endif
