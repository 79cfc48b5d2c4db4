/* The counter path grammar: a path's parts, the path written from them and parsed into
 * them, "\\machine\object(parent/instance#index)\counter" with every part but the
 * object and the counter optional. */
#ifndef NVN_COUNTER_PATH_H
#define NVN_COUNTER_PATH_H

#include "nvncommon/common.h"

#include <wchar.h>

/* An instance index that is not written into the path. */
#define PDH_NO_INSTANCE_INDEX 0xFFFFFFFFu

/* The parts of a counter path; a missing part is null. */
typedef struct {
	const wchar_t *machine;
	const wchar_t *object;
	const wchar_t *instance;
	const wchar_t *parent;
	uint32_t instance_index; /* PDH_NO_INSTANCE_INDEX: none */
	const wchar_t *counter;
} counter_path_elements;

/* The path written by the grammar into buffer of *size units: PDH_MORE_DATA with the
 * size needed when it does not fit, PDH_INVALID_ARGUMENT without object or counter. */
uint32_t format_counter_path(const counter_path_elements *elements, wchar_t *buffer, uint32_t *size);

/* The parts of a counter path after the grammar above, pointing into buffer (which
 * needs as many units as the path with its terminator); SUCCEED or FAIL. */
int parse_counter_path(const wchar_t *path, wchar_t *buffer, counter_path_elements *elements);

/* A path part written as decimal digits that fit the counter table's 32 bits. */
bool counter_path_index(const wchar_t *text, uint32_t *index);

#endif
