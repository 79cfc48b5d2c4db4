/* Stand-ins of the event log's platform side for the native build: there is no system
 * event log, no registry and no message file, so only a reader put in place by a test
 * gives records, and every message is the fallback text. */
#include "norvane_agent/eventlog/eventlog_os.h"

#include <errno.h>

namespace {

unsigned long no_open(const wchar_t *log_name, void **handle)
{
	return ENOSYS;
}

unsigned long no_count(void *handle, uint32_t *count)
{
	return ENOSYS;
}

unsigned long no_read(void *handle, uint32_t record_number, unsigned char *buffer, uint32_t size,
                      uint32_t *bytes_read, uint32_t *bytes_needed)
{
	return ENOSYS;
}

void no_close(void *handle)
{
}

const eventlog_reader no_reader = {no_open, no_count, no_count, no_read, no_close};

}

const eventlog_reader *eventlog_system_reader(void)
{
	return &no_reader;
}

/* Without a registry, whether a log exists is the reader's answer. */
unsigned long eventlog_key_check(const wchar_t *log_name)
{
	return 0;
}

void get_message_files(const char *log_name, const char *source, char **event_files, char **parameter_files)
{
	*event_files = NULL;
	*parameter_files = NULL;
}

void *load_message_file(const char *path)
{
	return NULL;
}

void free_message_file(void *module)
{
}

char *format_event_message(void *module, uint32_t message_id, char *const *inserts, int insert_count)
{
	return NULL;
}
