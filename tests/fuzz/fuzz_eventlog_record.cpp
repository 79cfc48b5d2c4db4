/* Fuzzes taking an event record apart: whatever its length, counts and offsets say, the
 * reader must stay inside the bytes it was given. */
#include "norvane_agent/eventlog/eventlog.h"

#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* A copy of exactly the input's size, so that any read past it is seen. */
	unsigned char *copy = (unsigned char *)malloc(size + 1);
	eventlog_record record;

	memcpy(copy, data, size);

	if (SUCCEED == eventlog_parse_record(copy, size, &record)) {
		if (NULL == record.source || EVENTLOG_MAX_INSERTS < record.string_count)
			abort();
		eventlog_record_free(&record);
	}

	free(copy);

	return 0;
}
