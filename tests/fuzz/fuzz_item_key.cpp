/* Fuzzes the item key grammar: splitting, counting and extraction must agree with each
 * other and stay inside their buffers for any input. */
#include "nvncommon/key.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text(reinterpret_cast<const char *>(data), size);
	const char *key = text.c_str();
	char name[64], params[256];
	int kind = split_item_key(key, name, sizeof(name), params, sizeof(params));
	char *name_alloc = NULL, *params_alloc = NULL;
	size_t name_capacity = 0, params_capacity = 0;
	int kind_alloc = split_item_key_alloc(key, &name_alloc, &name_capacity, &params_alloc,
	                                      &params_capacity);

	/* The bounded split may refuse for size only, never accept what the other refuses. */
	if (kind != KEY_INVALID && (kind != kind_alloc || strcmp(name, name_alloc) != 0 ||
	                            strcmp(params, params_alloc) != 0))
		abort();
	free(name_alloc);
	free(params_alloc);

	/* The raw input serves as a parameter text as well. */
	int count = param_count(key);
	for (int n = 1; n <= count + 1; n++) {
		char small[8];
		size_t length = 0;
		char *value = param_get_alloc(key, n);
		int got_length = param_length(key, n, &length);

		if ((value == NULL) != (got_length != 0))
			abort();
		if (value != NULL) {
			if (strlen(value) != length)
				abort();
			int ret = param_get(key, n, small, sizeof(small));
			if ((ret == 0) != (length < sizeof(small)) || (ret == 0 && strcmp(small, value) != 0))
				abort();
		}
		/* Every parameter of a valid text exists and the one after the last does not,
		 * unless an escaped quote inside an array ends an element early. */
		if (count > 0 && strchr(key, '\\') == NULL && (value != NULL) != (n <= count))
			abort();
		free(value);
	}
	return 0;
}
