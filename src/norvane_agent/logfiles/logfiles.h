/* Log file monitoring: the files of a log[] or logrt[] check, how each is recognised again
 * after renaming, truncation or replacement, and the pass that follows them across
 * rotation and reads their new records. */
#ifndef NVN_LOGFILES_H
#define NVN_LOGFILES_H

#include "nvncommon/common.h"
#include "nvncommon/expression.h"
#include "nvncommon/file.h"
#include "nvncommon/md5.h"
#include "norvane_agent/logfiles/log_records.h"

#ifdef _WIN32
#	define NVN_PATH_SEPARATOR '\\'
#else
#	define NVN_PATH_SEPARATOR '/'
#endif

/* How files are recognised: by nothing but size, time and digest, by volume and 64-bit
 * file index (NTFS), or by volume and 128-bit file ID (ReFS). */
#define IDENTITY_NONE 0
#define IDENTITY_NTFS 1
#define IDENTITY_REFS 2

/* The digest covers at most this many leading bytes. */
#define LOG_DIGEST_MAX 512

typedef struct log_file_entry {
	char *filename;
	int mtime;
	int md5size;             /* bytes covered by md5buf; -1 before the digest */
	int seq;                 /* order in which the last pass handled the file; 0 = not handled */
	int retry;               /* a time change without a size change has been seen once */
	int incomplete;          /* the data read last ended without a line terminator */
	uint64_t dev;            /* volume serial number */
	uint64_t ino_lo;         /* file index, or the low half of a 128-bit file ID */
	uint64_t ino_hi;
	uint64_t size;
	uint64_t processed_size;
	unsigned char md5buf[NVN_MD5_SIZE];
} log_file_entry;

/* The directory (with its separator) and the file name pattern of a logrt[] parameter. */
int split_filename(const char *filename, char **directory, char **format);

/* Inserts a file by mtime ascending, names descending among equal times; no duplicates. */
void add_logfile(log_file_entry **list, int *capacity, int *count, const char *filename,
                 const nvn_file_status *status);
int build_logfile_list(int is_logrt, const char *filename, const int *mtime, log_file_entry **list,
                       int *capacity, int *count, int *identity_mode);
void free_logfile_list(log_file_entry **list, int *capacity, int *count);
void log_logfile_list(const log_file_entry *list, int count);

/* MD5 of the first length bytes (at most LOG_DIGEST_MAX) of an open file. */
int digest_file_start(int fd, int length, unsigned char *digest, const char *filename);
/* The digest and identity of every listed file; a failure of one still lets the others be
 * examined, but fails the list. */
int recognise_logfiles(log_file_entry *list, int count, int identity_mode);

/* 0 not the same file, 1 the same, 2 undecided (try again later), -1 error. */
int is_same_file(log_file_entry *old_entry, const log_file_entry *new_entry, int identity_mode);
/* matrix[i * new_count + j] is '1' when old i is new j; FAIL also when undecided. */
int setup_old2new(char *matrix, log_file_entry *old_list, int old_count, const log_file_entry *new_list,
                  int new_count, int identity_mode);
/* Makes the mapping one-to-one. */
void resolve_old2new(char *matrix, int old_count, int new_count);
/* The new entry old_index maps to, or -1. */
int mapped_new_index(const char *matrix, int new_count, int old_index);
/* Carries the read state of the kept list over to the files they have become; start_idx
 * becomes the file the last pass read last. FAIL when the files cannot be matched yet. */
int carry_over_logfiles(log_file_entry *old_list, int old_count, log_file_entry *new_list, int new_count,
                        int identity_mode, int *seq, int *start_idx, uint64_t *lastlogsize);

/* One pass of a log[] (is_logrt 0) or logrt[] check; failures count in error_count. */
int process_logrt(int is_logrt, const char *filename, uint64_t *lastlogsize, int *mtime,
                  unsigned char *skip_existing, int *large_record, int *identity_mode, int *error_count,
                  log_file_entry **logfiles, int *logfiles_num, const char *encoding,
                  const global_expression *expressions, int expressions_count, const char *pattern,
                  int *lines_to_analyze, int *lines_to_send, process_value_func process_value,
                  const char *server, unsigned short port, const char *hostname, const char *key);

int process_log(const char *filename, uint64_t *lastlogsize, int *mtime, unsigned char *skip_existing,
                int *large_record, int *incomplete, const char *encoding,
                const global_expression *expressions, int expressions_count, const char *pattern,
                int *lines_to_analyze, int *lines_to_send, process_value_func process_value,
                const char *server, unsigned short port, const char *hostname, const char *key);

/* The platform side: file system kind, file identity and directory listings. Each logs
 * its own failure with the system's error text. */
int detect_fs_type(const char *path, int *identity_mode);
int get_file_identity(int fd, int identity_mode, uint64_t *dev, uint64_t *ino_lo, uint64_t *ino_hi,
                      const char *filename);

typedef struct log_directory log_directory;

/* Lists directory (ending with its separator); pattern is what error messages name. */
log_directory *log_directory_open(const char *directory, const char *pattern);
/* The next entry's name in UTF-8, or NULL after the last; valid until the next call. */
const char *log_directory_next(log_directory *listing);
int log_directory_close(log_directory *listing, const char *pattern);

#endif
