/* The item registry with the agent, common and network service item tables, item results
 * and their conversions, process_item and the command-line test output of -t and -p. */
#include "nvnsysinfo/sysinfo.h"
#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/expand.h"
#include "nvncommon/key.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"
#include "nvncommon/number.h"
#include "nvncommon/alias.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

// Keeps a growable array of item rows and turns an item key into a value. metric_registry_init
// fills the array from four static tables, which end in a null key as the array itself does.
// process_item resolves the alias, splits the key, finds the row and runs its handler, which fills
// an item_result. That result is a set of slots plus a flag word telling which of them hold
// something; result_get converts between slots on demand and keeps the conversion. The registry is
// global and takes no lock here, so rows must not be added or freed while another thread looks one
// up.
metric_entry *metric_registry = NULL;

namespace {

// Counts the rows without the terminator: the allocated array has metric_count + 1 entries, the
// last one zeroed.
size_t metric_count = 0;

/* The test parameters are what -p uses; the registration order is the order of -p. */
const metric_row agent_items[] = {
	/* key              flags             handler         command test parameter */
	{"agent.hostname",  0,                agent_hostname, NULL,   NULL},
	{"agent.ping",      0,                agent_ping,     NULL,   NULL},
	{"agent.version",   0,                agent_version,  NULL,   NULL},
	{NULL,              0,                NULL,           NULL,   NULL},
};

// A row without ITEM_FLAG_PARAMS refuses brackets, so system.uname[x] is not supported. Two names
// may share a handler, as net.dns and net.tcp.dns do.
const metric_row common_items[] = {
	/* key                  flags             handler              command test parameter */
	{"system.localtime",    ITEM_FLAG_PARAMS, system_localtime,    NULL, "utc"},
	{"system.run",          ITEM_FLAG_PARAMS, system_run,          NULL, "echo test"},
	{"web.page.get",        ITEM_FLAG_PARAMS, web_page_get,        NULL, "localhost,,80"},
	{"web.page.perf",       ITEM_FLAG_PARAMS, web_page_perf,       NULL, "localhost,,80"},
	{"web.page.regexp",     ITEM_FLAG_PARAMS, web_page_regexp,     NULL, "localhost,,80,OK"},
	{"vfs.file.size",       ITEM_FLAG_PARAMS, vfs_file_size,       NULL, "c:\\windows\\win.ini"},
	{"vfs.file.time",       ITEM_FLAG_PARAMS, vfs_file_time,       NULL, "c:\\windows\\win.ini,modify"},
	{"vfs.file.exists",     ITEM_FLAG_PARAMS, vfs_file_exists,     NULL, "c:\\windows\\win.ini"},
	{"vfs.file.contents",   ITEM_FLAG_PARAMS, vfs_file_contents,   NULL, "c:\\windows\\win.ini"},
	{"vfs.file.regexp",     ITEM_FLAG_PARAMS, vfs_file_regexp,     NULL, "c:\\windows\\win.ini,fonts"},
	{"vfs.file.regmatch",   ITEM_FLAG_PARAMS, vfs_file_regmatch,   NULL, "c:\\windows\\win.ini,fonts"},
	{"vfs.file.md5sum",     ITEM_FLAG_PARAMS, vfs_file_md5sum,     NULL, "c:\\windows\\win.ini"},
	{"vfs.file.cksum",      ITEM_FLAG_PARAMS, vfs_file_cksum,      NULL, "c:\\windows\\win.ini"},
	{"net.dns",             ITEM_FLAG_PARAMS, net_dns,             NULL, ",example.com"},
	{"net.dns.record",      ITEM_FLAG_PARAMS, net_dns_record,      NULL, ",example.com"},
	{"net.tcp.dns",         ITEM_FLAG_PARAMS, net_dns,             NULL, ",example.com"},
	{"net.tcp.dns.query",   ITEM_FLAG_PARAMS, net_dns_record,      NULL, ",example.com"},
	{"net.tcp.port",        ITEM_FLAG_PARAMS, net_tcp_port,        NULL, ",80"},
	{"system.hostname",     ITEM_FLAG_PARAMS, system_hostname,     NULL, NULL},
	{"system.uname",        0,                system_uname,        NULL, NULL},
	{"system.users.num",    0,                system_users_num,    NULL, NULL},
	{"log",                 ITEM_FLAG_PARAMS, active_only_handler, NULL, "logfile"},
	{"logrt",               ITEM_FLAG_PARAMS, active_only_handler, NULL, "logfile"},
	{"eventlog",            ITEM_FLAG_PARAMS, active_only_handler, NULL, "system"},
	{NULL,                  0,                NULL,                NULL, NULL},
};

} // namespace

