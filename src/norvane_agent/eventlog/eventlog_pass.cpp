/* One pass of one eventlog[] check: the choice between a classic log and a channel, the
 * classic log kept open, the channel reader's part, and two bounded tables of sources and
 * message files whose least recently used entry makes room. A registry lookup or a load
 * of a message file costs far more than rendering a message with it. */
#include "norvane_agent/eventlog/eventlog_pass.h"
#include "norvane_agent/eventlog/eventlog.h"
#include "norvane_agent/eventlog/eventlog_channel.h"
#include "norvane_agent/eventlog/eventlog_os.h"
#include "nvncommon/common.h"
#include "nvncommon/wide.h"

#include <string.h>

namespace {

/* A log's sources run to a few hundred on a busy system, but one pass meets few; the
 * modules are bounded tighter because each holds a mapped file. */
const size_t PASS_SOURCES = 64;
const size_t PASS_MODULES = 32;

struct source_files {
	char *log_name, *source;
	char *event_files, *parameter_files;
	uint64_t used;
};

/* module is null for a file that did not load: it is not tried again within the pass. */
struct message_module {
	char *path;
	void *module;
	uint64_t used;
};

}

struct eventlog_pass {
	char *log_name;     /* the log decided on; null before the first read */
	bool channel;
	void *log;          /* the classic log while open */
	eventlog_channel_pass *channel_part;
	source_files sources[PASS_SOURCES];
	size_t source_count;
	message_module modules[PASS_MODULES];
	size_t module_count;
	uint64_t clock;
};

namespace {

void release_source(source_files *s)
{
	NVN_FREE(s->log_name);
	NVN_FREE(s->source);
	NVN_FREE(s->event_files);
	NVN_FREE(s->parameter_files);
}

void release_module(message_module *m)
{
	if (NULL != m->module)
		free_message_file(m->module);

	NVN_FREE(m->path);
}

/* The index of the entry to fill: the next free one, or the least recently used. */
template <typename entry>
size_t free_slot(entry *entries, size_t *count, size_t capacity, void (*release)(entry *))
{
	size_t oldest = 0;

	if (*count < capacity)
		return (*count)++;

	for (size_t i = 1; i < capacity; i++) {
		if (entries[i].used < entries[oldest].used)
			oldest = i;
	}

	release(&entries[oldest]);

	return oldest;
}

}

eventlog_pass *eventlog_pass_begin(void)
{
	return (eventlog_pass *)NVN_CALLOC(NULL, 1, sizeof(eventlog_pass));
}

void eventlog_pass_end(eventlog_pass *pass)
{
	if (NULL == pass)
		return;

	eventlog_pass_close_log(pass);
	eventlog_channel_pass_free(pass->channel_part);
	free(pass->log_name);

	for (size_t i = 0; i < pass->source_count; i++)
		release_source(&pass->sources[i]);

	for (size_t i = 0; i < pass->module_count; i++)
		release_module(&pass->modules[i]);

	free(pass);
}

int eventlog_pass_is_channel(eventlog_pass *pass, const char *log_name, bool *channel, unsigned long *error)
{
	*error = 0;

	if (NULL == pass->log_name || 0 != strcmp(pass->log_name, log_name)) {
		eventlog_pass_close_log(pass);
		NVN_FREE(pass->log_name);

		/* Only a key that is not there makes a channel: a classic log whose key cannot
		 * be read must not be queried as a channel of the same name. */
		*error = eventlog_classic_key(log_name);

		if (0 != *error && EVENTLOG_ERROR_FILE_NOT_FOUND != *error)
			return FAIL;

		pass->log_name = NVN_STRDUP(NULL, log_name);
		pass->channel = 0 != *error;
		*error = 0;
	}

	*channel = pass->channel;

	return SUCCEED;
}

int eventlog_pass_log(eventlog_pass *pass, const char *log_name, void **handle, unsigned long *error)
{
	*error = 0;

	if (NULL == pass->log) {
		wchar_t *wide_name = utf8_to_wide(log_name);
		int ret = nvn_open_eventlog(wide_name, &pass->log, error);

		free(wide_name);

		if (SUCCEED != ret)
			return FAIL;
	}

	*handle = pass->log;

	return SUCCEED;
}

void eventlog_pass_close_log(eventlog_pass *pass)
{
	if (NULL != pass->log) {
		nvn_close_eventlog(pass->log);
		pass->log = NULL;
	}
}

eventlog_channel_pass **eventlog_pass_channel(eventlog_pass *pass)
{
	return &pass->channel_part;
}

void eventlog_pass_message_files(eventlog_pass *pass, const char *log_name, const char *source,
                                 const char **event_files, const char **parameter_files)
{
	source_files *s;
	size_t i;

	for (i = 0; i < pass->source_count; i++) {
		s = &pass->sources[i];

		if (0 == strcmp(s->source, source) && 0 == strcmp(s->log_name, log_name))
			goto out;
	}

	s = &pass->sources[free_slot(pass->sources, &pass->source_count, PASS_SOURCES, release_source)];
	s->log_name = NVN_STRDUP(NULL, log_name);
	s->source = NVN_STRDUP(NULL, source);
	get_message_files(log_name, source, &s->event_files, &s->parameter_files);
out:
	s->used = ++pass->clock;
	*event_files = s->event_files;
	*parameter_files = s->parameter_files;
}

void *eventlog_pass_module(eventlog_pass *pass, const char *path)
{
	message_module *m;
	size_t i;

	for (i = 0; i < pass->module_count; i++) {
		m = &pass->modules[i];

		if (0 == strcmp(m->path, path))
			goto out;
	}

	m = &pass->modules[free_slot(pass->modules, &pass->module_count, PASS_MODULES, release_module)];
	m->path = NVN_STRDUP(NULL, path);
	m->module = load_message_file(path);
out:
	m->used = ++pass->clock;

	return m->module;
}
