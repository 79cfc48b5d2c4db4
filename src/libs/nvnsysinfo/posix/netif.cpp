/* Native stand-in for the interface tables: the interface items exist only on Windows. */
#include "nvnsysinfo/netif.h"

#include <string.h>

int netif_read(netif_table *table, int with_addresses)
{
	memset(table, 0, sizeof(*table));

	return FAIL;
}
