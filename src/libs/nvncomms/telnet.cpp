/* The telnet client's portable logic: the waits, the byte loop with option negotiation,
 * line-end normalisation and the login prompt test with its overall time limit. */
#include "nvncomms/telnet.h"
#include "nvncomms/transport.h"
#include "nvncommon/clock.h"
#include "nvnlog/log.h"

#include <ctype.h>

namespace {

// The login test sets one deadline, then repeats passes that drain the socket byte by byte, answer
// option negotiation and append plain data to a buffer, until the last non-space byte is a colon,
// the connection fails or time runs out. The reads underneath try the socket first and wait only
// when it would block, so the socket must already be non-blocking. Passes share the buffer, its
// fill count and its remaining room, so a prompt split over several passes is still recognised.
// Line ends are normalised only after the verdict, for the log.
const long WAIT_MICROSECONDS = 100000;

/* One byte, waiting again while nothing arrives, until the deadline: -1 on error or close
 * and also when the deadline passes in the middle of a command. */
long read_command_byte(nvn_socket_handle s, unsigned char *c, int64_t deadline_ms)
{
	long rc;

	while (0 == (rc = telnet_socket_read(s, c, 1))) {
		if (nvn_steady_ms() >= deadline_ms)
			return -1;
	}

	return rc;
}

void store(char *buffer, size_t *room, size_t *count, unsigned char c)
{
	// Bytes beyond the room are dropped without an error, so the caller can go on reading and
	// negotiating with a full buffer.
	if (0 == *room)
		return;

	buffer[(*count)++] = (char)c;
	(*room)--;
}

// Called only for commands 251 to 254, so the default case can only be DO.
unsigned char negotiation_reply(unsigned char command, unsigned char option)
{
	switch (command) {
		case TELNET_WONT:
			return TELNET_DONT;
		case TELNET_DONT:
			return TELNET_WONT;
		case TELNET_WILL:
			return TELNET_SGA == option ? TELNET_DO : TELNET_DONT;
		default: /* DO */
			return TELNET_SGA == option ? TELNET_WILL : TELNET_WONT;
	}
}

}

int telnet_set_nonblocking(nvn_socket_handle s)
{
	return telnet_os_set_nonblocking(s);
}

int telnet_waitsocket(nvn_socket_handle s, int mode)
{
	const char *name = "telnet_waitsocket";

	nvn_log(LOGLEVEL_DEBUG, "In %s()", name);

	int rc = telnet_os_select(s, 0 != mode, WAIT_MICROSECONDS);

	if (0 > rc) {
		int error = telnet_os_error();

		nvn_log(LOGLEVEL_DEBUG, "%s() rc:%d errno:%d error:[%s]", name, rc, error, telnet_os_error_text(error));
		rc = -1;
	} else if (0 < rc) {
		rc = 1;
	}

	nvn_log(LOGLEVEL_DEBUG, "End of %s():%d", name, rc);

	return rc;
}

// Keeps 0 for silence alone: a receive of 0 bytes, which is a close, is turned into -1 so that
// callers can go on polling on 0.
long telnet_socket_read(nvn_socket_handle s, void *buffer, size_t size)
{
	const char *name = "telnet_socket_read";
	long rc;

	nvn_log(LOGLEVEL_DEBUG, "In %s()", name);

	while (-1 == (rc = telnet_os_recv(s, buffer, size))) {
		int error = telnet_os_error();

		nvn_log(LOGLEVEL_DEBUG, "%s() rc:%ld errno:%d error:[%s]", name, rc, error, telnet_os_error_text(error));

		if (!telnet_os_would_block(error))
			goto out;

		int wait = telnet_waitsocket(s, 0);

		// A quiet wait gives 0 and a failed one -1; only a ready socket goes round to the receive
		// again.
		if (1 > wait) {
			rc = wait;
			goto out;
		}
	}

	/* The peer closed the connection. */
	if (0 == rc)
		rc = -1;
out:
	nvn_log(LOGLEVEL_DEBUG, "End of %s():%ld", name, rc);

	return rc;
}

long telnet_socket_write(nvn_socket_handle s, const void *data, size_t length)
{
	const char *name = "telnet_socket_write";
	long rc;

	nvn_log(LOGLEVEL_DEBUG, "In %s()", name);

	while (-1 == (rc = telnet_os_send(s, data, length))) {
		int error = telnet_os_error();

		nvn_log(LOGLEVEL_DEBUG, "%s() rc:%ld errno:%d error:[%s]", name, rc, error, telnet_os_error_text(error));

		if (!telnet_os_would_block(error))
			break;

		(void)telnet_waitsocket(s, 1);
	}

	nvn_log(LOGLEVEL_DEBUG, "End of %s():%ld", name, rc);

	return rc;
}

