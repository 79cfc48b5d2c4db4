/* The list of active checks of one thread: the "active checks" request, the parsing of
 * the server's answer, and the update rules that keep the agent's reading positions. */
#include "norvane_agent/active/active.h"
#include "norvane_agent/active/active_store.h"
#include "norvane_agent/base/tls_config.h"
#include "norvane_agent/base/running.h"
#include "nvncommon/number.h"
#include "norvane_agent/base/settings.h"
#include "nvncommon/str.h"
#include "nvncomms/comms.h"
#include "nvnlog/log.h"

#include <limits.h>
#include <string.h>
#include <time.h>

#define DEFAULT_LISTEN_PORT 10050
#define TAG_BUFFER_SIZE 2048

namespace {

NVN_THREAD_LOCAL(active_thread_data) thread_data;

void log_parse_error(void)
{
	nvn_log(LOGLEVEL_ERROR, "Can't parse list of active checks. %s", json_error());
}

void log_missing_tag(const char *tag)
{
	nvn_log(LOGLEVEL_WARNING, "unable to retrieve value of tag \"%s\"", tag);
}

/* A tag that must be present; with non_empty also not empty. */
int get_tag(const json_span *element, const char *tag, char *buffer, int non_empty)
{
	return SUCCEED == json_get_value(element, tag, buffer, TAG_BUFFER_SIZE) && (!non_empty || '\0' != *buffer) ?
			SUCCEED : FAIL;
}

/* The array's elements must all be objects, so that a broken answer is refused whole
 * before any of it is applied. */
int elements_are_objects(const json_span *array)
{
	const char *p = NULL;

	while (NULL != (p = json_next_element(array, p))) {
		if ('{' != *p) {
			json_set_error("Can't open JSON object \"%.64s\"", p);
			return FAIL;
		}
	}
	return SUCCEED;
}

void add_check_element(const json_span *element)
{
	char key[TAG_BUFFER_SIZE], key_orig[TAG_BUFFER_SIZE], delay[TAG_BUFFER_SIZE], lastlogsize[TAG_BUFFER_SIZE];
	char mtime[TAG_BUFFER_SIZE];
	uint64_t position;
	const char *failed = NULL;

	if (SUCCEED != get_tag(element, "key", key, 1))
		failed = "key";
	else if (SUCCEED != get_tag(element, "delay", delay, 1))
		failed = "delay";
	else if (SUCCEED != get_tag(element, "lastlogsize", lastlogsize, 0) ||
			SUCCEED != parse_uint64_n(lastlogsize, strlen(lastlogsize), &position))
		failed = "lastlogsize";

	if (NULL != failed) {
		log_missing_tag(failed);
		return;
	}

	if (SUCCEED != get_tag(element, "key_orig", key_orig, 1))
		bounded_copy(key_orig, key, sizeof(key_orig));

	if (SUCCEED != get_tag(element, "mtime", mtime, 1)) {
		log_missing_tag("mtime");
		mtime[0] = '\0';
	}

	add_check(key, key_orig, text_to_int(delay), position, text_to_int(mtime));
}

void add_expression_element(active_thread_data *d, const json_span *element)
{
	char name[TAG_BUFFER_SIZE], expression[TAG_BUFFER_SIZE], type[TAG_BUFFER_SIZE], delimiter[TAG_BUFFER_SIZE];
	char case_sensitive[TAG_BUFFER_SIZE];
	const char *failed = NULL;

	if (SUCCEED != get_tag(element, "name", name, 0))
		failed = "name";
	else if (SUCCEED != get_tag(element, "expression", expression, 1))
		failed = "expression";
	else if (SUCCEED != get_tag(element, "expression_type", type, 1))
		failed = "expression_type";
	else if (SUCCEED != get_tag(element, "exp_delimiter", delimiter, 0))
		failed = "exp_delimiter";
	else if (SUCCEED != get_tag(element, "case_sensitive", case_sensitive, 1))
		failed = "case_sensitive";

	if (NULL != failed) {
		log_missing_tag(failed);
		return;
	}

	expression_list_add(&d->expressions, &d->expression_capacity, &d->expression_count, name, expression,
			text_to_int(type), delimiter[0], text_to_int(case_sensitive));
}

/* The kept list of a log check is as long as its count. */
void free_check_files(active_check *check)
{
	int capacity = check->logfiles_num;

	free_logfile_list(&check->logfiles, &capacity, &check->logfiles_num);
}

void free_check(active_check *check)
{
	NVN_FREE(check->key);
	NVN_FREE(check->key_orig);
	free_check_files(check);
}

}

int text_to_int(const char *text)
{
	long long v = strtoll(text, NULL, 10);

	if (INT_MAX < v)
		return INT_MAX;
	if (INT_MIN > v)
		return INT_MIN;
	return (int)v;
}

