/* Network service checks: net.tcp.port, and net.tcp.service with its .perf twin, which
 * speak just enough of each service's protocol to see that the right server answers. */
#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/netcheck.h"
#include "nvncomms/comms.h"
#include "nvncomms/telnet.h"
#include "nvncommon/clock.h"
#include "nvncommon/key.h"
#include "nvncommon/number.h"
#include "nvnsysinfo/item_settings.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"

#include <string.h>

namespace {

const char *const DEFAULT_IP = "127.0.0.1";
const char *const SSH_IDENTIFICATION = "norvane_agent";
// These sizes include the terminator, so a port text may have seven characters. The longest
// service name in the table, service.ntp, needs 12 bytes.
const size_t SERVICE_SIZE = 16, IP_SIZE = 64, PORT_SIZE = 8;

struct service_row;
// A check reports through value, 1 when the service answered as expected and 0 otherwise. The row
// is passed to every check, though only expect_row_check reads it.
typedef int (*service_check_fn)(const service_row *row, const char *host, unsigned short port, int timeout,
		int *value);

/* One service of net.tcp.service; a default port of 0 means the port is required. */
struct service_row {
	const char *name;
	unsigned short default_port;
	service_check_fn check;
	// What the reply must begin with. When it is null, a successful connection is enough.
	const char *expect;
	const char *close_text;
};

// Passes no request: the peer is expected to speak first, or only the connection is tested.
int expect_row_check(const service_row *row, const char *host, unsigned short port, int timeout, int *value)
{
	return tcp_expect_check(host, port, timeout, NULL, row->expect, row->close_text, value);
}

int ssh_row_check(const service_row *row, const char *host, unsigned short port, int timeout, int *value)
{
	return ssh_check(host, port, timeout, value);
}

int ntp_row_check(const service_row *row, const char *host, unsigned short port, int timeout, int *value)
{
	return ntp_check(host, port, timeout, value);
}

int telnet_row_check(const service_row *row, const char *host, unsigned short port, int timeout, int *value)
{
	return check_telnet(host, port, timeout, value);
}

/* Names are compared exactly, in this order. */
const service_row services[] = {
	/* name          port check             expect  closing text */
	{"ssh",          22,  ssh_row_check,    NULL,   NULL},
	{"ntp",          123, ntp_row_check,    NULL,   NULL},
	{"service.ntp",  123, ntp_row_check,    NULL,   NULL},
	{"smtp",         25,  expect_row_check, "220",  "QUIT\r\n"},
	{"ftp",          21,  expect_row_check, "220",  "QUIT\n"},
	{"http",         80,  expect_row_check, NULL,   NULL},
	{"pop",          110, expect_row_check, "+OK",  "QUIT\n"},
	{"nntp",         119, expect_row_check, "200",  "QUIT\n"},
	{"imap",         143, expect_row_check, "* OK", "a1 LOGOUT\n"},
	{"tcp",          0,   expect_row_check, NULL,   NULL},
	{"telnet",       23,  telnet_row_check, NULL,   NULL},
};

/* Reads parameter n into buffer: FAIL only when it is present but does not fit, so that
 * an over-long host is refused instead of being checked as the default address. */
int optional_param(const char *params, int n, char *buffer, size_t size)
{
	if (n > param_count(params)) {
		*buffer = '\0';
		return SUCCEED;
	}

	return 0 == param_get(params, n, buffer, size) ? SUCCEED : FAIL;
}

// Copies the bytes because p need not be aligned for a 32-bit read. The value serves only for
// logging.
uint32_t half_in_machine_order(const unsigned char *p)
{
	uint32_t v;

	memcpy(&v, p, sizeof(v));

	return v;
}

// Checks the parameters, finds the service's row, settles the port and runs the row's check. A
// service that is down still gives ITEM_OK with 0, while ITEM_FAIL is for bad parameters or an
// unknown service.
int service_check(const char *params, const char *default_ip, item_result *result, int perf)
{
	char service[SERVICE_SIZE], ip[IP_SIZE], port_text[PORT_SIZE];
	const service_row *row = NULL;
	unsigned short port;
	int value = 0;
	// Taken before the parameters are parsed, so the reported time covers that small part as well
	// as the check.
	double start = time_now_seconds();

	if (3 < param_count(params))
		return ITEM_FAIL;

	if (0 != param_get(params, 1, service, sizeof(service)))
		return ITEM_FAIL;

	if (SUCCEED != optional_param(params, 2, ip, sizeof(ip)))
		return ITEM_FAIL;

	if ('\0' == *ip)
		bounded_copy(ip, default_ip, sizeof(ip));

	// An empty port text passes and leaves port unset. It is filled from the row further down,
	// before the check uses it.
	if (SUCCEED != optional_param(params, 3, port_text, sizeof(port_text)) ||
			('\0' != *port_text && SUCCEED != parse_ushort(port_text, &port))) {
		result_set_message(result, "Invalid \"port\" parameter");
		return ITEM_FAIL;
	}

	for (const service_row &r : services) {
		if (0 == strcmp(r.name, service)) {
			row = &r;
			break;
		}
	}

	if (NULL == row)
		return ITEM_FAIL;

	if ('\0' == *port_text) {
		if (0 == row->default_port) {
			result_set_message(result, "Required \"port\" parameter missing");
			return ITEM_FAIL;
		}

		port = row->default_port;
	}

	// The return value is ignored because these checks return SUCCEED even when the service is
	// down. Only value tells the outcome.
	row->check(row, ip, port, item_config.timeout, &value);

	if (0 == perf) {
		result_set_uint64(result, (uint64_t)value);
	} else if (1 == value) {
		double elapsed = time_now_seconds() - start;

		// The floor keeps a very fast answer apart from 0, which means the service is down. A
		// measured 0.00002 is reported as 0.0001.
		result_set_double(result, elapsed > 0.0001 ? elapsed : 0.0001);
	} else {
		result_set_double(result, 0.0);
	}

	return ITEM_OK;
}

}

