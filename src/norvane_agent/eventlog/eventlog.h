/* Event log monitoring: the next record after a remembered record number, with the
 * message text rendered from the message files its source registered. */
#ifndef NVN_EVENTLOG_H
#define NVN_EVENTLOG_H

#include "norvane_agent/eventlog/eventlog_pass.h"
#include "nvncommon/common.h"

#include <wchar.h>

/* FormatMessageW addresses inserts %1 to %99; the array it is given holds this many. */
#define EVENTLOG_MAX_INSERTS 100

/* The system error codes the logic acts on (the Windows values on every platform). */
#define EVENTLOG_ERROR_FILE_NOT_FOUND 2
#define EVENTLOG_ERROR_INSUFFICIENT_BUFFER 122

/* The fixed part of the platform's event record, before the source name. */
#define EVENTLOG_RECORD_FIXED_SIZE 56

/* The five calls that read an event log. Each returns 0 or the system error code. The
 * system's reader is used unless another one is put in its place before the agent's
 * threads start (the tests' logs). */
typedef struct {
	unsigned long (*open)(const wchar_t *log_name, void **handle);
	unsigned long (*count)(void *handle, uint32_t *count);
	unsigned long (*oldest)(void *handle, uint32_t *oldest);
	/* Seeks to one record and reads forwards into the buffer; when the record does not
	 * fit, returns EVENTLOG_ERROR_INSUFFICIENT_BUFFER with the size it needs. */
	unsigned long (*read)(void *handle, uint32_t record_number, unsigned char *buffer, uint32_t size,
	                      uint32_t *bytes_read, uint32_t *bytes_needed);
	void (*close)(void *handle);
} eventlog_reader;

/* Puts a reader in the system's place (null: the system's again); returns the one before. */
const eventlog_reader *eventlog_use_reader(const eventlog_reader *reader);

/* One record taken apart, its texts in UTF-8. */
typedef struct {
	uint32_t record_number;
	uint32_t time_generated;
	uint32_t event_id;
	uint16_t event_type;
	char *source;
	char *strings[EVENTLOG_MAX_INSERTS];
	int string_count;
} eventlog_record;

/* Takes the record at the start of buffer apart without reading past its stated length
 * or the buffer. FAIL when the fixed part or the source name does not fit; insert
 * strings that do not fit are left out. */
int eventlog_parse_record(const unsigned char *buffer, size_t size, eventlog_record *record);
void eventlog_record_free(eventlog_record *record);

/* The next record after *lastlogsize of a classic log or a channel, read in the check's
 * pass (null: a pass of this call alone): its time, source, type, message and the low 16
 * bits of its event ID; *message stays null when there is no newer record. skip_old moves
 * *lastlogsize to the newest record first. FAIL when the log cannot be opened. */
int process_eventlog(eventlog_pass *pass, const char *log_name, uint64_t *lastlogsize, uint32_t *timestamp,
                     char **source, uint16_t *type, char **message, uint32_t *event_id, unsigned char skip_old);

/* Opens a classic log whose key under the event log key was found (else the system would
 * give the Application log); FAIL with the system error code. */
int nvn_open_eventlog(const wchar_t *log_name, void **handle, unsigned long *error);
void nvn_close_eventlog(void *handle);

int nvn_get_eventlog_message(eventlog_pass *pass, const char *log_name, void *handle, uint32_t record_number,
                             char **source, char **message, uint16_t *type, uint32_t *timestamp,
                             uint32_t *event_id);

/* Whether a log holding records up to end_record (one past the newest) looks cleared to a
 * check kept at lastlogsize. A busy log's count and oldest record are read at two moments,
 * so a log is taken as cleared only when a second reading of them agrees. */
bool eventlog_looks_cleared(uint64_t lastlogsize, uint64_t end_record, unsigned char skip_old);

/* The first record to read after *lastlogsize in a log holding the records from
 * first_record up to end_record (one past the newest): skip_old moves *lastlogsize to the
 * newest record first, and a log that was cleared moves it to first_record. Shared by the
 * classic logs and the channels, whose record IDs follow the same rules. */
uint64_t eventlog_first_to_read(uint64_t *lastlogsize, uint64_t first_record, uint64_t end_record,
                                unsigned char skip_old);

/* The text of an event that no message file renders, with its inserts listed. */
char *eventlog_fallback_message(const eventlog_record *record);

/* Replaces each "%%n" of *text that the module knows as message n by that message. */
void expand_parameter_messages(char **text, void *module);

/* The severity the server is sent for an event type, and the text severity filters see
 * (empty for a type without one, whose number is sent unchanged). */
void eventlog_severity(uint16_t type, uint16_t *severity, const char **text);

#endif
