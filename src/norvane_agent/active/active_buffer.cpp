/* The value buffer: values kept oldest first in fixed arrays allocated once, the victim
 * rules of a full buffer, and the "agent data" message built from it. */
#include "norvane_agent/active/active_buffer.h"
#include "nvnlog/log.h"

#include <string.h>

namespace {

const int32_t NONE = -1;

void release_value(buffered_value *v)
{
	NVN_FREE(v->host);
	NVN_FREE(v->key);
	NVN_FREE(v->value);
	NVN_FREE(v->source);
}

uint32_t key_hash(const char *host, const char *key)
{
	uint32_t h = 2166136261u;

	for (const unsigned char *p = (const unsigned char *)host; '\0' != *p; p++)
		h = (h ^ *p) * 16777619u;
	h *= 16777619u;
	for (const unsigned char *p = (const unsigned char *)key; '\0' != *p; p++)
		h = (h ^ *p) * 16777619u;

	return h;
}

/* ---- positions: how many values are older than a slot ---- */

void live_add(value_buffer *b, int32_t slot, int32_t delta)
{
	for (int32_t i = slot + 1; i <= b->slots; i += i & -i)
		b->live[i - 1] += delta;
}

int32_t live_before(const value_buffer *b, int32_t slot)
{
	int32_t n = 0;

	for (int32_t i = slot; 0 < i; i -= i & -i)
		n += b->live[i - 1];

	return n;
}

/* ---- the keys of the ordinary values ---- */

/* The entry of host and key, or with insert an empty entry for them, or NULL. There are
 * never more keys than values, so the table, twice as large, always has room. */
buffer_key *key_find(value_buffer *b, uint32_t hash, const char *host, const char *key, int insert)
{
	for (uint32_t i = hash & b->key_mask;; i = (i + 1) & b->key_mask) {
		buffer_key *k = &b->keys[i];

		if (NONE == k->head) {
			if (0 == insert)
				return NULL;
			k->hash = hash;
			return k;
		}

		if (k->hash == hash && 0 == strcmp(b->elements[k->head].key, key) &&
				0 == strcmp(b->elements[k->head].host, host))
			return k;
	}
}

/* Empties an entry and moves up the ones after it that could not sit in their own place,
 * so that every lookup still finds its key before an empty entry. */
void key_remove(value_buffer *b, buffer_key *removed)
{
	uint32_t hole = (uint32_t)(removed - b->keys), j = hole;

	for (;;) {
		j = (j + 1) & b->key_mask;

		if (NONE == b->keys[j].head)
			break;

		uint32_t home = b->keys[j].hash & b->key_mask;

		if (((j - home) & b->key_mask) >= ((j - hole) & b->key_mask)) {
			b->keys[hole] = b->keys[j];
			hole = j;
		}
	}

	b->keys[hole].head = NONE;
}

/* Appends an ordinary value to the age chain and to its key's chain. */
void chain_ordinary(value_buffer *b, int32_t slot)
{
	const buffered_value *v = &b->elements[slot];
	buffer_key *k = key_find(b, key_hash(v->host, v->key), v->host, v->key, 1);

	b->older[slot] = b->newest;
	b->newer[slot] = NONE;
	if (NONE != b->newest)
		b->newer[b->newest] = slot;
	else
		b->oldest = slot;
	b->newest = slot;

	b->next_same[slot] = NONE;
	if (NONE == k->head)
		k->head = slot;
	else
		b->next_same[k->tail] = slot;
	k->tail = slot;
}

/* Takes an ordinary value out of both chains. It is always the oldest of its key: the
 * victim is either that or the oldest ordinary value of all. */
void unchain_ordinary(value_buffer *b, int32_t slot)
{
	const buffered_value *v = &b->elements[slot];
	buffer_key *k = key_find(b, key_hash(v->host, v->key), v->host, v->key, 0);

	if (NONE != b->older[slot])
		b->newer[b->older[slot]] = b->newer[slot];
	else
		b->oldest = b->newer[slot];
	if (NONE != b->newer[slot])
		b->older[b->newer[slot]] = b->older[slot];
	else
		b->newest = b->older[slot];

	if (NULL == k || k->head != slot) {
		NVN_IMPOSSIBLE();
		return;
	}

	if (NONE == (k->head = b->next_same[slot]))
		key_remove(b, k);
}

void rebuild_index(value_buffer *b)
{
	b->oldest = NONE;
	b->newest = NONE;

	for (uint32_t i = 0; i <= b->key_mask; i++)
		b->keys[i].head = NONE;

	memset(b->live, 0, (size_t)b->slots * sizeof(int32_t));

	for (int32_t slot = 0; slot < b->end; slot++) {
		live_add(b, slot, 1);

		if (0 == b->elements[slot].persistent)
			chain_ordinary(b, slot);
	}
}

/* Closes the holes once the slots run out: at least size values came since the last
 * time, so the cost per value stays the same. */
void compact(value_buffer *b)
{
	int32_t kept = 0;

	for (int32_t slot = 0; slot < b->end; slot++) {
		if (NULL == b->elements[slot].key)
			continue;
		if (kept != slot)
			b->elements[kept] = b->elements[slot];
		kept++;
	}

	memset(&b->elements[kept], 0, (size_t)(b->end - kept) * sizeof(buffered_value));
	b->end = kept;
	rebuild_index(b);
}

/* Only ordinary values are ever dropped: a persistent one carries a reading position,
 * and its loss would lose a log record for good. */
int32_t choose_victim(value_buffer *b, const buffered_value *v)
{
	if (0 == v->persistent) {
		const buffer_key *k = key_find(b, key_hash(v->host, v->key), v->host, v->key, 0);

		if (NULL != k)
			return k->head;
	}

	return b->oldest;
}

}

