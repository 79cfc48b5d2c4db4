/* The persistent buffer: values of the active checks waiting to be sent, the log readers'
 * positions that go with them and each server's last list of checks, in one SQLite file
 * that one agent at a time holds. Every call takes the store's own lock, so the active-checks
 * threads share one store. */
#ifndef NVN_STORE_H
#define NVN_STORE_H

#include "nvncommon/common.h"

typedef struct nvn_store nvn_store;

/* One value as it will be uploaded: the JSON object of the "agent data" message. */
typedef struct {
	const char *key;         /* the check's key, for the log lines */
	int64_t clock;           /* when it was taken: the period removes the oldest first */
	const char *json;
} nvn_store_value;

/* A reader's state after the values it produced: enough to go on exactly after a restart. */
typedef struct {
	const char *key;
	const char *state;
} nvn_store_position;

/* Opens or creates the store. A file another process holds is waited for up to wait_ms;
 * a file that is not a store of this agent, or is damaged, is moved aside as
 * "<path>.corrupt-<time>" and a new one made. max_bytes caps the file (0: no cap). NULL
 * with the reason logged when the store cannot be had. */
nvn_store *nvn_store_open(const char *path, int wait_ms, int64_t max_bytes);
void nvn_store_close(nvn_store *store);

/* Makes the values and positions of one server durable together, in one transaction;
 * FAIL leaves nothing of them in the store. A full store gives up its oldest values to
 * make room, logged with their count. Failures are logged once per run of failures. */
int nvn_store_write(nvn_store *store, const char *server, const nvn_store_value *values, int value_count,
		const nvn_store_position *positions, int position_count);

/* The oldest values of a server after the batch named by after (0: from the first), at most
 * max of them, as JSON objects joined by commas into *json (a heap text, NULL when there are
 * none); *last names the batch for the delete. A batch sent whose delete failed is thus not
 * sent again while the delete is retried. */
int nvn_store_read(nvn_store *store, const char *server, int64_t after, int max, char **json, int *count,
		int64_t *last);
/* Removes the server's values up to and including the batch read as *last. */
int nvn_store_delete(nvn_store *store, const char *server, int64_t last);
/* Values of a server waiting to be sent, or FAIL. */
int64_t nvn_store_count(nvn_store *store, const char *server);
/* Removes the values taken before oldest_clock, oldest first; their count, or FAIL. */
int nvn_store_expire(nvn_store *store, int64_t oldest_clock);

/* The kept state of a reader (a heap text), or NULL when the store has none. */
char *nvn_store_get_position(nvn_store *store, const char *server, const char *key);
/* Forgets the positions of the server's keys that its list no longer names: keys is an
 * array of count texts. */
int nvn_store_keep_positions(nvn_store *store, const char *server, const char *const *keys, int count);

/* The server's last answer to "active checks" and when it came. */
int nvn_store_put_list(nvn_store *store, const char *server, int64_t received, const char *answer);
/* A heap text with *received set, or NULL when the store has no list of the server. */
char *nvn_store_list(nvn_store *store, const char *server, int64_t *received);

/* Bytes the file takes, free pages included. */
int64_t nvn_store_size(nvn_store *store);

#endif
