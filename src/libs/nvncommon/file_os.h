/* The platform's file status by path, as the system gives it, behind nvn_file_stat: the
 * C runtime's wide call on Windows, stat() in the native build. */
#ifndef NVN_FILE_OS_H
#define NVN_FILE_OS_H

#include "nvncommon/file.h"

/* 0, or -1 with errno set. */
int nvn_file_stat_path(const char *path, nvn_file_status *status);

#endif
