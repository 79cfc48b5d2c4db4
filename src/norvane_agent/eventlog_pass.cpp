/* What one pass of one eventlog[] check looks up once, kept per thread: the log's key,
 * and two bounded tables of sources and message files whose least recently used entry
 * makes room. A registry lookup or a load of a message file costs far more than
 * rendering a message with it. */
#include "norvane_agent/eventlog_pass.h"
#include "norvane_agent/eventlog_os.h"
#include "nvncommon/common.h"

#include <string.h>
#include <wchar.h>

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

struct eventlog_pass {
	wchar_t *log_found;
	source_files sources[PASS_SOURCES];
	size_t source_count;
	message_module modules[PASS_MODULES];
	size_t module_count;
	uint64_t clock;
};

/* Each active-checks thread has its own pass; a pointer, so no destructor runs at exit. */
NVN_THREAD_LOCAL(eventlog_pass *) pass_of_thread = NULL;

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

void eventlog_pass_begin(void)
{
	if (NULL == pass_of_thread)
		pass_of_thread = (eventlog_pass *)NVN_CALLOC(NULL, 1, sizeof(eventlog_pass));
}

void eventlog_pass_end(void)
{
	eventlog_pass *pass = pass_of_thread;

	if (NULL == pass)
		return;

	free(pass->log_found);

	for (size_t i = 0; i < pass->source_count; i++)
		release_source(&pass->sources[i]);

	for (size_t i = 0; i < pass->module_count; i++)
		release_module(&pass->modules[i]);

	free(pass);
	pass_of_thread = NULL;
}

int eventlog_pass_active(void)
{
	return NULL != pass_of_thread;
}

unsigned long eventlog_pass_key_check(const wchar_t *log_name)
{
	eventlog_pass *pass = pass_of_thread;
	unsigned long error;

	if (NULL != pass && NULL != pass->log_found && 0 == wcscmp(pass->log_found, log_name))
		return 0;

	if (0 != (error = eventlog_key_check(log_name)) || NULL == pass)
		return error;

	free(pass->log_found);
	pass->log_found = (wchar_t *)NVN_MALLOC(NULL, (wcslen(log_name) + 1) * sizeof(wchar_t));
	wmemcpy(pass->log_found, log_name, wcslen(log_name) + 1);

	return 0;
}

void eventlog_pass_message_files(const char *log_name, const char *source, const char **event_files,
                                 const char **parameter_files)
{
	eventlog_pass *pass = pass_of_thread;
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

void *eventlog_pass_module(const char *path)
{
	eventlog_pass *pass = pass_of_thread;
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
