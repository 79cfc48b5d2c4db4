/* Web page items: one page fetched with a minimal HTTP/1.1 request, reported whole, as
 * the time it took, or as the part of it that a regular expression matches. */
#include "nvnsysinfo/handlers.h"
#include "nvncomms/comms.h"
#include "nvncommon/clock.h"
#include "nvncommon/key.h"
#include "nvncommon/number.h"
#include "nvncommon/regexp.h"
#include "nvnsysinfo/item_settings.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const size_t HOST_SIZE = 2048, PATH_SIZE = 2048, PORT_SIZE = 8, REGEXP_SIZE = 2048, LENGTH_SIZE = 16;
const size_t REQUEST_SIZE = 2048;
const size_t GET_BUFFER_SIZE = 65536;
const size_t REGEXP_BUFFER_SIZE = 1048576;
const size_t MAX_MATCH = 65535;
const unsigned short DEFAULT_PORT = 80;

struct page_params {
	char host[HOST_SIZE];
	char path[PATH_SIZE];
	unsigned short port;
};

/* Parameter n, or the empty text when there are fewer; FAIL when it is there but too long. */
int optional_param(const char *params, int n, char *buffer, size_t size)
{
	if (n > param_count(params)) {
		*buffer = '\0';
		return SUCCEED;
	}

	return 0 == param_get(params, n, buffer, size) ? SUCCEED : FAIL;
}

/* An unsigned number with blanks allowed around it, read by strtol. */
int parse_number_param(const char *text, long *value)
{
	if (SUCCEED != is_unsigned_number(text))
		return FAIL;

	*value = strtol(text, NULL, 10);

	return SUCCEED;
}

int get_page_params(const char *params, int max_count, page_params *p)
{
	char port_text[PORT_SIZE];
	long port;

	if (max_count < param_count(params))
		return FAIL;

	if (0 != param_get(params, 1, p->host, sizeof(p->host)) || '\0' == *p->host ||
			SUCCEED != optional_param(params, 2, p->path,
			sizeof(p->path)) || SUCCEED != optional_param(params, 3, port_text, sizeof(port_text)))
		return FAIL;

	p->port = DEFAULT_PORT;

	if ('\0' != *port_text) {
		if (SUCCEED != parse_number_param(port_text, &port))
			return FAIL;

		p->port = (unsigned short)(port % 65536);
	}

	return SUCCEED;
}

/* Fetches the page; with an answer pointer, keeps at most limit bytes of it there (a heap
 * text the caller frees). */
int web_page_fetch(const page_params *p, char **answer, size_t limit)
{
	nvn_socket s;
	char request[REQUEST_SIZE], *data = NULL;
	size_t length;
	int ret = FAIL;

	if (NULL != answer)
		*answer = NULL;

	/* A request cut at the buffer's end would lack its closing blank line and leave the
	 * server waiting: it is not sent. */
	if (SUCCEED != bounded_printf_fit(request, sizeof(request),
			"GET /%s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n", p->path, p->host)) {
		nvn_log(LOGLEVEL_DEBUG, "HTTP get error: the request does not fit in %d bytes", (int)sizeof(request));
		return FAIL;
	}

	if (SUCCEED == nvn_tcp_open(&s, item_config.source_ip, p->host, p->port, item_config.timeout) &&
			SUCCEED == nvn_socket_send(&s, request, 0, 0) &&
			SUCCEED == nvn_socket_recv_until_close_by(&s, &data, &length, NULL != answer ? limit : 0,
					item_config.timeout)) {
		ret = SUCCEED;
	}

	nvn_socket_close(&s);

	if (SUCCEED != ret) {
		nvn_log(LOGLEVEL_DEBUG, "HTTP get error: %s", nvn_comms_error());
		return FAIL;
	}

	if (NULL != answer)
		*answer = data;
	else
		NVN_FREE(data);

	return SUCCEED;
}

}

int web_page_get(const char *key, const char *params, unsigned flags, item_result *result)
{
	page_params p;
	char *answer;

	if (SUCCEED != get_page_params(params, 3, &p))
		return ITEM_FAIL;

	if (SUCCEED == web_page_fetch(&p, &answer, GET_BUFFER_SIZE - 1)) {
		trim_right(answer, "\r\n");
		result_set_text(result, answer);
		NVN_FREE(answer);
	} else {
		result_set_text(result, "EOF");
	}

	return ITEM_OK;
}

int web_page_perf(const char *key, const char *params, unsigned flags, item_result *result)
{
	page_params p;

	if (SUCCEED != get_page_params(params, 3, &p))
		return ITEM_FAIL;

	double start = time_now_seconds();

	if (SUCCEED == web_page_fetch(&p, NULL, 0))
		result_set_double(result, time_now_seconds() - start);
	else
		result_set_double(result, 0.0);

	return ITEM_OK;
}

int web_page_regexp(const char *key, const char *params, unsigned flags, item_result *result)
{
	page_params p;
	char regexp[REGEXP_SIZE], length_text[LENGTH_SIZE], *answer;
	long length = (long)MAX_MATCH;

	if (SUCCEED != get_page_params(params, 5, &p))
		return ITEM_FAIL;

	if (0 != param_get(params, 4, regexp, sizeof(regexp)))
		return ITEM_FAIL;

	if (SUCCEED != optional_param(params, 5, length_text, sizeof(length_text)))
		return ITEM_FAIL;

	if ('\0' != *length_text && SUCCEED != parse_number_param(length_text, &length))
		return ITEM_FAIL;

	if (SUCCEED != web_page_fetch(&p, &answer, REGEXP_BUFFER_SIZE - 1)) {
		result_set_string(result, "EOF");
		return ITEM_OK;
	}

	size_t match_length;
	const char *match = nvn_regexp_search(answer, regexp, &match_length);

	if (NULL == match) {
		result_set_string(result, "EOF");
	} else {
		size_t n = match_length;

		if ((size_t)length < n)
			n = (size_t)length;

		if (MAX_MATCH < n)
			n = MAX_MATCH;

		char *value = (char *)NVN_MALLOC(NULL, n + 1);

		memcpy(value, match, n);
		value[n] = '\0';
		result_set_string(result, value);
		NVN_FREE(value);
	}

	NVN_FREE(answer);

	return ITEM_OK;
}
