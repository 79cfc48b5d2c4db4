/* Files of the agent's items and log checks: status and reading by UTF-8 path with sharing
 * that never blocks the writer, the line-end search and the one-line reader of the file
 * items. */
#ifndef NVN_FILE_H
#define NVN_FILE_H

#include "nvncommon/common.h"

#define NVN_FILE_OTHER     0
#define NVN_FILE_REGULAR   1
#define NVN_FILE_DIRECTORY 2

typedef struct {
	int type;       /* NVN_FILE_* */
	uint64_t size;
	int64_t atime;  /* seconds since 1970 */
	int64_t mtime;
	int64_t ctime;  /* the creation time on Windows, the status change elsewhere */
} nvn_file_status;

/* 0, or -1 with errno set. A regular file that reports size 0 by path is asked again
 * through an open descriptor, which gives the size of a file still being written. */
int nvn_file_stat(const char *path, nvn_file_status *status);
int nvn_file_fstat(int fd, nvn_file_status *status);

/* Opens path read-only in binary mode so that a writer can still write, rename, truncate
 * and delete the file while the agent holds it; -1 with errno set. */
int nvn_open_shared(const char *path);
/* The position after the seek, or -1 with errno set. */
int64_t nvn_file_seek(int fd, int64_t offset, int whence);
/* Bytes read, 0 at the end, or -1 with errno set. */
int nvn_file_read(int fd, void *buffer, unsigned count);
int nvn_file_close(int fd);
/* Renames a file by UTF-8 paths, replacing nothing: 0, or -1 with errno set. */
int nvn_file_rename(const char *from, const char *to);

/* The first byte of the first line terminator (LF, CR LF or CR, in units of char_width)
 * in [start, end), with *next just after it; NULL when there is none. */
const char *find_line_end(const char *start, const char **next, const char *end, const char *cr,
                          const char *lf, int char_width);

/* Reads the next line into buf (at most count bytes, not NUL-terminated) and leaves the
 * position after it: its length with terminator, 0 at the end, -1 on a position error. */
int nvn_read_line(int fd, char *buf, int count, const char *encoding);

#endif