void value_buffer_create(value_buffer *b, int size, int now)
{
	uint32_t key_slots = 1;

	nvn_log(LOGLEVEL_DEBUG, "Buffer: first allocation for %d elements", size);

	while (key_slots < 2 * (uint32_t)size)
		key_slots *= 2;

	b->size = size;
	b->slots = 2 * size;
	b->elements = (buffered_value *)NVN_CALLOC(NULL, (size_t)b->slots, sizeof(buffered_value));
	b->older = (int32_t *)NVN_MALLOC(NULL, (size_t)b->slots * sizeof(int32_t));
	b->newer = (int32_t *)NVN_MALLOC(NULL, (size_t)b->slots * sizeof(int32_t));
	b->next_same = (int32_t *)NVN_MALLOC(NULL, (size_t)b->slots * sizeof(int32_t));
	b->live = (int32_t *)NVN_MALLOC(NULL, (size_t)b->slots * sizeof(int32_t));
	b->keys = (buffer_key *)NVN_MALLOC(NULL, key_slots * sizeof(buffer_key));
	b->key_mask = key_slots - 1;
	b->end = 0;
	b->count = 0;
	b->persistent_count = 0;
	b->last_sent = now;
	b->upload_failure_time = 0;
	rebuild_index(b);
}

void value_buffer_destroy(value_buffer *b)
{
	if (NULL == b->elements)
		return;

	value_buffer_clear(b);
	NVN_FREE(b->elements);
	NVN_FREE(b->older);
	NVN_FREE(b->newer);
	NVN_FREE(b->next_same);
	NVN_FREE(b->live);
	NVN_FREE(b->keys);
	b->size = 0;
	b->slots = 0;
}

void value_buffer_clear(value_buffer *b)
{
	for (int32_t slot = 0; slot < b->end; slot++)
		release_value(&b->elements[slot]);

	b->end = 0;
	b->count = 0;
	b->persistent_count = 0;
	rebuild_index(b);
}

int value_buffer_store(value_buffer *b, const buffered_value *v)
{
	buffered_value *element;
	int32_t slot;
	int full = 0;

	if (0 != v->persistent && b->persistent_count >= b->size / 2) {
		nvn_log(LOGLEVEL_WARNING, "buffer is full, cannot store persistent value");
		return FAIL;
	}

	if (b->count >= b->size) {
		int32_t victim = choose_victim(b, v);

		/* Persistent values fill at most half of the buffer, so an ordinary one exists. */
		if (NONE == victim) {
			NVN_IMPOSSIBLE();
			return FAIL;
		}

		nvn_log(LOGLEVEL_DEBUG, "remove element [%d] Key:'%s:%s'", live_before(b, victim),
				b->elements[victim].host, b->elements[victim].key);
		unchain_ordinary(b, victim);
		release_value(&b->elements[victim]);
		live_add(b, victim, -1);
		b->count--;
		full = 1;
	}

	if (b->end == b->slots)
		compact(b);

	slot = b->end++;
	nvn_log(LOGLEVEL_DEBUG, full ? "buffer full: new element %d" : "buffer: new element %d", b->count);

	element = &b->elements[slot];
	*element = *v;
	element->host = NVN_STRDUP(NULL, v->host);
	element->key = NVN_STRDUP(NULL, v->key);
	element->value = NVN_STRDUP(NULL, v->value);
	element->source = NULL != v->source ? NVN_STRDUP(NULL, v->source) : NULL;
	element->persistent = 0 != v->persistent;
	live_add(b, slot, 1);
	b->count++;

	if (0 != element->persistent)
		b->persistent_count++;
	else
		chain_ordinary(b, slot);

	return SUCCEED;
}

const buffered_value *value_buffer_next(const value_buffer *b, const buffered_value *previous)
{
	const buffered_value *next = NULL == previous ? b->elements : previous + 1;

	for (; next < b->elements + b->end; next++) {
		if (NULL != next->key)
			return next;
	}

	return NULL;
}

int value_buffer_upload_due(const value_buffer *b, int now, int buffer_send)
{
	if (0 == b->count)
		return 0;

	return b->persistent_count >= b->size / 2 || b->count >= b->size || now - b->last_sent >= buffer_send;
}

void buffered_value_write_json(json_writer *j, const buffered_value *v)
{
	json_put_string(j, "host", v->host, JSON_STRING);
	json_put_string(j, "key", v->key, JSON_STRING);
	json_put_string(j, "value", v->value, JSON_STRING);
	if (0 != v->lastlogsize)
		json_put_uint64(j, "lastlogsize", v->lastlogsize);
	if (0 != v->mtime)
		json_put_uint64(j, "mtime", (uint32_t)v->mtime);
	if (0 != v->timestamp)
		json_put_uint64(j, "timestamp", v->timestamp);
	if (NULL != v->source)
		json_put_string(j, "source", v->source, JSON_STRING);
	if (0 != v->severity)
		json_put_uint64(j, "severity", v->severity);
	if (0 != v->eventid)
		json_put_uint64(j, "eventid", v->eventid);
	json_put_uint64(j, "clock", (uint32_t)v->clock);
	json_put_uint64(j, "ns", (uint32_t)v->ns);
}

void value_buffer_write_json(const value_buffer *b, json_writer *j, int32_t clock, int32_t ns)
{
	const buffered_value *v = NULL;

	json_put_string(j, "request", "agent data", JSON_STRING);
	json_begin_array(j, "data");

	while (NULL != (v = value_buffer_next(b, v))) {
		json_begin_object(j, NULL);
		buffered_value_write_json(j, v);
		json_end(j);
	}

	json_end(j);
	json_put_uint64(j, "clock", (uint32_t)clock);
	json_put_uint64(j, "ns", (uint32_t)ns);
}
