/* Outgoing connections: TCP (alone, or for one exchange under one deadline) and connected
 * UDP, from an optional source address, to every address of the target in turn. */
#include "nvncomms/transport.h"
#include "nvncommon/str.h"

using namespace nvn_transport;

namespace {

/* The source address of the target's family, or NULL with the error set. */
const nvn_address *source_for(const nvn_address *target, const nvn_address *sources, int count, const char *source_ip)
{
	for (int j = 0; j < count; j++) {
		if (sources[j].native_family == target->native_family)
			return &sources[j];
	}

	set_error("invalid source IP address [%s]", source_ip);

	return NULL;
}

/* One address of the target: the socket stays in the record when it connected. */
int connect_to(nvn_socket *s, const nvn_address *target, const nvn_address *source, const char *host,
		unsigned short port, int timeout, const time_limit *limit)
{
	nvn_socket_handle h;

	if (SUCCEED != nvn_sock_create(target, &h)) {
		set_error("cannot create socket [[%s]:%d]: %s", host, (int)port, nvn_sock_last_error_text());
		return FAIL;
	}

	if (NULL != source && SUCCEED != nvn_sock_bind(h, source)) {
		set_error("bind() failed: %s", nvn_sock_last_error_text());
		nvn_sock_close(h);
		return FAIL;
	}

	s->socket = h;

	if (0 != timeout)
		nvn_socket_set_timeout(s, timeout);

	/* The time-out bounds the connect too: an unreachable host would otherwise hold
	 * the caller for the system's own connect time-out, well beyond Timeout. */
	int ms;

	if (SUCCEED != time_left(limit, &ms) || SUCCEED != nvn_sock_connect(h, target, ms)) {
		set_error("cannot connect to [[%s]:%d]: %s", host, (int)port, nvn_sock_last_error_text());
		nvn_sock_close(h);
		s->socket = NVN_SOCKET_INVALID;
		return FAIL;
	}

	return SUCCEED;
}

/* With whole set the time-out bounds the exchange from here on, resolving included. */
int socket_connect(nvn_socket *s, int socktype, const char *source_ip, const char *host, unsigned short port,
		int timeout, bool whole)
{
	nvn_address *targets = NULL, *sources = NULL;
	int target_count = 0, source_count = 0, ret = FAIL;
	char service[8];

	clear_record(s);
	s->timeout = 0 < timeout ? timeout : 0;

	if (whole && 0 < timeout)
		s->exchange_deadline = nvn_steady_ms() + seconds_to_ms(timeout);

	const time_limit limit = limit_for(s, 0);

	start_sockets();
	bounded_printf(service, sizeof(service), "%u", (unsigned int)port);

	if (NULL == host || 0 != nvn_sock_resolve(host, service, 0, socktype, &targets, &target_count) ||
			0 == target_count) {
		set_error("cannot resolve [%s]", NULL != host ? host : "");
		goto out;
	}

	if (NULL != source_ip && '\0' != *source_ip &&
			(0 != nvn_sock_resolve(source_ip, NULL, NVN_RESOLVE_NUMERIC, socktype, &sources, &source_count) ||
			0 == source_count)) {
		set_error("invalid source IP address [%s]", source_ip);
		goto out;
	}

	/* A name may resolve to addresses of both families while the service listens on one
	 * of them only, so every address is tried in the resolver's order. */
	for (int i = 0; i < target_count && SUCCEED != ret; i++) {
		const nvn_address *source = NULL;

		if (NULL != sources && NULL == (source = source_for(&targets[i], sources, source_count, source_ip)))
			continue;

		ret = connect_to(s, &targets[i], source, host, port, timeout, &limit);
	}
out:
	nvn_addresses_free(&targets);
	nvn_addresses_free(&sources);

	return ret;
}

} // namespace

int nvn_tcp_open(nvn_socket *s, const char *source_ip, const char *host, unsigned short port, int timeout)
{
	return socket_connect(s, NVN_SOCK_STREAM, source_ip, host, port, timeout, false);
}

int nvn_tcp_open_exchange(nvn_socket *s, const char *source_ip, const char *host, unsigned short port, int timeout)
{
	return socket_connect(s, NVN_SOCK_STREAM, source_ip, host, port, timeout, true);
}

int nvn_udp_open(nvn_socket *s, const char *source_ip, const char *host, unsigned short port, int timeout)
{
	return socket_connect(s, NVN_SOCK_DGRAM, source_ip, host, port, timeout, false);
}
