/* Active checks: the check record and the private data of an active-checks thread, the
 * list the server sends, and the thread body that evaluates the checks. */
#ifndef NVN_ACTIVE_H
#define NVN_ACTIVE_H

#include "norvane_agent/active/active_buffer.h"
#include "norvane_agent/logfiles/logfiles.h"
#include "nvncommon/expression.h"

#define CHECK_ACTIVE       0
#define CHECK_NOTSUPPORTED 3

typedef struct {
	char *key;               /* what is evaluated, the server's "key" */
	char *key_orig;          /* identifies the check, reported with every value */
	uint64_t lastlogsize;    /* log: bytes processed; event log: last record number */
	int32_t refresh;         /* seconds between evaluations */
	int32_t nextcheck;       /* seconds since 1970; 0: at once */
	int32_t status;          /* CHECK_ACTIVE or CHECK_NOTSUPPORTED */
	int32_t mtime;           /* logrt[]: modification time of the file last read */
	unsigned char skip_existing; /* 1: the first read starts at the current end */
	int32_t large_record;    /* log reader state */
	int32_t identity_mode;   /* log file identity mode */
	int32_t error_count;     /* failed passes of a log check in a row */
	int logfiles_num;        /* the file list kept from the last pass of a log check */
	log_file_entry *logfiles;
} active_check;

/* Everything one active-checks thread keeps; each thread has its own. */
typedef struct {
	active_check *checks;    /* ended by an entry whose key is NULL */
	int check_count;
	int check_capacity;
	global_expression *expressions;
	int expression_count;
	int expression_capacity;
	value_buffer buffer;
	int buffer_created;
	int refresh_failed;      /* 1 after a failed list request, until one works */
	int kept_list_used;      /* the list kept by the persistent buffer was applied */
	const char *server;      /* the thread's ServerActive entry */
	unsigned short port;
} active_thread_data;

/* The calling thread's own record. */
active_thread_data *active_data(void);

void init_active_metrics(void);
/* Releases the thread's value buffer, made by the first init_active_metrics. */
void free_active_buffer(void);
void free_active_metrics(void);
void disable_all_metrics(void);
/* The smallest nextcheck of the active checks, or FAIL when none is active. */
int get_min_nextcheck(void);
void add_check(const char *key, const char *key_orig, int refresh, uint64_t lastlogsize, int mtime);
/* Applies an answer to the check list; the text is changed in place. */
int parse_list_of_checks(char *answer);
/* The "active checks" request as sent, a heap text. */
char *active_checks_request(void);
/* FAIL only when the exchange with the server failed. */
int refresh_active_checks(const char *host, unsigned short port);

/* The C atoi rules (leading blanks, a sign, digits up to the first other character),
 * with numbers out of range clamped instead of undefined. */
int text_to_int(const char *text);

unsigned active_checks_worker(void *argument);
void process_active_checks(const char *server, unsigned short port);

/* What the log and event-log procedures share. The parameter rules of the readers:
 * a bracketed list of at most max_count parameters whose first fits 2048 bytes, maxlines
 * (empty: MaxLinesPerSecond, else 1 to 1000) and mode (empty or "all" clears
 * skip_existing, "skip" keeps it). On success *params is a heap text the caller frees. */
int reader_parameters(active_check *check, int max_count, int maxlines_index, int mode_index, char **params,
		int *maxlines);
/* Parameter n of a reader key, or the empty text when it is absent or does not fit. */
void reader_parameter(const char *params, int n, char *buffer, size_t size);
/* Takes a failed reader check out of evaluation and reports "NVN_NOTSUPPORTED" with its
 * position (and its mtime for logrt[]). */
void reader_check_unsupported(active_check *check, const char *server, unsigned short port, int send_mtime);

/* The reader procedures behind the log and event-log keys. SUCCEED when the check is
 * done for this pass (nextcheck is then planned), FAIL when the pass must stop at once
 * because the buffer refused a persistent value. */
int process_log_check(active_check *check, const char *server, unsigned short port, int is_logrt);
int process_eventlog_check(active_check *check, const char *server, unsigned short port);

#endif