/* Portable code, so registered on every platform, after the platform's own table. */
const metric_row network_service_items[] = {
	/* key                    flags             handler               command test parameter */
	{"net.tcp.service",       ITEM_FLAG_PARAMS, net_tcp_service,      NULL, "ssh,127.0.0.1,22"},
	{"net.tcp.service.perf",  ITEM_FLAG_PARAMS, net_tcp_service_perf, NULL, "ssh,127.0.0.1,22"},
	{NULL,                    0,                NULL,                 NULL, NULL},
};

// Linear search, so with duplicate names the row registered first wins. The returned pointer goes
// stale at the next metric_registry_add, which may move the array.
const metric_entry *registry_find(const char *name)
{
	const metric_entry *entry;

	if (metric_registry == NULL)
		return NULL;
	for (entry = metric_registry; entry->key != NULL; entry++) {
		if (strcmp(entry->key, name) == 0)
			return entry;
	}
	return NULL;
}

namespace {

/* The row of the user performance counters is internal: -p leaves it out. */
const char user_perf_counter_key[] = "__UserPerfCounter";

void registry_add_table(const metric_row *rows)
{
	for (; rows->key != NULL; rows++)
		metric_registry_add(rows);
}

char *copy_or_null(const char *text)
{
	return text == NULL ? NULL : NVN_STRDUP(NULL, text);
}

// Takes ownership of text, which must come from the heap. The old pointer is freed only when its
// flag is set, since without the flag the slot holds nothing owned. Callers make the new text
// before this call, so it may be derived from the one freed here.
void set_owned_text(item_result *result, uint32_t flag, char **slot, char *text)
{
	if (result->type & flag)
		free(*slot);
	*slot = text;
	result->type |= flag;
}

const char *trailing_trim_set = " \"";
// The plus sign is dropped only in front: a stored "+15" in double quotes becomes 15, while a plus
// at the end stays and makes the number invalid.
const char *leading_trim_set = " \"+";

/* The two trims of a textual number happen in the stored text itself. */
void trim_number_text(char *text)
{
	trim_right(text, trailing_trim_set);
	trim_left(text, leading_trim_set);
}

/* The text that numbers are converted from: the string first, else the text. */
char *numeric_source(item_result *result)
{
	// Hands out the stored pointer, not a copy, so the trimming done by the converters also
	// changes what a later read of the string or text slot sees.
	if (result->type & RESULT_STRING)
		return result->str;
	if (result->type & RESULT_TEXT)
		return result->text;
	return NULL;
}

// A double takes precedence over the texts, and when it is out of range the conversion fails
// without trying them.
int convert_to_uint64(item_result *result)
{
	char *text;
	uint64_t value;

	if (result->type & RESULT_DOUBLE) {
		/* Outside 0 .. 2^64 - 1 (and for NaN) the cast would be undefined. */
		if (!(result->dbl >= 0.0 && result->dbl < 18446744073709551616.0))
			return FAIL;
		// The cast drops the fraction: 3.9 becomes 3.
		result->uint64 = (uint64_t)result->dbl;
		result->type |= RESULT_UINT64;
		return SUCCEED;
	}
	if ((text = numeric_source(result)) == NULL)
		return FAIL;
	trim_number_text(text);
	// Must precede the digits-only parse, which would refuse a number still carrying a decimal
	// point.
	strip_trailing_zeros(text);
	/* The whole text must be digits: a prefix of it would give a wrong number. */
	if (SUCCEED != parse_uint64_n(text, strlen(text), &value))
		return FAIL;
	result->uint64 = value;
	result->type |= RESULT_UINT64;
	return SUCCEED;
}

// Order of sources: the integer slot, then the string, then the text. A failed conversion sets no
// flag, but the source text stays trimmed.
int convert_to_double(item_result *result)
{
	char *text, *end;
	double value;

	if (result->type & RESULT_UINT64) {
		// A double has 53 bits of precision, so integers above 2^53 may be rounded here.
		result->dbl = (double)result->uint64;
		result->type |= RESULT_DOUBLE;
		return SUCCEED;
	}
	if ((text = numeric_source(result)) == NULL)
		return FAIL;
	trim_number_text(text);
	if (SUCCEED != is_decimal_number(text))
		return FAIL;
	value = strtod(text, &end);
	/* A lone "-" passes the decimal check but holds no number. */
	if (end == text)
		return FAIL;
	result->dbl = value;
	result->type |= RESULT_DOUBLE;
	return SUCCEED;
}

/* The textual form of the numeric slots, as a new heap text, or null. */
char *number_as_text(const item_result *result)
{
	if (result->type & RESULT_UINT64)
		return alloc_printf(NULL, "%" PRIu64, result->uint64);
	// Fixed six decimals: 0.5 becomes 0.500000.
	if (result->type & RESULT_DOUBLE)
		return alloc_printf(NULL, "%f", result->dbl);
	return NULL;
}

// A string is a single line, so a text source is cut at its first line break; the numeric slots
// are used only when there is no text.
int convert_to_string(item_result *result)
{
	char *text;

	if (result->type & RESULT_TEXT) {
		// For "ab\r\ncd" the length is 2, and 3 bytes are allocated to hold "ab" and its
		// terminator. A text that starts with a line break gives an empty string, which still
		// counts as success.
		size_t first_line = strcspn(result->text, "\r\n");

		text = (char *)NVN_MALLOC(NULL, first_line + 1);
		memcpy(text, result->text, first_line);
		text[first_line] = '\0';
	} else if ((text = number_as_text(result)) == NULL)
		return FAIL;
	set_owned_text(result, RESULT_STRING, &result->str, text);
	return SUCCEED;
}

// Copies a string whole, in contrast to the cut made in the other direction.
int convert_to_text(item_result *result)
{
	char *text;

	if (result->type & RESULT_STRING)
		text = NVN_STRDUP(NULL, result->str);
	else if ((text = number_as_text(result)) == NULL)
		return FAIL;
	set_owned_text(result, RESULT_TEXT, &result->text, text);
	return SUCCEED;
}

} // namespace

