/* JSON for the server protocol and discovery: a writer that inserts members into an
 * always well-formed text, and a reader that walks a received text in place. */
#ifndef NVN_JSON_H
#define NVN_JSON_H

#include "nvncommon/common.h"

/* Value types, shared by the writer (what to write) and the reader (what was found). */
#define JSON_UNKNOWN 0
#define JSON_STRING  1
#define JSON_INT     2
#define JSON_ARRAY   3
#define JSON_OBJECT  4
#define JSON_NULL    5

#define JSON_STATIC_BUFFER_SIZE 4096

/* A text under construction; messages up to 4095 bytes need no heap. The buffer may
 * point into the record itself, so a writer is never copied. */
typedef struct {
	char *buffer;                                /* static_buffer, a heap buffer, or NULL */
	char static_buffer[JSON_STATIC_BUFFER_SIZE];
	size_t capacity;                             /* bytes available in buffer */
	size_t offset;                               /* where the next member goes */
	size_t length;                               /* text length without the NUL */
	int32_t comma;                               /* 1: the open container holds a member */
	int32_t level;                               /* open containers */
} json_writer;

/* An object or array of a received text: its opening and its matching closing bracket. */
typedef struct {
	const char *start;
	const char *end;
} json_span;

/* Writer. Only json_end fails; memory exhaustion ends the program. */
void json_writer_init(json_writer *j, size_t initial_size);
void json_writer_free(json_writer *j);
void json_begin_object(json_writer *j, const char *name);
void json_begin_array(json_writer *j, const char *name);
void json_put_string(json_writer *j, const char *name, const char *value, int type);
void json_put_uint64(json_writer *j, const char *name, uint64_t value);
int json_end(json_writer *j);

/* Reader. Positions point into the caller's NUL-terminated text, which must outlive them. */
int json_open_object(char *text, json_span *span);
int json_open_brackets(const char *p, json_span *span);
const char *json_next_element(const json_span *span, const char *p);
const char *json_next_pair(const json_span *span, const char *p, char *name, size_t size);
const char *json_find_pair(const json_span *span, const char *name);
int json_get_value(const json_span *span, const char *name, char *buffer, size_t size);
int json_open_by_name(const json_span *span, const char *name, json_span *out);
const char *json_read_value(const char *p, char *buffer, size_t size, int *is_null);
int json_value_type(const char *p);

/* The calling thread's last JSON error, and its setter for the writer and the reader
 * (texts longer than 254 bytes are cut). */
const char *json_error(void);
void json_set_error(const char *format, ...) NVN_PRINTF(1, 2);

#endif
