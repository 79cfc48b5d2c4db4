/* Stand-in of the channel reader for the native build: there is no registry, so every
 * name is a classic log (whose stand-in reader answers), and no channel can be read
 * unless a test puts a reader in place. */
#include "norvane_agent/eventlog/eventlog_channel_os.h"

#include <errno.h>

namespace {

unsigned long all_classic(const char *log_name)
{
	return 0;
}

unsigned long no_log(const char *channel, void **log)
{
	return ENOSYS;
}

unsigned long no_property(void *log, uint64_t *value)
{
	return ENOSYS;
}

unsigned long no_query(const char *channel, uint64_t first_record, void **query)
{
	return ENOSYS;
}

unsigned long no_next(void *query, void **events, uint32_t size, uint32_t *returned)
{
	return ENOSYS;
}

unsigned long no_render(void *event, char **xml)
{
	return ENOSYS;
}

unsigned long no_publisher(const char *provider, void **publisher)
{
	return ENOSYS;
}

unsigned long no_format(void *publisher, void *event, char **message)
{
	return ENOSYS;
}

void no_close(void *handle)
{
}

const eventlog_channel_reader no_reader = {all_classic, no_log, no_property, no_property, no_query, no_next,
                                           no_render, no_publisher, no_format, no_close};

}

const eventlog_channel_reader *eventlog_channel_system_reader(void)
{
	return &no_reader;
}