// Drops any earlier registry first, so a second call rebuilds it and discards rows added since.
// The single zeroed row makes the array terminated before the first table is added. Table order
// matters twice: it is the print order, and earlier rows win a lookup.
void metric_registry_init(void)
{
	metric_registry_free();
	metric_registry = (metric_entry *)NVN_CALLOC(NULL, 1, sizeof(metric_entry));
	metric_count = 0;
	registry_add_table(agent_items);
	registry_add_table(common_items);
	registry_add_table(windows_items);
	registry_add_table(network_service_items);
}

// Copies the texts of the row, so the caller keeps its own. Works before metric_registry_init too,
// by starting an empty registry. Duplicate keys are not refused.
void metric_registry_add(const metric_row *entry)
{
	metric_entry *row;

	/* A row without a key would end the registry early and hide every later row. */
	if (entry->key == NULL) {
		NVN_IMPOSSIBLE();
		return;
	}
	if (metric_registry == NULL) {
		metric_registry = (metric_entry *)NVN_CALLOC(NULL, 1, sizeof(metric_entry));
		metric_count = 0;
	}
	// Room for the existing rows, the new one and the terminator: with 3 rows present, 5 entries,
	// of which index 3 is filled and index 4 zeroed.
	metric_registry = (metric_entry *)NVN_REALLOC(metric_registry,
	                                              (metric_count + 2) * sizeof(metric_entry));
	row = &metric_registry[metric_count];
	row->key = NVN_STRDUP(NULL, entry->key);
	row->flags = entry->flags;
	row->handler = entry->handler;
	row->command = copy_or_null(entry->command);
	row->test_parameter = copy_or_null(entry->test_parameter);
	metric_count++;
	// The enlarged memory is not zeroed, so the terminator has to be written again after each row;
	// every walk over the registry stops at it.
	memset(&metric_registry[metric_count], 0, sizeof(metric_entry));
}

// Frees the three texts that metric_registry_add copied for each row, then the array. Pointers
// obtained from registry_find are dead afterwards.
void metric_registry_free(void)
{
	metric_entry *entry;

	if (metric_registry == NULL)
		return;
	for (entry = metric_registry; entry->key != NULL; entry++) {
		free(entry->key);
		free(entry->command);
		free(entry->test_parameter);
	}
	NVN_FREE(metric_registry);
	metric_count = 0;
}