int telnet_read(nvn_socket_handle s, char *buffer, size_t *room, size_t *count, int64_t deadline_ms)
{
	const char *name = "telnet_read";
	unsigned char c1, c2, c3;
	long rc;

	nvn_log(LOGLEVEL_DEBUG, "In %s()", name);

	while (0 < (rc = telnet_socket_read(s, &c1, 1))) {
		nvn_log(LOGLEVEL_DEBUG, "%s() c1:[%x=%c]", name, c1, isprint(c1) ? c1 : ' ');

		if (TELNET_IAC != c1) {
			store(buffer, room, count, c1);
		} else {
			if (-1 == (rc = read_command_byte(s, &c2, deadline_ms)))
				break;

			nvn_log(LOGLEVEL_DEBUG, "%s() c2:%x", name, c2);

			if (TELNET_IAC == c2) {
				store(buffer, room, count, c2);
			} else if (TELNET_WILL <= c2) {
				if (-1 == (rc = read_command_byte(s, &c3, deadline_ms)))
					break;

				nvn_log(LOGLEVEL_DEBUG, "%s() c3:%x", name, c3);

				/* A reply that cannot be sent is left out: the prompt decides. */
				unsigned char reply[3] = {TELNET_IAC, negotiation_reply(c2, c3), c3};

				for (unsigned char b : reply)
					(void)telnet_socket_write(s, &b, 1);
			}
		}

		if (nvn_steady_ms() >= deadline_ms) {
			rc = 0;
			break;
		}
	}

	nvn_log(LOGLEVEL_DEBUG, "End of %s():%d", name, (int)rc);

	return (int)rc;
}

// Output never overtakes input, so one buffer serves both: "a\r\nb\r\0c" becomes "a\nbc".
void telnet_normalize_line_ends(char *buffer, size_t *length)
{
	const char *name = "telnet_normalize_line_ends";
	size_t in = 0, out = 0, n = *length;

	nvn_log(LOGLEVEL_DEBUG, "In %s()", name);

	while (in < n) {
		char c = buffer[in++];

		if ('\r' == c) {
			if (in < n && '\n' == buffer[in])
				in++;
			else if (in < n && '\0' == buffer[in]) {
				in++;
				continue;
			}

			buffer[out++] = '\n';
		} else if ('\n' == c) {
			if (in < n && '\r' == buffer[in])
				in++;

			buffer[out++] = '\n';
		} else {
			buffer[out++] = c;
		}
	}

	*length = out;
	nvn_log(LOGLEVEL_DEBUG, "End of %s():%d", name, (int)out);
}

// Only spaces are skipped: "login: " gives the colon, but "login:\r\n" gives the line feed and is
// no prompt.
char last_non_blank(const char *buffer, size_t length)
{
	const char *name = "last_non_blank";
	char c = '\0';

	nvn_log(LOGLEVEL_DEBUG, "In %s()", name);

	while (0 < length) {
		if (' ' != buffer[--length]) {
			c = buffer[length];
			break;
		}
	}

	nvn_log(LOGLEVEL_DEBUG, "End of %s():%d", name, (int)(unsigned char)c);

	return c;
}

int telnet_test_login(nvn_socket_handle s, int timeout)
{
	const char *name = "telnet_test_login";
	size_t room = TELNET_BUFFER_SIZE, count = 0;
	int64_t deadline = nvn_steady_ms() + nvn_transport::seconds_to_ms(timeout);
	int rc, ret = FAIL;

	nvn_log(LOGLEVEL_DEBUG, "In %s()", name);

	char *buffer = (char *)NVN_MALLOC(NULL, TELNET_BUFFER_SIZE);

	/* The peer's word alone would end this loop: a server that keeps the connection open
	 * without ever showing a prompt is given up on at the time-out. */
	while (-1 != (rc = telnet_read(s, buffer, &room, &count, deadline)) && ':' != last_non_blank(buffer, count)) {
		if (nvn_steady_ms() >= deadline) {
			nvn_log(LOGLEVEL_DEBUG, "%s() no login prompt within %d seconds", name, timeout);
			break;
		}
	}

	if (-1 != rc && ':' == last_non_blank(buffer, count))
		ret = SUCCEED;

	telnet_normalize_line_ends(buffer, &count);
	nvn_log(LOGLEVEL_DEBUG, "%s() login prompt:'%.*s'", name, (int)count, buffer);
	NVN_FREE(buffer);

	nvn_log(LOGLEVEL_DEBUG, "End of %s():%s", name, result_code_name(ret));

	return ret;
}
