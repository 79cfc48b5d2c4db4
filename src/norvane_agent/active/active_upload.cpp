/* Storing active values and uploading them: process_value, the one entry every value
 * goes through, and send_buffer with the check of the server's answer. */
#include "norvane_agent/active/active.h"
#include "norvane_agent/active/active_store.h"
#include "norvane_agent/base/tls_config.h"
#include "norvane_agent/base/settings.h"
#include "norvane_agent/base/running.h"
#include "nvncommon/str.h"
#include "nvncommon/clock.h"
#include "norvane_agent/logfiles/log_records.h"
#include "nvncomms/comms.h"
#include "nvnlog/log.h"

#include <string.h>
#include <time.h>
#include <type_traits>

#define MAX_UPLOAD_TIMEOUT 60

/* The log readers are handed process_value through their own function type. */
static_assert(std::is_same<decltype(&process_value), process_value_func>::value,
		"process_value must match process_value_func");

int check_response(char *answer)
{
	json_span top;
	char value[2048];
	int ret = FAIL;

	nvn_log(LOGLEVEL_DEBUG, "In %s() response:'%s'", "check_response", answer);

	if (SUCCEED == json_open_object(answer, &top) &&
			SUCCEED == json_get_value(&top, "response", value, sizeof(value)) && 0 == strcmp(value, "success")) {
		ret = SUCCEED;

		if (SUCCEED == json_get_value(&top, "info", value, sizeof(value)))
			nvn_log(LOGLEVEL_DEBUG, "Info from server: %s", value);
	}

	nvn_log(LOGLEVEL_DEBUG, "End of %s():%s", "check_response", result_code_name(ret));

	return ret;
}

/* One upload exchange; on failure *marker names the stage and *reason says why. */
static int upload(const char *server, unsigned short port, const char *message, int timeout, const char **marker,
		const char **reason)
{
	nvn_socket s;
	char *answer;
	int received, ret = FAIL;

	*reason = NULL;

	if (SUCCEED != tls_open_active(&s, server, port, timeout)) {
		*marker = "[connect] ";
		return FAIL;
	}

	nvn_log(LOGLEVEL_DEBUG, "JSON before sending [%s]", message);

	if (SUCCEED != nvn_socket_send(&s, message, NVN_SEND_FRAMED, 0)) {
		*marker = "[send] ";
	} else if (FAIL == (received = nvn_socket_recv(&s, &answer, 0, 0))) {
		*marker = "[recv] ";
	} else if (0 == received) {
		/* A server that closes without a word may have died while reading: the values
		 * are kept for the next attempt rather than taken as delivered. */
		*marker = "[recv] ";
		*reason = "connection closed before an answer";
	} else {
		nvn_log(LOGLEVEL_DEBUG, "JSON back [%s]", answer);
		nvn_log(LOGLEVEL_DEBUG, "%s", SUCCEED == check_response(answer) ? "OK" : "NOT OK");
		ret = SUCCEED;
	}

	nvn_socket_close(&s);

	return ret;
}

int upload_values(const char *server, unsigned short port, const char *message, int count)
{
	value_buffer *b = &active_data()->buffer;
	const char *marker, *reason;
	int now = (int)time(NULL);
	int timeout = MAX_UPLOAD_TIMEOUT / config_timeout < count ? MAX_UPLOAD_TIMEOUT : config_timeout * count;
	int ret;

	if (SUCCEED == (ret = upload(server, port, message, timeout, &marker, &reason))) {
		b->last_sent = now;

		if (0 != b->upload_failure_time) {
			nvn_log(LOGLEVEL_WARNING, "active check data upload to [%s:%hu] is working again", server, port);
			b->upload_failure_time = 0;
		}
	} else {
		if (NULL == reason)
			reason = nvn_comms_error();

		/* An exchange cut short by a stop says nothing of the server. */
		if (0 == b->upload_failure_time && 1 == agent_running) {
			nvn_log(LOGLEVEL_WARNING, "active check data upload to [%s:%hu] started to fail (%s%s)", server, port,
					marker, reason);
			b->upload_failure_time = now;
		}
		nvn_log(LOGLEVEL_DEBUG, "send value error: %s %s", marker, reason);
	}

	return ret;
}

int send_buffer(const char *server, unsigned short port)
{
	value_buffer *b = &active_data()->buffer;
	json_writer j;
	timespec_pair t;
	int now, ret;

	/* With the persistent buffer the values wait in the store; the memory buffer holds only
	 * those the store could not take, and they go to it first once it works again. */
	if (active_store_enabled()) {
		int drained;

		active_store_commit(server, port);

		if (SUCCEED != (ret = active_store_send(server, port, &drained)) || 0 == b->count || !drained)
			return ret;
	}

	nvn_log(LOGLEVEL_DEBUG, "In %s() host:'%s' port:%d values:%d/%d", "send_buffer", server, (int)port, b->count,
			config_buffer_size);

	if (0 == b->count)
		return SUCCEED;

	now = (int)time(NULL);

	if (0 == value_buffer_upload_due(b, now, config_buffer_send)) {
		nvn_log(LOGLEVEL_DEBUG, "Will not send now. Now %d lastsent %d < %d", now, b->last_sent, config_buffer_send);
		return SUCCEED;
	}

	time_now_precise(&t);
	json_writer_init(&j, JSON_STATIC_BUFFER_SIZE);
	value_buffer_write_json(b, &j, t.sec, t.ns);

	if (SUCCEED == (ret = upload_values(server, port, j.buffer, b->count)))
		value_buffer_clear(b);

	json_writer_free(&j);

	nvn_log(LOGLEVEL_DEBUG, "End of %s():%s", "send_buffer", result_code_name(ret));

	return ret;
}

int process_value(const char *server, unsigned short port, const char *host, const char *key, const char *value,
		uint64_t *lastlogsize, int *mtime, uint32_t *timestamp, const char *source,
		unsigned short *severity, uint32_t *eventid, unsigned char persistent)
{
	buffered_value v;
	timespec_pair t;
	int ret;

	nvn_log(LOGLEVEL_DEBUG, "In %s() key:'%s:%s' value:'%s'", "process_value", host, key, value);

	/* The memory buffer makes room before it stores; the store commits a pass at once. */
	if (!active_store_enabled())
		send_buffer(server, port);

	time_now_precise(&t);
	memset(&v, 0, sizeof(v));
	v.host = (char *)host;
	v.key = (char *)key;
	v.value = (char *)value;
	v.lastlogsize = NULL != lastlogsize ? *lastlogsize : 0;
	v.mtime = NULL != mtime ? *mtime : 0;
	v.timestamp = NULL != timestamp ? *timestamp : 0;
	v.source = (char *)source;
	v.severity = NULL != severity ? *severity : 0;
	v.eventid = NULL != eventid ? *eventid : 0;
	v.clock = t.sec;
	v.ns = t.ns;
	v.persistent = 0 != persistent;

	if (!active_store_enabled() || SUCCEED != (ret = active_store_add(&v)))
		ret = value_buffer_store(&active_data()->buffer, &v);

	nvn_log(LOGLEVEL_DEBUG, "End of %s():%s", "process_value", result_code_name(ret));

	return ret;
}
