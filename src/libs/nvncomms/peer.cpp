/* Peer addresses against the allowed-server list: the address comparison with its
 * IPv4-mapped and IPv4-compatible forms, the walk over the comma-separated list, and the
 * watched list whose names are resolved off the request path. */
#include "nvncomms/socket.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"

#include <mutex>
#include <string.h>

namespace {

const unsigned char MAPPED_PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
const unsigned char COMPATIBLE_PREFIX[12] = {0};

/* Longer entries cannot be host names or addresses, so they are not looked up. */
const size_t MAX_ENTRY_LEN = 255;

bool ipv6_holds_ipv4(const unsigned char *v6, const unsigned char *v4)
{
	if (0 != memcmp(v6, MAPPED_PREFIX, 12) && 0 != memcmp(v6, COMPATIBLE_PREFIX, 12))
		return false;

	return 0 == memcmp(v6 + 12, v4, 4);
}

}

int nvn_address_match(const nvn_address *a, const nvn_address *b)
{
	if (a->family == b->family) {
		if (NVN_AF_INET == a->family)
			return 0 == memcmp(a->bytes, b->bytes, 4) ? SUCCEED : FAIL;

		if (NVN_AF_INET6 == a->family)
			return 0 == memcmp(a->bytes, b->bytes, 16) ? SUCCEED : FAIL;

		return FAIL;
	}

	if (NVN_AF_INET == a->family && NVN_AF_INET6 == b->family)
		return ipv6_holds_ipv4(b->bytes, a->bytes) ? SUCCEED : FAIL;

	if (NVN_AF_INET6 == a->family && NVN_AF_INET == b->family)
		return ipv6_holds_ipv4(a->bytes, b->bytes) ? SUCCEED : FAIL;

	return FAIL;
}

namespace {

/* The next entry of the list into entry, or false at its end. Blanks around entries are
 * ignored, and empty entries name nothing (the resolver would give the local addresses
 * for them). */
bool next_entry(const char **p, char (&entry)[MAX_ENTRY_LEN + 1])
{
	while ('\0' != **p) {
		const char *first, *last;

		*p = list_next_entry(*p, &first, &last);

		size_t len = (size_t)(last - first);

		if (0 == len || MAX_ENTRY_LEN < len)
			continue;

		memcpy(entry, first, len);
		entry[len] = '\0';

		return true;
	}

	return false;
}

bool any_match(const nvn_address *peer, const nvn_address *list, int count)
{
	for (int i = 0; i < count; i++) {
		if (SUCCEED == nvn_address_match(peer, &list[i]))
			return true;
	}

	return false;
}

/* One entry of the watched list: its addresses from the last resolution that worked. */
struct watched_entry {
	char *text;
	bool name;     /* not a numeric address: resolved again at each refresh */
	bool failing;  /* the last resolution failed */
	nvn_address *addresses;
	int count;
};

/* The entries are made by the watch and only their addresses change later, under the
 * lock, so a refresh reads the texts without it. */
std::mutex watched_lock;
char *watched_list = NULL;
watched_entry *watched = NULL;
int watched_count = 0;
nvn_resolve_function resolve_name = nvn_sock_resolve;

/* A name's resolution taken into its entry; a failure keeps the last addresses. Each
 * failure run is logged when it begins and when it ends. */
void take_resolution(watched_entry *e, int rc, nvn_address *list, int count)
{
	std::lock_guard<std::mutex> hold(watched_lock);

	if (0 == rc) {
		nvn_addresses_free(&e->addresses);
		e->addresses = list;
		e->count = count;

		if (e->failing)
			nvn_log(LOGLEVEL_WARNING, "allowed server [%s] is resolved again", e->text);

		e->failing = false;
		return;
	}

	if (!e->failing) {
		if (0 < e->count) {
			nvn_log(LOGLEVEL_WARNING, "cannot resolve allowed server [%s]: [%d] %s; its last addresses stay allowed",
					e->text, rc, nvn_sock_resolver_error_text(rc));
		} else {
			nvn_log(LOGLEVEL_WARNING, "cannot resolve allowed server [%s]: [%d] %s", e->text, rc,
					nvn_sock_resolver_error_text(rc));
		}
	}

	e->failing = true;
}

void resolve_entry(watched_entry *e)
{
	nvn_address *list = NULL;
	int count = 0;
	int rc = resolve_name(e->text, NULL, 0, NVN_SOCK_STREAM, &list, &count);

	take_resolution(e, rc, list, count);
}

void forget_watched(void)
{
	for (int i = 0; i < watched_count; i++) {
		NVN_FREE(watched[i].text);
		nvn_addresses_free(&watched[i].addresses);
	}

	NVN_FREE(watched);
	NVN_FREE(watched_list);
	watched_count = 0;
}

}

/* The whole list is walked: cutting it at a fixed length could leave a shortened
 * address that names a different host. The watched list is compared with its last
 * resolution; any other is resolved now. */
int nvn_address_in_list(const nvn_address *peer, const char *servers)
{
	char entry[MAX_ENTRY_LEN + 1];

	if (NULL == servers)
		return FAIL;

	{
		std::lock_guard<std::mutex> hold(watched_lock);

		if (NULL != watched_list && 0 == strcmp(servers, watched_list)) {
			for (int i = 0; i < watched_count; i++) {
				if (any_match(peer, watched[i].addresses, watched[i].count))
					return SUCCEED;
			}

			return FAIL;
		}
	}

	for (const char *p = servers; next_entry(&p, entry);) {
		nvn_address *list = NULL;
		int count = 0;

		/* A name that does not resolve (any more) is skipped without a message. */
		if (0 != nvn_sock_resolve(entry, NULL, 0, NVN_SOCK_STREAM, &list, &count))
			continue;

		bool found = any_match(peer, list, count);

		nvn_addresses_free(&list);

		if (found)
			return SUCCEED;
	}

	return FAIL;
}

int nvn_allowed_servers_watch(const char *servers)
{
	char entry[MAX_ENTRY_LEN + 1];
	watched_entry *entries = NULL;
	int names = 0, count = 0, capacity = 0;

	/* The new entries are made apart and put in place at once, under the lock. */
	for (const char *p = NULL != servers ? servers : ""; next_entry(&p, entry);) {
		if (count == capacity) {
			capacity = 0 < capacity ? 2 * capacity : 4;
			entries = (watched_entry *)NVN_REALLOC(entries, (size_t)capacity * sizeof(watched_entry));
		}

		watched_entry *e = &entries[count++];

		memset(e, 0, sizeof(*e));
		e->text = NVN_STRDUP(NULL, entry);

		/* An address stays what it is: only names are looked up again. */
		if (0 == nvn_sock_resolve(entry, NULL, NVN_RESOLVE_NUMERIC, NVN_SOCK_STREAM, &e->addresses, &e->count))
			continue;

		e->name = true;
		names = 1;
		resolve_entry(e);
	}

	std::lock_guard<std::mutex> hold(watched_lock);

	forget_watched();

	if (NULL != servers) {
		watched_list = NVN_STRDUP(NULL, servers);
		watched = entries;
		watched_count = count;
	}

	return names;
}

void nvn_allowed_servers_refresh(void)
{
	for (int i = 0; i < watched_count; i++) {
		if (watched[i].name)
			resolve_entry(&watched[i]);
	}
}

void nvn_allowed_servers_forget(void)
{
	std::lock_guard<std::mutex> hold(watched_lock);

	forget_watched();
}

void nvn_allowed_servers_resolver(nvn_resolve_function resolver)
{
	resolve_name = NULL != resolver ? resolver : nvn_sock_resolve;
}
