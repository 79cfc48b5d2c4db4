/* Fuzzes the counter path grammar: parsing stays inside its buffer, and a path that
 * parses keeps its parts in order, each one non-empty where the grammar requires it. */
#include "nvncommon/wide.h"
#include "nvnperf/counter_path.h"

#include <stdlib.h>
#include <string.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text(reinterpret_cast<const char *>(data), size);
	wchar_t *wide = utf8_to_wide(text.c_str());
	wchar_t *buffer = static_cast<wchar_t *>(malloc((wcslen(wide) + 1) * sizeof(wchar_t)));
	counter_path_elements e;

	if (SUCCEED == parse_counter_path(wide, buffer, &e)) {
		if (NULL == e.object || L'\0' == *e.object || NULL == e.counter || L'\0' == *e.counter)
			abort();
		if (NULL != e.instance && L'\0' == *e.instance)
			abort();
		if (NULL != e.machine && e.machine > e.object)
			abort();
		if (e.object > e.counter || (NULL != e.instance && (e.instance < e.object || e.instance > e.counter)))
			abort();
		if (NULL != wcschr(e.counter, L'\\'))
			abort();
	}

	free(buffer);
	free(wide);
	return 0;
}
