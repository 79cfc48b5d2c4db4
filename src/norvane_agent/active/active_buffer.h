/* The value buffer of an active-checks thread: fixed room for BufferSize values, the
 * victim rules that keep it bounded, and process_value and send_buffer on top of it. */
#ifndef NVN_ACTIVE_BUFFER_H
#define NVN_ACTIVE_BUFFER_H

#include "nvncommon/common.h"
#include "nvnjson/json.h"

/* One stored value; the numbers that are 0 and a NULL source are not sent. */
typedef struct {
	char *host;
	char *key;               /* the check's key_orig */
	char *value;
	uint64_t lastlogsize;
	uint32_t timestamp;
	char *source;
	uint32_t severity;
	int32_t clock;
	int32_t ns;
	uint32_t eventid;
	int32_t mtime;
	unsigned char persistent; /* log and event-log values: never dropped */
} buffered_value;

/* A key of the ordinary values and the oldest and newest of them (slots). */
typedef struct {
	uint32_t hash;
	int32_t head;            /* -1: an empty entry */
	int32_t tail;
} buffer_key;

/* Values keep the order they were stored in. A dropped value leaves a hole that the next
 * compaction closes, and the ordinary values are chained by age and by key, so a store
 * into a full buffer costs the same whatever its size. */
typedef struct {
	buffered_value *elements; /* slots; a NULL key marks a hole */
	int32_t size;            /* BufferSize when it was made */
	int32_t count;
	int32_t persistent_count; /* at most size / 2 */
	int32_t last_sent;       /* last successful upload, or the creation time */
	int32_t upload_failure_time; /* start of the current run of failed uploads; 0: working */
	int32_t slots;           /* 2 * size */
	int32_t end;             /* the slot the next value goes to */
	int32_t *older, *newer;  /* the ordinary values by age, both ways */
	int32_t oldest, newest;
	int32_t *next_same;      /* the next newer ordinary value of the same host and key */
	buffer_key *keys;        /* open addressing, a power of two of at least 2 * size */
	uint32_t key_mask;
	int32_t *live;           /* Fenwick tree of the filled slots: a slot's position */
} value_buffer;

void value_buffer_create(value_buffer *b, int size, int now);
void value_buffer_destroy(value_buffer *b);
/* Stores a copy of v (texts included). A persistent value without room is refused with
 * FAIL; an ordinary one in a full buffer replaces the oldest ordinary value of the same
 * host and key, or else the oldest ordinary value. */
int value_buffer_store(value_buffer *b, const buffered_value *v);
/* Releases every value. */
void value_buffer_clear(value_buffer *b);
/* The stored values, oldest first: NULL gives the first, the last gives NULL. */
const buffered_value *value_buffer_next(const value_buffer *b, const buffered_value *previous);
/* 1 when the buffer is full, persistent values fill half of it, or BufferSend seconds
 * have passed since last_sent; 0 for an empty buffer. */
int value_buffer_upload_due(const value_buffer *b, int now, int buffer_send);
/* The members of one value in the "agent data" message, into the open object. */
void buffered_value_write_json(json_writer *j, const buffered_value *v);
/* The "agent data" message of every stored value, clock and ns taken as the send time. */
void value_buffer_write_json(const value_buffer *b, json_writer *j, int32_t clock, int32_t ns);

int process_value(const char *server, unsigned short port, const char *host, const char *key, const char *value,
		uint64_t *lastlogsize, int *mtime, uint32_t *timestamp, const char *source,
		unsigned short *severity, uint32_t *eventid, unsigned char persistent);
int send_buffer(const char *server, unsigned short port);
/* One upload of a message of count values, with its time-out and the log lines of a run
 * of failures; SUCCEED when the server answered. */
int upload_values(const char *server, unsigned short port, const char *message, int count);
int check_response(char *answer);

#endif