// Connects, sends request if there is one, and compares the first data received if expect is
// given. With both null, value becomes 1 as soon as the connection opens. Network errors and
// mismatches are logged and leave value at 0.
int tcp_expect_check(const char *host, unsigned short port, int timeout, const char *request, const char *expect,
		const char *close_text, int *value)
{
	nvn_socket s;
	char *reply = NULL;
	bool network_error = false, matched = true;

	*value = 0;

	if (SUCCEED != nvn_tcp_open(&s, item_config.source_ip, host, port, timeout)) {
		network_error = true;
		goto out;
	}

	if (NULL != request && SUCCEED != nvn_socket_send(&s, request, 0, 0)) {
		network_error = true;
		goto out;
	}

	if (NULL != expect) {
		if (FAIL == nvn_socket_recv(&s, &reply, 0, 0)) {
			network_error = true;
			goto out;
		}

		// Only the beginning is compared, so "220 ready" satisfies "220".
		if (0 != strncmp(reply, expect, strlen(expect))) {
			nvn_log(LOGLEVEL_DEBUG, "TCP expect content error: expected [%s] received [%s]", expect, reply);
			matched = false;
		}
	}

	if (matched) {
		// A polite goodbye whose failure is ignored, since the service has already proved itself.
		if (NULL != close_text)
			(void)nvn_socket_send(&s, close_text, 0, 0);

		*value = 1;
	}
out:
	if (network_error)
		nvn_log(LOGLEVEL_DEBUG, "TCP expect network error: %s", nvn_comms_error());

	nvn_socket_close(&s);

	return SUCCEED;
}

/* The version is the reply's run of version characters after "SSH-", less its last one
 * (normally the "-" before the software version). */
size_t ssh_version_length(const char *reply)
{
	// Shorter replies have nothing after "SSH-" to measure. This also keeps the scan below from
	// starting beyond the text when the reply is just "SSH".
	if (5 > strlen(reply))
		return 0;

	size_t run = strspn(reply + 4, "0123456789-. ");

	// For "SSH-2.0-Server" the run is "2.0-", four characters, and the result 3 leaves "2.0". An
	// empty run stays 0 instead of wrapping round below zero.
	return 0 < run ? run - 1 : 0;
}

