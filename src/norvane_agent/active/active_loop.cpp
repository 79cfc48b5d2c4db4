/* The active-checks thread: its loop of upload, list refresh and evaluation, the one
 * table that sends each check to its procedure, the ordinary procedure, and the
 * parameter rules the log and event-log procedures share. */
#include "norvane_agent/active/active.h"
#include "norvane_agent/active/active_store.h"
#include "norvane_agent/base/running.h"
#include "nvncommon/key.h"
#include "norvane_agent/base/settings.h"
#include "nvncommon/str.h"
#include "nvncomms/comms.h"
#include "nvnlog/log.h"
#include "nvnsysinfo/sysinfo.h"

#include <string.h>
#include <time.h>

#define NOTSUPPORTED_VALUE "NVN_NOTSUPPORTED"
#define FAILED_REFRESH_RETRY 60
#define IDLE_PASS_DELAY 60
#define READER_FIRST_PARAM_SIZE 2048
#define MAX_LINES_LIMIT 1000

namespace {

int now_seconds(void)
{
	return (int)time(NULL);
}

int process_ordinary_check(active_check *check, const char *server, unsigned short port)
{
	item_result result;
	char **value;

	result_init(&result);
	process_item(check->key, 0, &result);

	if (NULL == (value = (char **)result_get(&result, RESULT_TEXT)))
		value = (char **)result_get(&result, RESULT_MESSAGE);

	if (NULL != value) {
		nvn_log(LOGLEVEL_DEBUG, "For key [%s] received value [%s]", check->key, *value);
		process_value(server, port, config_hostname, check->key_orig, *value, NULL, NULL, NULL, NULL, NULL, NULL, 0);

		if (0 == strcmp(*value, NOTSUPPORTED_VALUE)) {
			check->status = CHECK_NOTSUPPORTED;
			nvn_log(LOGLEVEL_WARNING, "active check \"%s\" is not supported", check->key);
		}
	}

	result_free(&result);

	return SUCCEED;
}

int process_log_key(active_check *check, const char *server, unsigned short port)
{
	return process_log_check(check, server, port, 0);
}

int process_logrt_key(active_check *check, const char *server, unsigned short port)
{
	return process_log_check(check, server, port, 1);
}

typedef int (*check_procedure)(active_check *check, const char *server, unsigned short port);

/* Which procedure evaluates a key, by the beginning of the key; the last row takes
 * every other key. */
const struct {
	const char *prefix;
	check_procedure procedure;
} check_kinds[] = {
	{"log[",      process_log_key},
	{"logrt[",    process_logrt_key},
	{"eventlog[", process_eventlog_check},
	{NULL,        process_ordinary_check},
};

check_procedure procedure_of(const char *key)
{
	size_t i;

	for (i = 0; NULL != check_kinds[i].prefix; i++) {
		if (0 == strncmp(key, check_kinds[i].prefix, strlen(check_kinds[i].prefix)))
			break;
	}
	return check_kinds[i].procedure;
}

}

void process_active_checks(const char *server, unsigned short port)
{
	active_thread_data *d = active_data();
	int now;

	nvn_log(LOGLEVEL_DEBUG, "In %s() server:'%s' port:%hu)", "process_active_checks", server, port);

	now = now_seconds();

	/* A procedure may add nothing to the list, so the count holds for the whole pass. A
	 * stop ends the pass between two checks; the checks left keep their nextcheck. */
	for (int i = 0; i < d->check_count && 1 == agent_running; i++) {
		active_check *check = &d->checks[i];

		if (CHECK_ACTIVE != check->status || check->nextcheck > now)
			continue;

		char *before = active_store_reader_begin(check);
		int ret = procedure_of(check->key)(check, server, port);

		/* A reader's values and the position after them are committed together. */
		active_store_reader_end(server, port, check, before);

		if (SUCCEED != ret)
			break;

		check->nextcheck = now_seconds() + check->refresh;
	}

	active_store_commit(server, port);

	nvn_log(LOGLEVEL_DEBUG, "End of %s()", "process_active_checks");
}

