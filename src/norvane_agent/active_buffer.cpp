/* The value buffer: values kept oldest first in a fixed array, the victim rules of a
 * full buffer, and the "agent data" message built from it. */
#include "norvane_agent/active_buffer.h"
#include "nvnlog/log.h"

#include <string.h>

namespace {

void release_value(buffered_value *v)
{
	NVN_FREE(v->host);
	NVN_FREE(v->key);
	NVN_FREE(v->value);
	NVN_FREE(v->source);
}

int same_host_and_key(const buffered_value *a, const buffered_value *b)
{
	return 0 == strcmp(a->host, b->host) && 0 == strcmp(a->key, b->key);
}

/* Only ordinary values are ever dropped: a persistent one carries a reading position,
 * and its loss would lose a log record for good. */
int choose_victim(const value_buffer *b, const buffered_value *v)
{
	int i;

	if (0 == v->persistent) {
		for (i = 0; i < b->count; i++) {
			if (0 == b->elements[i].persistent && same_host_and_key(&b->elements[i], v))
				return i;
		}
	}

	for (i = 0; i < b->count; i++) {
		if (0 == b->elements[i].persistent)
			return i;
	}

	return -1;
}

}

void value_buffer_create(value_buffer *b, int size, int now)
{
	nvn_log(LOGLEVEL_DEBUG, "Buffer: first allocation for %d elements", size);
	b->elements = (buffered_value *)NVN_CALLOC(NULL, (size_t)size, sizeof(buffered_value));
	b->size = size;
	b->count = 0;
	b->persistent_count = 0;
	b->last_sent = now;
	b->upload_failure_time = 0;
}

void value_buffer_destroy(value_buffer *b)
{
	if (NULL == b->elements)
		return;

	value_buffer_clear(b);
	NVN_FREE(b->elements);
	b->size = 0;
}

void value_buffer_clear(value_buffer *b)
{
	for (int i = 0; i < b->count; i++)
		release_value(&b->elements[i]);

	b->count = 0;
	b->persistent_count = 0;
}

int value_buffer_store(value_buffer *b, const buffered_value *v)
{
	buffered_value *element;
	int index;

	if (0 != v->persistent && b->persistent_count >= b->size / 2) {
		nvn_log(LOGLEVEL_WARNING, "buffer is full, cannot store persistent value");
		return FAIL;
	}

	if (b->count < b->size) {
		nvn_log(LOGLEVEL_DEBUG, "buffer: new element %d", b->count);
		index = b->count++;
	} else {
		int victim = choose_victim(b, v);

		/* Persistent values fill at most half of the buffer, so an ordinary one exists. */
		if (-1 == victim) {
			NVN_IMPOSSIBLE();
			return FAIL;
		}

		nvn_log(LOGLEVEL_DEBUG, "remove element [%d] Key:'%s:%s'", victim, b->elements[victim].host,
				b->elements[victim].key);
		release_value(&b->elements[victim]);
		memmove(&b->elements[victim], &b->elements[victim + 1],
				(size_t)(b->count - victim - 1) * sizeof(buffered_value));
		nvn_log(LOGLEVEL_DEBUG, "buffer full: new element %d", b->count - 1);
		index = b->count - 1;
	}

	element = &b->elements[index];
	*element = *v;
	element->host = NVN_STRDUP(NULL, v->host);
	element->key = NVN_STRDUP(NULL, v->key);
	element->value = NVN_STRDUP(NULL, v->value);
	element->source = NULL != v->source ? NVN_STRDUP(NULL, v->source) : NULL;

	if (0 != v->persistent)
		b->persistent_count++;

	return SUCCEED;
}

const buffered_value *value_buffer_next(const value_buffer *b, const buffered_value *previous)
{
	const buffered_value *next = NULL == previous ? b->elements : previous + 1;

	return next < b->elements + b->count ? next : NULL;
}

int value_buffer_upload_due(const value_buffer *b, int now, int buffer_send)
{
	if (0 == b->count)
		return 0;

	return b->persistent_count >= b->size / 2 || b->count >= b->size || now - b->last_sent >= buffer_send;
}

void value_buffer_write_json(const value_buffer *b, json_writer *j, int32_t clock, int32_t ns)
{
	const buffered_value *v = NULL;

	json_put_string(j, "request", "agent data", JSON_STRING);
	json_begin_array(j, "data");

	while (NULL != (v = value_buffer_next(b, v))) {
		json_begin_object(j, NULL);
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
		json_end(j);
	}

	json_end(j);
	json_put_uint64(j, "clock", (uint32_t)clock);
	json_put_uint64(j, "ns", (uint32_t)ns);
}
