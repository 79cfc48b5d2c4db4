/* The event-log procedure of the active checks: reads the records after the check's
 * position, filters them by message, severity, source and event ID, and stores those
 * that pass as persistent values, within the pass's budgets. */
#include "norvane_agent/active/active.h"
#include "norvane_agent/eventlog/eventlog.h"
#include "norvane_agent/base/settings.h"
#include "norvane_agent/base/running.h"
#include "nvncommon/str.h"

#include <string.h>

#define EVENTLOG_MAX_PARAMS 7
#define EVENTLOG_PARAM_SIZE 2048

namespace {

/* The positions of the key's parameters. */
enum {
	PARAM_LOG_NAME = 1,
	PARAM_MESSAGE,
	PARAM_SEVERITY,
	PARAM_SOURCE,
	PARAM_EVENT_ID,
	PARAM_MAXLINES,
	PARAM_MODE,
};

struct eventlog_filter {
	char message[EVENTLOG_PARAM_SIZE];
	char severity[EVENTLOG_PARAM_SIZE];
	char source[EVENTLOG_PARAM_SIZE];
	char event_id[EVENTLOG_PARAM_SIZE];
};

bool event_passes(const active_thread_data *d, const eventlog_filter *f, const char *message,
                  const char *severity_text, const char *source, uint32_t event_id)
{
	char id_text[16];

	bounded_printf(id_text, sizeof(id_text), "%lu", (unsigned long)event_id);

	return SUCCEED == expression_match(d->expressions, d->expression_count, message, f->message,
			MATCH_CASE_SENSITIVE) &&
			SUCCEED == expression_match(d->expressions, d->expression_count, severity_text, f->severity,
			MATCH_IGNORE_CASE) &&
			('\0' == *f->source || (NULL != source && 0 == strcmp(f->source, source))) &&
			SUCCEED == expression_match(d->expressions, d->expression_count, id_text, f->event_id,
			MATCH_CASE_SENSITIVE);
}

}

int process_eventlog_check(active_check *check, const char *server, unsigned short port)
{
	active_thread_data *d = active_data();
	char *params, *log_name;
	eventlog_filter filter;
	eventlog_pass *pass;
	uint64_t lastlogsize, sent = 0, examined = 0, send_budget;
	int maxlines, ret = SUCCEED;

	if (SUCCEED != reader_parameters(check, EVENTLOG_MAX_PARAMS, PARAM_MAXLINES, PARAM_MODE, &params, &maxlines)) {
		reader_check_unsupported(check, server, port, 0);
		return SUCCEED;
	}

	log_name = (char *)NVN_MALLOC(NULL, EVENTLOG_PARAM_SIZE);
	reader_parameter(params, PARAM_LOG_NAME, log_name, EVENTLOG_PARAM_SIZE);
	reader_parameter(params, PARAM_MESSAGE, filter.message, sizeof(filter.message));
	reader_parameter(params, PARAM_SEVERITY, filter.severity, sizeof(filter.severity));
	reader_parameter(params, PARAM_SOURCE, filter.source, sizeof(filter.source));
	reader_parameter(params, PARAM_EVENT_ID, filter.event_id, sizeof(filter.event_id));
	free(params);

	send_budget = (uint64_t)maxlines * (uint64_t)(0 < check->refresh ? check->refresh : 0);
	lastlogsize = check->lastlogsize;

	/* The log, its sources' message files and its providers are opened and looked up
	 * once for the pass, not per record, and released at its end so that the next pass
	 * sees changed ones. */
	pass = eventlog_pass_begin();

	for (;;) {
		char *source, *message;
		const char *severity_text;
		uint32_t timestamp, event_id;
		uint16_t type, severity;
		int stored = SUCCEED;

		if (SUCCEED != process_eventlog(pass, log_name, &lastlogsize, &timestamp, &source, &type, &message,
				&event_id, check->skip_existing)) {
			reader_check_unsupported(check, server, port, 0);
			break;
		}

		check->skip_existing = 0;

		if (NULL == message) {
			free(source);
			check->lastlogsize = lastlogsize;
			break;
		}

		eventlog_severity(type, &severity, &severity_text);

		if (event_passes(d, &filter, message, severity_text, source, event_id)) {
			stored = process_value(server, port, config_hostname, check->key_orig, message, &lastlogsize, NULL,
					&timestamp, source, &severity, &event_id, 1);
			sent++;
		}

		examined++;
		free(source);
		free(message);

		/* No room for a persistent value: the check keeps its position and the whole
		 * pass stops until an upload has made room. */
		if (SUCCEED != stored) {
			ret = FAIL;
			break;
		}

		check->lastlogsize = lastlogsize;

		/* A stop ends the pass between two records, after the last one stored. */
		if (sent >= send_budget || examined >= 4 * send_budget || 1 != agent_running)
			break;
	}

	eventlog_pass_end(pass);
	free(log_name);

	return ret;
}