// Overwrites without freeing, so it is meant for a new result or one already released; texts still
// owned would leak.
void result_init(item_result *result)
{
	memset(result, 0, sizeof(*result));
}

void result_free(item_result *result)
{
	result_unset_except(result, 0);
}

// Releases every filled slot whose flag is not in type. With slots 0x05 and type 0x04, clear is
// 0x01: the integer goes and the string stays. Passing 0 empties the result.
void result_unset_except(item_result *result, uint32_t type)
{
	uint32_t clear = result->type & ~type;

	if (clear & RESULT_UINT64)
		result->uint64 = 0;
	if (clear & RESULT_DOUBLE)
		result->dbl = 0;
	if (clear & RESULT_STRING)
		NVN_FREE(result->str);
	if (clear & RESULT_TEXT)
		NVN_FREE(result->text);
	if (clear & RESULT_MESSAGE)
		NVN_FREE(result->msg);
	result->type &= ~clear;
}

// Returns the slot for exactly one flag, filling it by conversion when needed; a combination of
// flags gives NULL. The pointer leads into the result, which keeps ownership of the texts. A
// converted value is cached under its flag, so replacing the source slot later does not refresh
// it.
void *result_get(item_result *result, uint32_t type)
{
	switch (type) {
	case RESULT_UINT64:
		if ((result->type & RESULT_UINT64) || SUCCEED == convert_to_uint64(result))
			return &result->uint64;
		return NULL;
	case RESULT_DOUBLE:
		if ((result->type & RESULT_DOUBLE) || SUCCEED == convert_to_double(result))
			return &result->dbl;
		return NULL;
	case RESULT_STRING:
		if ((result->type & RESULT_STRING) || SUCCEED == convert_to_string(result))
			return &result->str;
		return NULL;
	case RESULT_TEXT:
		if ((result->type & RESULT_TEXT) || SUCCEED == convert_to_text(result))
			return &result->text;
		return NULL;
	case RESULT_MESSAGE:
		// Messages are neither converted from other slots nor used as a source for them.
		return (result->type & RESULT_MESSAGE) ? &result->msg : NULL;
	default:
		return NULL;
	}
}

// Adds a flag without clearing the others, so a result can hold several values at once.
void result_set_uint64(item_result *result, uint64_t value)
{
	result->uint64 = value;
	result->type |= RESULT_UINT64;
}

void result_set_double(item_result *result, double value)
{
	result->dbl = value;
	result->type |= RESULT_DOUBLE;
}

void result_set_string(item_result *result, const char *text)
{
	set_owned_text(result, RESULT_STRING, &result->str, NVN_STRDUP(NULL, text));
}

void result_set_text(item_result *result, const char *text)
{
	set_owned_text(result, RESULT_TEXT, &result->text, NVN_STRDUP(NULL, text));
}

void result_set_message(item_result *result, const char *text)
{
	set_owned_text(result, RESULT_MESSAGE, &result->msg, NVN_STRDUP(NULL, text));
}