active_thread_data *active_data(void)
{
	return &thread_data;
}

void init_active_metrics(void)
{
	active_thread_data *d = active_data();

	nvn_log(LOGLEVEL_DEBUG, "In init_active_metrics()");

	d->checks = (active_check *)NVN_CALLOC(NULL, 1, sizeof(active_check));
	d->check_count = 0;
	d->check_capacity = 1;

	if (0 == d->buffer_created) {
		value_buffer_create(&d->buffer, config_buffer_size, (int)time(NULL));
		d->buffer_created = 1;
	}
}

void free_active_buffer(void)
{
	active_thread_data *d = active_data();

	value_buffer_destroy(&d->buffer);
	d->buffer_created = 0;
}

void free_active_metrics(void)
{
	active_thread_data *d = active_data();

	nvn_log(LOGLEVEL_DEBUG, "In free_active_metrics()");

	for (int i = 0; i < d->check_count; i++)
		free_check(&d->checks[i]);
	NVN_FREE(d->checks);
	d->check_count = 0;
	d->check_capacity = 0;

	expression_list_clear(d->expressions, &d->expression_count);
	NVN_FREE(d->expressions);
	d->expression_capacity = 0;
}

void disable_all_metrics(void)
{
	active_thread_data *d = active_data();

	nvn_log(LOGLEVEL_DEBUG, "In disable_all_metrics()");

	for (int i = 0; i < d->check_count; i++)
		d->checks[i].status = CHECK_NOTSUPPORTED;
}

int get_min_nextcheck(void)
{
	active_thread_data *d = active_data();
	int min = -1;

	nvn_log(LOGLEVEL_DEBUG, "In get_min_nextcheck()");

	for (int i = 0; i < d->check_count; i++) {
		const active_check *c = &d->checks[i];

		if (CHECK_ACTIVE == c->status && (-1 == min || c->nextcheck < min))
			min = c->nextcheck;
	}

	return -1 == min ? FAIL : min;
}

void add_check(const char *key, const char *key_orig, int refresh, uint64_t lastlogsize, int mtime)
{
	active_thread_data *d = active_data();
	active_check *c;

	nvn_log(LOGLEVEL_DEBUG, "In %s() key:'%s' refresh:%d lastlogsize:%" PRIu64 " mtime:%d", "add_check", key, refresh,
			lastlogsize, mtime);

	for (int i = 0; i < d->check_count; i++) {
		c = &d->checks[i];

		if (0 != strcmp(c->key_orig, key_orig))
			continue;

		/* The same configured key expanded anew names other data: the server's position
		 * applies. For an unchanged key the agent's own position is the newer one. */
		if (0 != strcmp(c->key, key)) {
			c->key = NVN_STRDUP(c->key, key);
			c->lastlogsize = lastlogsize;
			c->mtime = mtime;
			c->large_record = 0;
			c->identity_mode = 0;
			c->error_count = 0;
			free_check_files(c);
		}

		if (c->refresh != refresh) {
			c->refresh = refresh;
			c->nextcheck = 0;
		}

		c->status = CHECK_ACTIVE;
		goto out;
	}

	d->checks = (active_check *)NVN_REALLOC(d->checks, (size_t)(d->check_count + 2) * sizeof(active_check));
	d->check_capacity = d->check_count + 2;
	c = &d->checks[d->check_count++];
	memset(c, 0, 2 * sizeof(active_check));
	c->key = NVN_STRDUP(NULL, key);
	c->key_orig = NVN_STRDUP(NULL, key_orig);
	c->refresh = refresh;
	c->lastlogsize = lastlogsize;
	c->mtime = mtime;
	c->nextcheck = 0;
	c->status = CHECK_ACTIVE;
	c->skip_existing = 0 == lastlogsize ? 1 : 0;
	/* The persistent buffer's position is newer than any the server can have. */
	active_store_restore(c, d->server, d->port);
out:
	nvn_log(LOGLEVEL_DEBUG, "End of %s()", "add_check");
}

