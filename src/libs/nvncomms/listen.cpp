/* Listening: one socket for every address of every ListenIP entry (the wildcard
 * addresses without one), the address each is bound to, and closing them again. */
#include "nvncomms/transport.h"
#include "nvncommon/str.h"

using namespace nvn_transport;

namespace {

const int SKIPPED = 1;

void close_listeners(nvn_socket *s)
{
	for (int i = 0; i < s->listen_count; i++) {
		nvn_sock_close(s->listen_sockets[i]);
		s->listen_sockets[i] = NVN_SOCKET_INVALID;
	}

	s->listen_count = 0;
}

/* Opens one listening socket: SUCCEED when kept, SKIPPED for an address this system
 * cannot serve (its family unsupported, or in use), FAIL otherwise. */
int listen_on_address(nvn_socket *s, const nvn_address *a, const char *shown, const char *service)
{
	nvn_socket_handle h;

	if (SUCCEED != nvn_sock_create(a, &h)) {
		set_error("socket() for [[%s]:%s] failed: %s", shown, service, nvn_sock_last_error_text());

		return NVN_SOCKERR_AFNOSUPPORT == nvn_sock_last_error_kind() ? SKIPPED : FAIL;
	}

	if (SUCCEED != nvn_sock_claim_address(h)) {
		set_error("setsockopt() with %s for [[%s]:%s] failed: %s", nvn_sock_claim_option_name(), shown, service,
				nvn_sock_last_error_text());
	}

	if (SUCCEED != nvn_sock_bind(h, a)) {
		set_error("bind() for [[%s]:%s] failed: %s", shown, service, nvn_sock_last_error_text());

		int kind = nvn_sock_last_error_kind();

		nvn_sock_close(h);

		return NVN_SOCKERR_ADDRINUSE == kind ? SKIPPED : FAIL;
	}

	if (SUCCEED != nvn_sock_listen(h)) {
		set_error("listen() for [[%s]:%s] failed: %s", shown, service, nvn_sock_last_error_text());
		nvn_sock_close(h);

		return FAIL;
	}

	s->listen_families[s->listen_count] = a->family;
	s->listen_sockets[s->listen_count++] = h;

	return SUCCEED;
}

/* Listens on every address of one ListenIP entry (NULL: the wildcard addresses). More
 * sockets than the record holds fail the start: every socket opened is also served. */
int listen_on_entry(nvn_socket *s, const char *entry, const char *service)
{
	const char *shown = NULL != entry ? entry : "-";
	nvn_address *list = NULL;
	int count = 0, ret = SUCCEED;
	int rc = nvn_sock_resolve(entry, service, NVN_RESOLVE_PASSIVE | NVN_RESOLVE_NUMERIC, NVN_SOCK_STREAM, &list,
			&count);

	if (0 != rc) {
		set_error("cannot resolve address [[%s]:%s]: [%d] %s", shown, service, rc, nvn_sock_resolver_error_text(rc));
		return FAIL;
	}

	for (int i = 0; i < count && FAIL != ret; i++) {
		if (NVN_MAX_LISTEN_SOCKETS == s->listen_count) {
			set_error("not enough space for socket [[%s]:%s]", shown, service);
			ret = FAIL;
		} else if (NVN_AF_INET == list[i].family || NVN_AF_INET6 == list[i].family) {
			ret = listen_on_address(s, &list[i], shown, service);
		}
	}

	nvn_addresses_free(&list);

	return FAIL == ret ? FAIL : SUCCEED;
}

} // namespace

int nvn_tcp_listen(nvn_socket *s, const char *listen_ip, unsigned short port)
{
	char service[8];
	int ret = SUCCEED;

	clear_record(s);
	start_sockets();
	bounded_printf(service, sizeof(service), "%u", (unsigned int)port);

	/* No list means one pass without an address: the wildcard addresses. Blanks around
	 * entries are ignored and empty entries skipped, as in the Server list. */
	if (NULL == listen_ip || '\0' == *listen_ip) {
		ret = listen_on_entry(s, NULL, service);
		listen_ip = NULL;
	}

	for (const char *p = listen_ip; SUCCEED == ret && NULL != p && '\0' != *p;) {
		const char *first, *last;

		p = list_next_entry(p, &first, &last);

		if (first == last)
			continue;

		char *entry = text_head(first, (size_t)(last - first));

		ret = listen_on_entry(s, entry, service);
		NVN_FREE(entry);
	}

	if (SUCCEED == ret && 0 == s->listen_count) {
		set_error("nvn_tcp_listen() fatal error: unable to serve on any address [[%s]:%hu]",
				NULL != listen_ip ? listen_ip : "-", port);
		ret = FAIL;
	}

	if (SUCCEED != ret)
		close_listeners(s);

	return ret;
}

int nvn_tcp_listen_address(const nvn_socket *s, int i, char *text, size_t size, unsigned short *port)
{
	nvn_address a;

	if (0 > i || s->listen_count <= i) {
		set_error("no listening socket #%d", i);
		return FAIL;
	}

	if (SUCCEED != nvn_sock_name(s->listen_sockets[i], NVN_SOCK_LOCAL, &a, port) ||
			SUCCEED != nvn_sock_format_address(&a, text, size)) {
		set_error("getsockname() failed: %s", nvn_sock_last_error_text());
		return FAIL;
	}

	return SUCCEED;
}

void nvn_tcp_unlisten(nvn_socket *s)
{
	close_listeners(s);
}
