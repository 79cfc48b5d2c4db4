/* Peer addresses against the allowed-server list: the address comparison with its
 * IPv4-mapped and IPv4-compatible forms, and the walk over the comma-separated list. */
#include "nvncomms/socket.h"
#include "nvncommon/str.h"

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

/* The whole list is walked: cutting it at a fixed length could leave a shortened
 * address that names a different host. Blanks around entries are ignored, and empty
 * entries name nothing (the resolver would give the local addresses for them). */
int nvn_address_in_list(const nvn_address *peer, const char *servers)
{
	if (NULL == servers)
		return FAIL;

	for (const char *p = servers; '\0' != *p;) {
		const char *first, *last;

		p = list_next_entry(p, &first, &last);

		size_t len = (size_t)(last - first);

		if (0 == len || MAX_ENTRY_LEN < len)
			continue;

		char entry[MAX_ENTRY_LEN + 1];
		memcpy(entry, first, len);
		entry[len] = '\0';

		nvn_address *list = NULL;
		int count = 0;

		/* A name that does not resolve (any more) is skipped without a message. */
		if (0 != nvn_sock_resolve(entry, NULL, 0, NVN_SOCK_STREAM, &list, &count))
			continue;

		int found = FAIL;

		for (int i = 0; i < count && SUCCEED != found; i++)
			found = nvn_address_match(peer, &list[i]);

		nvn_addresses_free(&list);

		if (SUCCEED == found)
			return SUCCEED;
	}

	return FAIL;
}