// Reads the server's greeting and answers with the same protocol version, so that "SSH-2.0-Server"
// is answered by "SSH-2.0-" and SSH_IDENTIFICATION. The value is 1 only when that answer could be
// sent.
int ssh_check(const char *host, unsigned short port, int timeout, int *value)
{
	nvn_socket s;
	char *reply = NULL, *answer = NULL;
	bool network_error = false;

	*value = 0;

	if (SUCCEED != nvn_tcp_open(&s, item_config.source_ip, host, port, timeout)) {
		network_error = true;
		goto out;
	}

	if (FAIL == nvn_socket_recv(&s, &reply, 0, 0)) {
		network_error = true;
		goto close;
	}

	if (0 == strncmp(reply, "SSH", 3)) {
		answer = alloc_printf(NULL, "SSH-%.*s-%s\n", (int)ssh_version_length(reply), reply + 4,
				SSH_IDENTIFICATION);

		if (SUCCEED != nvn_socket_send(&s, answer, 0, 0))
			network_error = true;
		else
			*value = 1;
	} else if (SUCCEED != nvn_socket_send(&s, "0\n", 0, 0)) {
		network_error = true;
	}
// Reached only with an open socket. A failed open jumps past it to out.
close:
	nvn_socket_close(&s);
out:
	if (network_error)
		nvn_log(LOGLEVEL_DEBUG, "SSH check error: %s", nvn_comms_error());

	NVN_FREE(answer);

	return SUCCEED;
}

int check_telnet(const char *host, unsigned short port, int timeout, int *value)
{
	nvn_socket s;

	*value = 0;

	if (SUCCEED != nvn_tcp_open(&s, item_config.source_ip, host, port, timeout)) {
		nvn_log(LOGLEVEL_DEBUG, "%s error: %s", "check_telnet", nvn_comms_error());
		return SUCCEED;
	}

	if (SUCCEED != telnet_set_nonblocking(s.socket)) {
		// Fetched before the log call, which could overwrite the system's last error.
		int error = telnet_os_error();

		nvn_log(LOGLEVEL_DEBUG, "%s error: cannot switch the socket to non-blocking mode: %s", "check_telnet",
				telnet_os_error_text(error));
	} else if (SUCCEED != telnet_test_login(s.socket, timeout)) {
		nvn_log(LOGLEVEL_DEBUG, "Telnet check error: no login prompt");
	} else {
		*value = 1;
	}

	nvn_socket_close(&s);

	return SUCCEED;
}

// Writes now, in seconds, as a 64-bit fixed-point number, high byte first: 32 bits of whole
// seconds and 32 of fraction. Dividing by 2^32 puts the value below 1, and each multiplication by
// 256 then brings out the next byte. For 2147483648.5 the bytes are 128, 0, 0, 0, 128, 0, 0, 0.
void pack_ntp_request(unsigned char *request, double now)
{
	memset(request, 0, NTP_PACKET_SIZE);
	request[0] = 0x1B; /* leap indicator 0, version 3, mode 3 (client) */

	double x = now / 4294967296.0;

	for (int i = 0; i < 8; i++) {
		x *= 256.0;

		// The cap matters once now reaches 2^32: x is then 1 or more and every byte becomes 255,
		// where a plain cast would not fit in a byte.
		unsigned int byte = 255.0 < x ? 255 : (unsigned int)x;

		request[NTP_TRANSMIT_OFFSET + i] = (unsigned char)byte;
		x -= byte;
	}
}