// Leaves the result initialised on every path, so the caller can and must call result_free
// afterwards, also on failure. An earlier content is overwritten, not freed.
int process_item(const char *key, unsigned flags, item_result *result)
{
	/* Keys shorter than these buffers, the usual case, are split without a heap copy. */
	char name_buffer[256], params_buffer[256];
	// Declared up here because C++ does not allow a goto to jump over an initialisation. The heap
	// pointers start as NULL so the cleanup can free them whichever step failed.
	char *name = name_buffer, *params = params_buffer, *name_heap = NULL, *params_heap = NULL, *expanded = NULL;
	size_t name_capacity = 0, params_capacity = 0;
	size_t expanded_capacity = 0, expanded_length = 0;
	const metric_entry *entry;
	const char *resolved, *handler_params;
	char error[2048];
	int kind, ret = NOTSUPPORTED;

	result_init(result);
	if (key == NULL)
		goto out;
	resolved = alias_target(key);
	// Neither part of a key is longer than the key, so 255 characters plus the terminator still
	// fit each buffer; from 256 on the heap variant is used.
	if (strlen(resolved) < sizeof(name_buffer)) {
		kind = split_item_key(resolved, name_buffer, sizeof(name_buffer), params_buffer, sizeof(params_buffer));
	} else {
		kind = split_item_key_alloc(resolved, &name_heap, &name_capacity, &params_heap, &params_capacity);
		name = name_heap;
		params = params_heap;
	}
	if (kind == KEY_INVALID)
		goto out;
	if ((entry = registry_find(name)) == NULL)
		goto out;
	// Brackets on an item without parameters are an error, while a bare key is accepted for an
	// item that takes them.
	if (kind == KEY_BRACKETS && !(entry->flags & ITEM_FLAG_PARAMS))
		goto out;

	// Three cases: a built-in row gets the parameters of the key, a command row without the flag
	// gets its command unchanged, and a command row with the flag gets the command after the key's
	// parameters are expanded into it.
	if (entry->command == NULL)
		handler_params = params;
	else if (!(entry->flags & ITEM_FLAG_PARAMS))
		handler_params = entry->command;
	else {
		error[0] = '\0';
		if (SUCCEED != expand_user_parameter(entry->command, params, &expanded,
		                                     &expanded_capacity, &expanded_length,
		                                     error, sizeof(error))) {
			if (error[0] != '\0')
				nvn_log(LOGLEVEL_WARNING, "item [%s] error: %s", key, error);
			goto out;
		}
		handler_params = expanded;
	}

	// The handler sees the key after alias resolution, whereas the warning above shows the key as
	// requested.
	if (ITEM_OK == entry->handler(resolved, handler_params, flags, result))
		ret = SUCCEED;
out:
	// Replaces any message the handler left, so callers see one uniform text for every failure.
	if (ret != SUCCEED)
		result_set_message(result, "NVN_NOTSUPPORTED");
	// Comes after the handler has run, because handler_params may point into one of these buffers.
	free(name_heap);
	free(params_heap);
	free(expanded);
	return ret;
}

void test_item_key(const char *key)
{
	item_result result;
	int printed;

	printed = printf("%s", key);
	// Pads to column 45: agent.ping prints 10 characters and gets 35 spaces. Longer keys get no
	// padding, and the value is set apart by its own leading space.
	if (printed >= 1 && printed <= 44)
		printf("%-*s", 45 - printed, " ");

	if (SUCCEED != process_item(key, 0, &result))
		printf(" [m|NVN_NOTSUPPORTED]");
	else {
		// Tests each flag on its own, since a handler may have filled more than one slot.
		if (result.type & RESULT_UINT64)
			printf(" [u|%" PRIu64 "]", result.uint64);
		if (result.type & RESULT_DOUBLE)
			printf(" [d|%f]", result.dbl);
		if (result.type & RESULT_STRING)
			printf(" [s|%s]", result.str);
		if (result.type & RESULT_TEXT)
			printf(" [t|%s]", result.text);
		if (result.type & RESULT_MESSAGE)
			printf(" [m|%s]", result.msg);
	}
	result_free(&result);
	printf("\n");
	// Pushes each line out before the next item runs, which may take long.
	fflush(stdout);
}

// Runs every registered item in registry order with its test parameter, reusing one growing buffer
// for the keys.
void print_all_items(void)
{
	const metric_entry *entry;
	char *key = NULL;
	size_t capacity = 0, length;

	if (metric_registry == NULL)
		return;
	for (entry = metric_registry; entry->key != NULL; entry++) {
		if (strcmp(entry->key, user_perf_counter_key) == 0)
			continue;
		// Restarts the text at the front of the buffer while keeping its capacity.
		length = 0;
		strbuf_append(&key, &capacity, &length, entry->key);
		// net.tcp.port with test parameter ",80" becomes net.tcp.port[,80]; system.hostname takes
		// parameters but has no test parameter, so it is run as a bare key.
		if ((entry->flags & ITEM_FLAG_PARAMS) && entry->test_parameter != NULL) {
			strbuf_append_char(&key, &capacity, &length, '[');
			strbuf_append(&key, &capacity, &length, entry->test_parameter);
			strbuf_append_char(&key, &capacity, &length, ']');
		}
		test_item_key(key);
	}
	free(key);
}

// Keeps log, logrt and eventlog known to the registry while refusing to produce a value for them
// here.
int active_only_handler(const char *key, const char *params, unsigned flags, item_result *result)
{
	result_set_message(result, "Accessible only as active check!");
	return ITEM_FAIL;
}