int parse_list_of_checks(char *answer)
{
	active_thread_data *d = active_data();
	json_span top, data, regexp, element;
	char response[TAG_BUFFER_SIZE], info[TAG_BUFFER_SIZE];
	const char *p = NULL;
	int has_regexp;

	nvn_log(LOGLEVEL_DEBUG, "In parse_list_of_checks()");

	/* An answer that cannot be read leaves the list as it was, as a failed connection
	 * does: disabling everything for it would stop all monitoring until the next list. */
	if (SUCCEED != json_open_object(answer, &top) || SUCCEED != json_get_value(&top, "response", response,
			sizeof(response))) {
		log_parse_error();
		return FAIL;
	}

	if (0 != strcmp(response, "success")) {
		disable_all_metrics();

		if (SUCCEED == json_get_value(&top, "info", info, sizeof(info)))
			nvn_log(LOGLEVEL_WARNING, "no active checks on server: %s", info);
		else
			nvn_log(LOGLEVEL_WARNING, "no active checks on server");
		return FAIL;
	}

	if (SUCCEED != json_open_by_name(&top, "data", &data)) {
		log_parse_error();
		return FAIL;
	}

	if ('[' != *data.start) {
		json_set_error("Can't open JSON array \"data\"");
		log_parse_error();
		return FAIL;
	}

	has_regexp = SUCCEED == json_open_by_name(&top, "regexp", &regexp) && '[' == *regexp.start;

	if (SUCCEED != elements_are_objects(&data) || (has_regexp && SUCCEED != elements_are_objects(&regexp))) {
		log_parse_error();
		return FAIL;
	}

	disable_all_metrics();

	while (NULL != (p = json_next_element(&data, p))) {
		json_open_brackets(p, &element);
		add_check_element(&element);
	}

	expression_list_clear(d->expressions, &d->expression_count);

	if (!has_regexp)
		return SUCCEED;

	for (p = NULL; NULL != (p = json_next_element(&regexp, p));) {
		json_open_brackets(p, &element);
		add_expression_element(d, &element);
	}

	return SUCCEED;
}

char *active_checks_request(void)
{
	json_writer j;
	char *request;

	json_writer_init(&j, JSON_STATIC_BUFFER_SIZE);
	json_put_string(&j, "request", "active checks", JSON_STRING);
	json_put_string(&j, "host", NULL != config_hostname ? config_hostname : "", JSON_STRING);

	if (NULL != config_listen_ip && '\0' != *config_listen_ip) {
		size_t length = strcspn(config_listen_ip, ",");
		char *ip = (char *)NVN_MALLOC(NULL, length + 1);

		memcpy(ip, config_listen_ip, length);
		ip[length] = '\0';
		json_put_string(&j, "ip", ip, JSON_STRING);
		NVN_FREE(ip);
	}

	if (DEFAULT_LISTEN_PORT != config_listen_port)
		json_put_uint64(&j, "port", (uint64_t)config_listen_port);

	request = NVN_STRDUP(NULL, j.buffer);
	json_writer_free(&j);

	return request;
}

int refresh_active_checks(const char *host, unsigned short port)
{
	active_thread_data *d = active_data();
	nvn_socket s;
	char *request, *answer;
	int ret = FAIL;

	nvn_log(LOGLEVEL_DEBUG, "refresh_active_checks() host:'%s' port:%hu", host, port);

	request = active_checks_request();

	if (SUCCEED == tls_open_active(&s, host, port, config_timeout)) {
		nvn_log(LOGLEVEL_DEBUG, "sending [%s]", request);

		if (SUCCEED == nvn_socket_send(&s, request, NVN_SEND_FRAMED, 0)) {
			nvn_log(LOGLEVEL_DEBUG, "before read");

			if (FAIL != nvn_socket_recv(&s, &answer, NVN_RECV_UNTIL_CLOSE, 0)) {
				ret = SUCCEED;
				nvn_log(LOGLEVEL_DEBUG, "got [%s]", answer);

				if (0 != d->refresh_failed) {
					nvn_log(LOGLEVEL_WARNING, "active check configuration update from [%s:%hu] is working again",
							host, port);
				}
				char *kept = active_store_enabled() ? NVN_STRDUP(NULL, answer) : NULL;

				if (SUCCEED == parse_list_of_checks(answer) && NULL != kept)
					active_store_keep_list(host, port, kept);
				free(kept);
			}
		}
		nvn_socket_close(&s);
	}

	NVN_FREE(request);

	if (SUCCEED != ret) {
		/* An exchange cut short by a stop says nothing of the server. */
		if (1 == agent_running) {
			if (0 == d->refresh_failed) {
				nvn_log(LOGLEVEL_WARNING, "active check configuration update from [%s:%hu] started to fail (%s)",
						host, port, nvn_comms_error());
			}
			d->refresh_failed = 1;
		}

		/* A host started during an outage goes on with the list it had, until an answer. */
		char *kept;
		int age;

		if (0 == d->check_count && 0 == d->kept_list_used &&
				NULL != (kept = active_store_kept_list(host, port, &age))) {
			nvn_log(LOGLEVEL_WARNING, "active checks of [%s:%hu]: using the list kept %d seconds ago until the "
					"server answers", host, port, age);
			d->kept_list_used = 1;
			parse_list_of_checks(kept);
			free(kept);
		}
		return FAIL;
	}

	d->refresh_failed = 0;
	return SUCCEED;
}
