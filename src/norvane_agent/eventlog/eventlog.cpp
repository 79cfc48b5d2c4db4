/* Event log monitoring: which record comes next across cleared and overwritten logs,
 * taking a record apart within its bounds, and assembling its message text. */
#include "norvane_agent/eventlog/eventlog.h"
#include "norvane_agent/eventlog/eventlog_channel.h"
#include "norvane_agent/eventlog/eventlog_os.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"

#include <ctype.h>
#include <string.h>

namespace {

const eventlog_reader *reader_in_use = NULL;

const eventlog_reader *reader(void)
{
	return NULL != reader_in_use ? reader_in_use : eventlog_system_reader();
}

/* Offsets of the fields of the fixed record part. */
const size_t RECORD_LENGTH = 0;
const size_t RECORD_NUMBER = 8;
const size_t TIME_GENERATED = 12;
const size_t EVENT_ID = 20;
const size_t EVENT_TYPE = 24;
const size_t NUM_STRINGS = 26;
const size_t STRING_OFFSET = 36;

const uint32_t FIRST_READ_SIZE = 512;

const struct {
	uint16_t type;
	uint16_t severity;
	const char *text;
} severities[] = {
	/* event type  severity  text */
	{0,            1,        "Information"},
	{4,            1,        "Information"},
	{1,            4,        "Error"},
	{2,            2,        "Warning"},
	{8,            8,        "Success Audit"},
	{16,           7,        "Failure Audit"},
};

uint16_t get_le16(const unsigned char *p)
{
	return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t get_le32(const unsigned char *p)
{
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* The NUL-terminated UTF-16LE text at offset as UTF-8; null when its terminator is not
 * before end. *next is the offset after the terminator. A lone surrogate becomes U+FFFD. */
char *utf16_text(const unsigned char *buffer, size_t offset, size_t end, size_t *next)
{
	char *text = NULL, utf8[4];
	size_t capacity = 0, length = 0;

	strbuf_append_n(&text, &capacity, &length, "", 0);

	for (; offset + 2 <= end; offset += 2) {
		unsigned long unit = get_le16(buffer + offset);

		if (0 == unit) {
			*next = offset + 2;
			return text;
		}

		if (0xD800 <= unit && unit <= 0xDBFF && offset + 4 <= end) {
			unsigned long low = get_le16(buffer + offset + 2);

			if (0xDC00 <= low && low <= 0xDFFF) {
				unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
				offset += 2;
			}
		}

		strbuf_append_n(&text, &capacity, &length, utf8, utf8_encode(unit, utf8));
	}

	free(text);

	return NULL;
}

char *fallback_message(const eventlog_record *record)
{
	char *message = alloc_printf(NULL, "The description for Event ID (%lu) in Source (%s) cannot be found. The local"
			" computer may not have the necessary registry information or message DLL files to display"
			" messages from a remote computer.", (unsigned long)(record->event_id & 0xFFFF),
			NULL != record->source ? record->source : "");

	if (0 < record->string_count) {
		message = concat_alloc(message, " The following information is part of the event: ");

		for (int i = 0; i < record->string_count; i++)
			message = append_printf_alloc(message, "%s%s", 0 == i ? "" : "; ", record->strings[i]);
	}

	return message;
}

/* The message of the first file of the list that renders the event, with the parameter
 * messages of every parameter file expanded in turn; null when none renders it. The
 * modules come from the pass, which releases them. */
char *render_message(eventlog_pass *pass, const eventlog_record *record, const char *event_files,
                     const char *parameter_files)
{
	char *message = NULL, *paths, *next;

	if (NULL == event_files)
		return NULL;

	paths = NVN_STRDUP(NULL, event_files);

	for (char *path = paths; NULL != path && NULL == message; path = next) {
		void *module;

		if (NULL != (next = strchr(path, ';')))
			*next++ = '\0';

		if (NULL == (module = eventlog_pass_module(pass, path)))
			continue;

		message = format_event_message(module, record->event_id, record->strings, record->string_count);
	}

	free(paths);

	if (NULL == message || NULL == parameter_files)
		return message;

	/* The list is split like the event message files: a source may name several. */
	paths = NVN_STRDUP(NULL, parameter_files);

	for (char *path = paths; NULL != path; path = next) {
		void *module;

		if (NULL != (next = strchr(path, ';')))
			*next++ = '\0';

		if (NULL == (module = eventlog_pass_module(pass, path)))
			continue;

		expand_parameter_messages(&message, module);
	}

	free(paths);

	return message;
}

/* The log's bounds: the count before the oldest record, as a log that overwrites its
 * oldest records between the two calls then gives an end past the newest, never one below
 * the kept record that would read as a cleared log. */
int read_bounds(void *handle, uint64_t *first_record, uint64_t *end_record, unsigned long *error)
{
	uint32_t count, oldest;

	if (0 != (*error = reader()->count(handle, &count)) || 0 != (*error = reader()->oldest(handle, &oldest)))
		return FAIL;

	nvn_log(LOGLEVEL_DEBUG, "%s() pNumRecords:%ld pLatestRecord:%ld", __func__, (long)count, (long)oldest);
	*first_record = oldest;
	*end_record = (uint64_t)oldest + count;

	return SUCCEED;
}

}

char *eventlog_fallback_message(const eventlog_record *record)
{
	return fallback_message(record);
}

const eventlog_reader *eventlog_use_reader(const eventlog_reader *r)
{
	const eventlog_reader *previous = reader();

	reader_in_use = r;

	return previous;
}

int eventlog_parse_record(const unsigned char *buffer, size_t size, eventlog_record *record)
{
	size_t end, offset;

	memset(record, 0, sizeof(*record));

	if (size < EVENTLOG_RECORD_FIXED_SIZE)
		return FAIL;

	end = get_le32(buffer + RECORD_LENGTH);

	if (end < EVENTLOG_RECORD_FIXED_SIZE || size < end)
		return FAIL;

	if (NULL == (record->source = utf16_text(buffer, EVENTLOG_RECORD_FIXED_SIZE, end, &offset)))
		return FAIL;

	record->record_number = get_le32(buffer + RECORD_NUMBER);
	record->time_generated = get_le32(buffer + TIME_GENERATED);
	record->event_id = get_le32(buffer + EVENT_ID);
	record->event_type = get_le16(buffer + EVENT_TYPE);

	int count = get_le16(buffer + NUM_STRINGS);

	if (EVENTLOG_MAX_INSERTS < count)
		count = EVENTLOG_MAX_INSERTS;

	offset = get_le32(buffer + STRING_OFFSET);

	for (; record->string_count < count; record->string_count++) {
		char *text = utf16_text(buffer, offset, end, &offset);

		if (NULL == text)
			break;

		record->strings[record->string_count] = text;
	}

	return SUCCEED;
}

void eventlog_record_free(eventlog_record *record)
{
	NVN_FREE(record->source);

	for (int i = 0; i < record->string_count; i++)
		NVN_FREE(record->strings[i]);

	record->string_count = 0;
}

void eventlog_severity(uint16_t type, uint16_t *severity, const char **text)
{
	for (size_t i = 0; i < NVN_ARRAY_SIZE(severities); i++) {
		if (severities[i].type == type) {
			*severity = severities[i].severity;
			*text = severities[i].text;
			return;
		}
	}

	*severity = type;
	*text = "";
}

void expand_parameter_messages(char **text, void *module)
{
	size_t from = 0;
	const char *found;

	while (NULL != (found = strstr(*text + from, "%%"))) {
		size_t first = (size_t)(found - *text), last = first + 1, digits = 0;
		uint64_t id = 0;
		char *message;

		while (0 != isdigit((unsigned char)found[2 + digits])) {
			/* Message numbers are 32-bit; a longer number names no message. */
			if (id <= UINT32_MAX)
				id = id * 10 + (uint64_t)(found[2 + digits] - '0');
			digits++;
		}

		last += digits;

		if (0 == digits || UINT32_MAX < id || NULL == (message = format_event_message(module, (uint32_t)id, NULL, 0))) {
			from = last;
			continue;
		}

		int empty = '\0' == *message;

		replace_span(text, first, &last, message);
		free(message);

		/* The search goes on at the last inserted character, so that a message ending
		 * in "%" may start the next reference; an empty one leaves first in its place. */
		from = empty ? first : last;
	}
}

int nvn_open_eventlog(const wchar_t *log_name, void **handle, unsigned long *error)
{
	int ret = FAIL;

	nvn_log(LOGLEVEL_DEBUG, "In %s()", __func__);

	if (0 != (*error = reader()->open(log_name, handle)))
		*handle = NULL;
	else
		ret = SUCCEED;

	nvn_log(LOGLEVEL_DEBUG, "End of %s():%s", __func__, result_code_name(ret));

	return ret;
}

void nvn_close_eventlog(void *handle)
{
	reader()->close(handle);
}

int nvn_get_eventlog_message(eventlog_pass *pass, const char *log_name, void *handle, uint32_t record_number,
                             char **source, char **message, uint16_t *type, uint32_t *timestamp,
                             uint32_t *event_id)
{
	const eventlog_reader *r = reader();
	uint32_t size = FIRST_READ_SIZE, bytes_read = 0, needed = 0;
	unsigned char *buffer = (unsigned char *)NVN_MALLOC(NULL, size);
	const char *event_files, *parameter_files;
	eventlog_record record;
	unsigned long error;
	int ret = FAIL;

	nvn_log(LOGLEVEL_DEBUG, "In %s() which:%ld", __func__, (long)record_number);

	*source = NULL;
	*message = NULL;
	*type = 0;
	*timestamp = 0;
	*event_id = 0;

	error = r->read(handle, record_number, buffer, size, &bytes_read, &needed);

	/* One retry only: a reader that asks for no more than it had would never end. */
	if (EVENTLOG_ERROR_INSUFFICIENT_BUFFER == error && size < needed) {
		size = needed;
		buffer = (unsigned char *)NVN_REALLOC(buffer, size);
		error = r->read(handle, record_number, buffer, size, &bytes_read, &needed);
	}

	if (0 != error) {
		nvn_log(LOGLEVEL_DEBUG, "%s(): %s", __func__, nvn_system_error_text(error));
		goto out;
	}

	if (SUCCEED != eventlog_parse_record(buffer, bytes_read < size ? bytes_read : size, &record)) {
		nvn_log(LOGLEVEL_DEBUG, "%s(): record %lu is malformed", __func__, (unsigned long)record_number);
		goto out;
	}

	*type = record.event_type;
	*timestamp = record.time_generated;
	*event_id = record.event_id & 0xFFFF;

	eventlog_pass_message_files(pass, log_name, record.source, &event_files, &parameter_files);

	if (NULL == (*message = render_message(pass, &record, event_files, parameter_files)))
		*message = fallback_message(&record);

	*source = record.source;
	record.source = NULL;
	eventlog_record_free(&record);
	ret = SUCCEED;
out:
	free(buffer);
	nvn_log(LOGLEVEL_DEBUG, "End of %s():%s", __func__, result_code_name(ret));

	return ret;
}

bool eventlog_looks_cleared(uint64_t lastlogsize, uint64_t end_record, unsigned char skip_old)
{
	return 1 != skip_old && lastlogsize >= end_record;
}

uint64_t eventlog_first_to_read(uint64_t *lastlogsize, uint64_t first_record, uint64_t end_record,
                                unsigned char skip_old)
{
	uint64_t start;

	if (1 == skip_old) {
		/* An empty log that was never written has no newest record: everything is new. */
		*lastlogsize = 0 < end_record ? end_record - 1 : 0;
		nvn_log(LOGLEVEL_DEBUG, "skipping existing data: lastlogsize:%" PRIu64, *lastlogsize);
	}

	if (*lastlogsize >= end_record) {
		/* The kept record is not in the log nor older than it: the log was cleared and
		 * its numbers started again, possibly already up to the kept one. */
		*lastlogsize = first_record;
		start = first_record;
	} else if (*lastlogsize >= first_record) {
		start = *lastlogsize + 1;
	} else {
		/* The records it named have been overwritten. */
		start = first_record;
	}

	return start;
}

int process_eventlog(eventlog_pass *pass, const char *log_name, uint64_t *lastlogsize, uint32_t *timestamp,
                     char **source, uint16_t *type, char **message, uint32_t *event_id, unsigned char skip_old)
{
	eventlog_pass *own_pass = NULL;
	void *handle;
	uint64_t first_record, end_record, start;
	unsigned long error;
	bool channel;
	int ret = FAIL;

	nvn_log(LOGLEVEL_DEBUG, "In %s() source:'%s' lastlogsize:%" PRIu64, __func__,
			NULL != log_name ? log_name : "", *lastlogsize);

	*timestamp = 0;
	*source = NULL;
	*type = 0;
	*message = NULL;
	*event_id = 0;

	if (NULL == log_name || '\0' == *log_name) {
		nvn_log(LOGLEVEL_WARNING, "cannot open eventlog with empty name");
		return FAIL;
	}

	/* Outside a check's pass the call is a pass of its own: what it opens and looks up
	 * is released again at its end. */
	if (NULL == pass)
		pass = own_pass = eventlog_pass_begin();

	if (SUCCEED != eventlog_pass_is_channel(pass, log_name, &channel, &error))
		goto fail;

	if (channel) {
		ret = process_eventlog_channel(pass, log_name, lastlogsize, timestamp, source, type, message, event_id,
				skip_old);
		goto out;
	}

	if (SUCCEED != eventlog_pass_log(pass, log_name, &handle, &error))
		goto fail;

	if (SUCCEED != read_bounds(handle, &first_record, &end_record, &error) ||
			(eventlog_looks_cleared(*lastlogsize, end_record, skip_old) &&
			SUCCEED != read_bounds(handle, &first_record, &end_record, &error))) {
		/* The next read opens the log again rather than trust a handle that failed. */
		eventlog_pass_close_log(pass);
		goto fail;
	}

	start = eventlog_first_to_read(lastlogsize, first_record, end_record, skip_old);

	for (uint64_t n = start; n < end_record; n++) {
		if (SUCCEED == nvn_get_eventlog_message(pass, log_name, handle, (uint32_t)n, source, message, type,
				timestamp, event_id)) {
			*lastlogsize = n;
			break;
		}
	}

	ret = SUCCEED;
	goto out;
fail:
	nvn_log(LOGLEVEL_ERROR, "cannot open eventlog '%s': %s", log_name, nvn_system_error_text(error));
out:
	eventlog_pass_end(own_pass);
	nvn_log(LOGLEVEL_DEBUG, "End of %s():%s", __func__, result_code_name(ret));

	return ret;
}
