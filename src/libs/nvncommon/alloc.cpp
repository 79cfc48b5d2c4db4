/* Checked allocation: every heap block of the agent comes from here, and exhausted
 * memory ends the program with a critical log line instead of a null result. */
#include "nvncommon/common.h"

#include <string.h>

namespace {

/* A failed allocation is retried: another thread may release memory meanwhile. */
const int ALLOC_ATTEMPTS = 10;

[[noreturn]] void out_of_memory(const char *function, const char *file, int line, size_t size)
{
	nvn_message(LOGLEVEL_CRITICAL, "[file:%s,line:%d] %s: out of memory. Requested %zu bytes.", file, line,
			function, size);
	exit(NVN_EXIT_FATAL);
}

void warn_allocated(const char *function, const char *file, int line)
{
	nvn_message(LOGLEVEL_CRITICAL,
			"[file:%s,line:%d] %s: allocating already allocated memory. Please report this to Norvane developers.",
			file, line, function);
}

}

void *nvn_malloc(const char *file, int line, void *old, size_t size)
{
	if (NULL != old)
		warn_allocated("nvn_malloc", file, line);

	for (int attempt = 0; attempt < ALLOC_ATTEMPTS; attempt++) {
		void *p = malloc(0 != size ? size : 1);

		if (NULL != p)
			return p;
	}

	out_of_memory("nvn_malloc", file, line, size);
}

void *nvn_calloc(const char *file, int line, void *old, size_t count, size_t size)
{
	if (NULL != old)
		warn_allocated("nvn_calloc", file, line);

	size_t c = 0 != count ? count : 1;
	size_t s = 0 != size ? size : 1;

	for (int attempt = 0; attempt < ALLOC_ATTEMPTS; attempt++) {
		/* calloc itself refuses a product that overflows, which ends in the message below. */
		void *p = calloc(c, s);

		if (NULL != p)
			return p;
	}

	out_of_memory("nvn_calloc", file, line, count * size);
}

void *nvn_realloc(const char *file, int line, void *old, size_t size)
{
	for (int attempt = 0; attempt < ALLOC_ATTEMPTS; attempt++) {
		void *p = realloc(old, 0 != size ? size : 1);

		if (NULL != p)
			return p;
	}

	out_of_memory("nvn_realloc", file, line, size);
}

/* The old text is released only after the copy, so it may be the text itself or hold it. */
char *nvn_strdup(const char *file, int line, char *old, const char *text)
{
	size_t size = strlen(text) + 1;

	for (int attempt = 0; attempt < ALLOC_ATTEMPTS; attempt++) {
		char *p = static_cast<char *>(malloc(size));

		if (NULL != p) {
			memcpy(p, text, size);
			free(old);
			return p;
		}
	}

	out_of_memory("nvn_strdup", file, line, size);
}