unsigned active_checks_worker(void *argument)
{
	thread_arg *arg = (thread_arg *)argument;
	const active_server *server = (const active_server *)arg->argument;
	value_buffer *b = &active_data()->buffer;
	int next_upload = 0, next_refresh = 0, next_pass = 0;
	unsigned short port;
	char *host;

	nvn_log(LOGLEVEL_ALWAYS, "agent #%d started [active checks]", arg->thread_number);
	host = NVN_STRDUP(NULL, server->host);
	port = server->port;
	free(arg);
	active_data()->server = host;
	active_data()->port = port;

	/* Exchanges with the server (60 s for an upload) and the items' network waits end on
	 * a stop, not at their time-outs. */
	nvn_comms_watch_stop(&agent_running);
	init_active_metrics();

	while (1 == agent_running) {
		if (now_seconds() >= next_upload) {
			send_buffer(host, port);
			next_upload = now_seconds() + 1;
		}

		if (now_seconds() >= next_refresh) {
			int rc = refresh_active_checks(host, port);

			next_refresh = now_seconds() + (SUCCEED != rc ? FAILED_REFRESH_RETRY : config_refresh_active_checks);
		}

		/* While persistent values fill half of the buffer the pass waits, and is run as
		 * soon as an upload has made room. */
		if (now_seconds() >= next_pass && b->persistent_count < b->size / 2) {
			process_active_checks(host, port);

			if (b->persistent_count < b->size / 2) {
				int next = get_min_nextcheck();

				next_pass = FAIL == next ? now_seconds() + IDLE_PASS_DELAY : next;
			}
			continue;
		}

		nvn_log(LOGLEVEL_DEBUG, "Sleeping for %d second(s)", 1);
		agent_pause_ms(1000);
	}

	active_store_commit(host, port);
	NVN_FREE(host);
	free_active_metrics();
	free_active_buffer();
	nvn_log(LOGLEVEL_ALWAYS, "norvane_agentd active check stopped");
	agent_request_stop();

	return 0;
}

int reader_parameters(active_check *check, int max_count, int maxlines_index, int mode_index, char **params,
		int *maxlines)
{
	char *name = NULL, first[READER_FIRST_PARAM_SIZE], value[16];
	size_t name_capacity = 0, params_capacity = 0;
	int ret = FAIL;

	*params = NULL;

	if (KEY_BRACKETS != split_item_key_alloc(check->key, &name, &name_capacity, params, &params_capacity))
		goto out;

	if (max_count < param_count(*params) || 0 != param_get(*params, 1, first, sizeof(first)))
		goto out;

	reader_parameter(*params, maxlines_index, value, sizeof(value));

	if ('\0' == *value) {
		*maxlines = config_max_lines_per_second;
	} else {
		*maxlines = text_to_int(value);

		if (1 > *maxlines || MAX_LINES_LIMIT < *maxlines)
			goto out;
	}

	reader_parameter(*params, mode_index, value, sizeof(value));

	if ('\0' == *value || 0 == strcmp(value, "all"))
		check->skip_existing = 0;
	else if (0 != strcmp(value, "skip"))
		goto out;

	ret = SUCCEED;
out:
	NVN_FREE(name);

	if (SUCCEED != ret)
		NVN_FREE(*params);

	return ret;
}

void reader_parameter(const char *params, int n, char *buffer, size_t size)
{
	if (0 != param_get(params, n, buffer, size))
		*buffer = '\0';
}

void reader_check_unsupported(active_check *check, const char *server, unsigned short port, int send_mtime)
{
	check->status = CHECK_NOTSUPPORTED;
	check->error_count = 0;
	nvn_log(LOGLEVEL_WARNING, "active check \"%s\" is not supported", check->key);
	process_value(server, port, config_hostname, check->key_orig, NOTSUPPORTED_VALUE, &check->lastlogsize,
			0 != send_mtime ? &check->mtime : NULL, NULL, NULL, NULL, NULL, 0);
}
