/* Fuzzes taking a channel event's rendered XML apart: whatever its nesting, quotes and
 * references, the reader must stay inside the bytes it was given and keep its limits. */
#include "norvane_agent/eventlog/eventlog_channel.h"

#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	/* A copy of exactly the input's size, without a terminator, so that any read past it is seen. */
	char *copy = (char *)malloc(0 < size ? size : 1);
	eventlog_channel_event event;

	memcpy(copy, data, size);

	if (SUCCEED == eventlog_parse_event_xml(copy, size, &event)) {
		if (EVENTLOG_MAX_INSERTS < event.record.string_count)
			abort();
		for (int i = 0; i < event.record.string_count; i++) {
			if (NULL == event.record.strings[i])
				abort();
		}
		eventlog_channel_event_free(&event);
	}

	free(copy);

	return 0;
}