// Accepts an answer only if every test passes. The info fields are filled along the way, so after
// FAIL they may be partly set and must not be used.
int unpack_ntp(ntp_packet_info *info, const unsigned char *request, const unsigned char *answer, size_t answer_size)
{
	const char *name = "unpack_ntp";
	int ret = FAIL;

	nvn_log(LOGLEVEL_DEBUG, "In %s()", name);

	// Has to come first, because the reads below rely on a full packet.
	if (NTP_PACKET_SIZE != answer_size) {
		nvn_log(LOGLEVEL_DEBUG, "invalid response size: %d", (int)answer_size);
		goto out;
	}

	// A server copies the request's transmit time into the originate field, so equal bytes tie
	// this answer to this request and rule out a stray or late one.
	if (0 != memcmp(answer + NTP_ORIGINATE_OFFSET, request + NTP_TRANSMIT_OFFSET, 8)) {
		nvn_log(LOGLEVEL_DEBUG, "originate timestamp in the response does not match transmit timestamp in the"
				" request: 0x%04x%04x 0x%04x%04x", half_in_machine_order(answer + NTP_ORIGINATE_OFFSET),
				half_in_machine_order(answer + NTP_ORIGINATE_OFFSET + 4),
				half_in_machine_order(request + NTP_TRANSMIT_OFFSET),
				half_in_machine_order(request + NTP_TRANSMIT_OFFSET + 4));
		goto out;
	}

	// The first byte holds two bits of leap indicator, three of version and three of mode. A
	// normal answer of 0x1C gives version 3 and mode 4, which is server.
	info->version = (answer[0] >> 3) & 7;
	info->mode = answer[0] & 7;

	if (3 != info->version) {
		nvn_log(LOGLEVEL_DEBUG, "invalid NTP version in the response: %d", info->version);
		goto out;
	}

	if (4 != info->mode) {
		nvn_log(LOGLEVEL_DEBUG, "invalid mode in the response: %d", info->mode);
		goto out;
	}

	if (15 < answer[1]) {
		nvn_log(LOGLEVEL_DEBUG, "invalid stratum in the response: %d", answer[1]);
		goto out;
	}

	{
		uint64_t raw = 0;

		// Builds the number from the high byte down, whatever the machine's byte order. Dividing
		// by 2^32 turns it back into seconds, the reverse of pack_ntp_request.
		for (int i = 0; i < 8; i++)
			raw = (raw << 8) | answer[NTP_TRANSMIT_OFFSET + i];

		info->transmit_time = (double)raw / 4294967296.0;
	}

	// True only when all eight bytes are zero, since even the smallest other value stays above 0
	// after the division.
	if (0.0 == info->transmit_time) {
		nvn_log(LOGLEVEL_DEBUG, "invalid transmit timestamp in the response: %lf", info->transmit_time);
		goto out;
	}

	ret = SUCCEED;
out:
	nvn_log(LOGLEVEL_DEBUG, "End of %s():%s", name, result_code_name(ret));

	return ret;
}

int ntp_check(const char *host, unsigned short port, int timeout, int *value)
{
	nvn_socket s;
	unsigned char request[NTP_PACKET_SIZE];
	char *answer = NULL;
	size_t answer_size = 0;
	ntp_packet_info info;
	// Cleared once an answer has arrived. A packet that unpack_ntp rejects is logged there and not
	// as a network error.
	bool network_error = true;

	*value = 0;

	if (SUCCEED != nvn_udp_open(&s, item_config.source_ip, host, port, timeout))
		goto out;

	pack_ntp_request(request, time_now_ntp());

	if (SUCCEED != nvn_udp_send(&s, (const char *)request, sizeof(request), timeout) ||
			SUCCEED != nvn_udp_recv(&s, &answer, &answer_size, timeout))
		goto close;

	network_error = false;
	*value = SUCCEED == unpack_ntp(&info, request, (const unsigned char *)answer, answer_size) ? 1 : 0;
close:
	nvn_socket_close(&s);
out:
	if (network_error)
		nvn_log(LOGLEVEL_DEBUG, "NTP check error: %s", nvn_comms_error());

	return SUCCEED;
}

// The address may be left out, but the port has no default and must parse. A port that cannot be
// reached gives ITEM_OK with 0.
int net_tcp_port(const char *key, const char *params, unsigned flags, item_result *result)
{
	char ip[IP_SIZE], port_text[PORT_SIZE];
	unsigned short port;
	int value;

	if (2 < param_count(params))
		return ITEM_FAIL;

	if (SUCCEED != optional_param(params, 1, ip, sizeof(ip)))
		return ITEM_FAIL;

	if ('\0' == *ip)
		bounded_copy(ip, DEFAULT_IP, sizeof(ip));

	if (0 != param_get(params, 2, port_text, sizeof(port_text)) || SUCCEED != parse_ushort(port_text, &port))
		return ITEM_FAIL;

	// With no request, expected text or closing text, this tests the connection alone.
	tcp_expect_check(ip, port, item_config.timeout, NULL, NULL, NULL, &value);
	result_set_uint64(result, (uint64_t)value);

	return ITEM_OK;
}

int net_tcp_service(const char *key, const char *params, unsigned flags, item_result *result)
{
	return service_check(params, DEFAULT_IP, result, 0);
}

int net_tcp_service_perf(const char *key, const char *params, unsigned flags, item_result *result)
{
	return service_check(params, DEFAULT_IP, result, 1);
}
