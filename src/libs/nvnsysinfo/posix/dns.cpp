/* The native build has no DNS API: its DNS items answer as if every query failed, so
 * the portable code around them builds and is tested there. */
#include "nvnsysinfo/dns.h"
#include "nvnlog/log.h"

int dns_query(const char *server, const char *zone, int type, dns_record **records, int *count)
{
	*records = NULL;
	*count = 0;
	nvn_log(LOGLEVEL_DEBUG, "DNS query error: no DNS API in this build");

	return FAIL;
}
