/* Network interfaces as the interface items see them: one record per interface with its
 * 64-bit counters, the IPv4 addresses, the modes, the name lookup, and the list and
 * discovery texts. */
#ifndef NVN_NETIF_H
#define NVN_NETIF_H

#include "nvncommon/common.h"

typedef struct {
	uint32_t index;
	uint32_t type;
	uint32_t admin_status;  /* 0 disabled, 1 enabled, anything else unknown */
	char *description;      /* UTF-8, owned */
	uint64_t in_octets, in_ucast_pkts, in_nucast_pkts, in_discards, in_errors, in_unknown_protos;
	uint64_t out_octets, out_ucast_pkts, out_nucast_pkts, out_discards, out_errors;
} netif_row;

typedef struct {
	uint32_t index;         /* the interface's */
	char address[16];       /* dotted decimal */
} netif_address;

typedef struct {
	netif_row *rows;
	size_t row_count;
	netif_address *addresses;
	size_t address_count;
} netif_table;

#define NETIF_IN    0
#define NETIF_OUT   1
#define NETIF_TOTAL 2

/* Reads the interface table and, when asked, the IPv4 address table (Windows only, where
 * the interface items live); FAIL with the reason logged, the table then empty. */
int netif_read(netif_table *table, int with_addresses);
void netif_table_free(netif_table *table);

/* The counter of a direction and mode ("", "bytes", "packets", "errors", "dropped");
 * FAIL for any other mode. */
int netif_counter(const netif_row *row, int direction, const char *mode, uint64_t *value);

/* The interface whose description is name, or which has name as an IPv4 address. */
const netif_row *netif_find(const netif_table *table, const char *name);

const char *netif_type_name(uint32_t type);
const char *netif_admin_status_name(uint32_t status);

/* Heap texts the caller frees: the net.if.list lines and the discovery document. */
char *netif_list_text(const netif_table *table);
char *netif_discovery(const netif_table *table);

#endif
