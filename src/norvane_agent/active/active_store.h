/* The persistent buffer of the active checks, when EnablePersistentBuffer is 1: each
 * thread's values and reader positions waiting for their commit, the upload from the
 * store, the readers' kept positions and the kept lists of checks. With it off every call
 * but active_store_open is a no-op and the memory buffer does all. */
#ifndef NVN_ACTIVE_STORE_H
#define NVN_ACTIVE_STORE_H

#include "norvane_agent/active/active.h"

/* At start, before the active-checks threads: FAIL with the reason in error (naming the
 * setting and the file) refuses the start. */
int active_store_open(char *error, size_t size);
void active_store_close(void);
int active_store_enabled(void);

/* process_value's side: a copy of v waits for the next commit. FAIL while the store fails,
 * and the memory buffer takes the value. */
int active_store_add(const buffered_value *v);
/* Makes the thread's waiting values durable; values the store refuses go to the memory
 * buffer. Once a pass, and whenever a reader has made values. */
void active_store_commit(const char *server, unsigned short port);
/* A reader's state before its pass (a heap text), NULL when there is nothing to commit. */
char *active_store_reader_begin(const active_check *check);
/* Commits the values of a reader's pass with its position after them. When the store
 * refuses them and the memory buffer has no room for them all, none is kept and the reader
 * goes back to its state before the pass, to read those records again later. */
void active_store_reader_end(const char *server, unsigned short port, active_check *check, char *before);
/* Uploads the server's stored values, oldest first, one batch of BufferSize values after
 * another while they are due and the server takes them; *drained tells that none is left,
 * so that values waiting in memory, which are newer, may follow. */
int active_store_send(const char *server, unsigned short port, int *drained);

/* A check first seen in this run goes on from its kept state, if the store has one for
 * the same key. */
void active_store_restore(active_check *check, const char *server, unsigned short port);
/* The list of checks of the server, kept at each answer, and the kept list as a heap
 * text (NULL when there is none) with its age. */
void active_store_keep_list(const char *server, unsigned short port, const char *answer);
char *active_store_kept_list(const char *server, unsigned short port, int *age);

/* The text a reader's state is kept in, and its reading: FAIL for a text of another key or
 * one that cannot be read. Both are here for their tests. */
char *active_store_state_text(const active_check *check);
int active_store_state_apply(active_check *check, const char *text);

#endif
