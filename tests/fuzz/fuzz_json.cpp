// Fuzz target of the JSON reader: arbitrary bytes, in an exactly sized zero-terminated
// heap copy, through every reader entry point, raw and after json_open_object.
#include "nvnjson/json.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

namespace {

// Small buffers exercise the cut-off paths, the large one the full decoding.
const size_t buffer_sizes[] = {0, 1, 3, 2048};

char *copy_input(const uint8_t *data, size_t size)
{
	char *text = (char *)malloc(size + 1);

	memcpy(text, data, size);
	text[size] = '\0';
	return text;
}

void read_at(const char *p)
{
	static char buffer[2048];
	int is_null;

	json_value_type(p);
	for (size_t size : buffer_sizes)
		json_read_value(p, buffer, size, &is_null);
}

// Walks a container: its elements, its pairs and the usual protocol names, and goes
// down into nested containers to a bounded depth (the harness's own recursion).
void walk(const json_span *span, int depth)
{
	char name[2048];
	const char *p = NULL;
	json_span inner;
	int count = 0;

	while (NULL != (p = json_next_element(span, p)) && count++ < 256) {
		read_at(p);
		if (depth < 16 && SUCCEED == json_open_brackets(p, &inner))
			walk(&inner, depth + 1);
	}

	for (size_t size : buffer_sizes) {
		p = NULL;
		count = 0;
		while (NULL != (p = json_next_pair(span, p, name, size)) && count++ < 256)
			read_at(p);
	}

	for (const char *tag : {"response", "data", "key", "", "regexp"}) {
		json_find_pair(span, tag);
		json_get_value(span, tag, name, sizeof(name));
		json_get_value(span, tag, name, 2);
		if (depth < 16 && SUCCEED == json_open_by_name(span, tag, &inner))
			walk(&inner, depth + 1);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	json_span span;
	char *text = copy_input(data, size);

	read_at(text);
	for (size_t i = 0; i < size && i < 64; i++)
		read_at(text + i);
	if (SUCCEED == json_open_brackets(text, &span))
		walk(&span, 0);

	if (SUCCEED == json_open_object(text, &span))
		walk(&span, 0);

	free(text);
	return 0;
}
