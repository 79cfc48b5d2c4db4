/* The system's socket addresses as both platform halves read them: the BSD names
 * (sockaddr_in, addrinfo, AF_INET) are Winsock's too, so the decoding, the resolver's
 * hints and the address list are written once here. Included by each half after its
 * system headers; it makes no system call. */
#ifndef NVN_COMMS_SOCKADDR_H
#define NVN_COMMS_SOCKADDR_H

#include "nvncomms/socket.h"

#include <string.h>

namespace nvn_sockaddr {

inline void fill_address(nvn_address *a, const struct sockaddr *sa, size_t length, int socktype, int protocol)
{
	memset(a, 0, sizeof(*a));
	a->native_family = sa->sa_family;
	a->native_socktype = socktype;
	a->native_protocol = protocol;
	a->native_length = length <= NVN_ADDRESS_NATIVE_SIZE ? (unsigned int)length : NVN_ADDRESS_NATIVE_SIZE;
	memcpy(a->native, sa, a->native_length);

	if (AF_INET == sa->sa_family) {
		a->family = NVN_AF_INET;
		memcpy(a->bytes, &((const struct sockaddr_in *)(const void *)sa)->sin_addr, 4);
	} else if (AF_INET6 == sa->sa_family) {
		a->family = NVN_AF_INET6;
		memcpy(a->bytes, &((const struct sockaddr_in6 *)(const void *)sa)->sin6_addr, 16);
	} else {
		a->family = NVN_AF_OTHER;
	}
}

/* The port of a socket's own address (0 for a family without one). */
inline unsigned short address_port(const struct sockaddr_storage *ss)
{
	if (AF_INET == ss->ss_family)
		return ntohs(((const struct sockaddr_in *)(const void *)ss)->sin_port);

	if (AF_INET6 == ss->ss_family)
		return ntohs(((const struct sockaddr_in6 *)(const void *)ss)->sin6_port);

	return 0;
}

/* addrinfo and ADDRINFOW differ only in the type of their name. */
template <typename addr_info> void resolver_hints(addr_info *hints, int flags, int socktype)
{
	memset(hints, 0, sizeof(*hints));
	hints->ai_family = AF_UNSPEC;
	hints->ai_socktype = NVN_SOCK_DGRAM == socktype ? SOCK_DGRAM : SOCK_STREAM;

	if (0 != (flags & NVN_RESOLVE_PASSIVE))
		hints->ai_flags |= AI_PASSIVE;

	if (0 != (flags & NVN_RESOLVE_NUMERIC))
		hints->ai_flags |= AI_NUMERICHOST;
}

/* The resolver's result as one array, freed with nvn_addresses_free. */
template <typename addr_info> void address_list(const addr_info *result, nvn_address **list, int *count)
{
	int n = 0;

	for (const addr_info *ai = result; NULL != ai; ai = ai->ai_next)
		n++;

	*list = (nvn_address *)NVN_CALLOC(NULL, (size_t)(0 < n ? n : 1), sizeof(nvn_address));
	*count = 0;

	for (const addr_info *ai = result; NULL != ai; ai = ai->ai_next)
		fill_address(&(*list)[(*count)++], ai->ai_addr, (size_t)ai->ai_addrlen, ai->ai_socktype, ai->ai_protocol);
}

} // namespace nvn_sockaddr

#endif
