/* Network interface and TCP listen items over the IP Helper tables: the interface
 * counters, the interface list and discovery, and whether a TCP port listens. */
#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/netif.h"

#include "nvncommon/key.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"
#include "nvncommon/number.h"
#include "nvncommon/wide.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <string.h>

namespace {

// Reads the interface, address and TCP tables from the system and answers the network items from
// them. netif_read copies the system's tables into a netif_table, which the counter, list and
// discovery items pass to the shared netif functions and then release with netif_table_free. Each
// request reads afresh, so no state is shared between requests. The listen item stands apart and
// scans the TCP table directly.
const size_t IF_NAME_SIZE = 2048;
const size_t IF_MODE_SIZE = 32;
const size_t PORT_SIZE = 8;

/* The first buffer sizes fit a small table; a larger one is asked for by size. */
const ULONG ADDRESS_TABLE_FIRST_SIZE = 28;
const ULONG TCP_TABLE_FIRST_SIZE = 24;

/* A busy host's TCP table grows between the size query and the read, so the buffer gets
 * a quarter more than was reported, and a table that still does not fit is asked again. */
const int TABLE_READ_ATTEMPTS = 8;

// The call gets the buffer size and, when the buffer is too small, overwrites it with the size it
// needs. The caller releases the returned table with free.
template <typename T, typename F>
T *read_table(ULONG size, F call, const char *name)
{
	T *table = (T *)NVN_MALLOC(NULL, size);
	DWORD rc = call(table, &size);

	for (int i = 0; i < TABLE_READ_ATTEMPTS && ERROR_INSUFFICIENT_BUFFER == rc; i++) {
		// At this point size is what the failed call asked for, not what was allocated: a request
		// for 1000 bytes leads to a buffer of 1250.
		size += size / 4;
		table = (T *)NVN_REALLOC(table, size);
		rc = call(table, &size);
	}

	// This also catches a table that still did not fit after the last attempt.
	if (NO_ERROR != rc) {
		nvn_log(LOGLEVEL_DEBUG, "%s failed with error: %s", name, nvn_system_error_text(rc));
		NVN_FREE(table);
	}

	return table;
}

MIB_IPADDRTABLE *read_address_table(void)
{
	return read_table<MIB_IPADDRTABLE>(ADDRESS_TABLE_FIRST_SIZE, [](MIB_IPADDRTABLE *t, ULONG *size) {
		return GetIpAddrTable(t, size, FALSE);
	}, "GetIpAddrTable");
}

MIB_TCPTABLE *read_tcp_table(void)
{
	return read_table<MIB_TCPTABLE>(TCP_TABLE_FIRST_SIZE, [](MIB_TCPTABLE *t, ULONG *size) {
		return GetTcpTable(t, size, TRUE);
	}, "GetTcpTable");
}

/* The interface's administrative status in the terms of the older interface table,
 * which the status names follow: 1 enabled, 0 disabled. */
uint32_t admin_status(NET_IF_ADMIN_STATUS status)
{
	// The newer enumeration has 1 for up and 2 for down, so down has to be mapped to 0; other
	// values pass through unchanged.
	switch (status) {
	case NET_IF_ADMIN_STATUS_UP:
		return 1;
	case NET_IF_ADMIN_STATUS_DOWN:
		return 0;
	default:
		return static_cast<uint32_t>(status);
	}
}

// The description is a heap string that belongs to the row, while the counters are plain copies,
// so the row stays valid after the system's table is freed.
void copy_row(const MIB_IF_ROW2 *r, netif_row *row)
{
	wchar_t description[NVN_ARRAY_SIZE(r->Description)];

	memcpy(description, r->Description, sizeof(description));
	// The end is forced so that the conversion stops inside the array even if the description
	// fills it.
	description[NVN_ARRAY_SIZE(description) - 1] = L'\0';

	row->index = r->InterfaceIndex;
	row->type = r->Type;
	row->admin_status = admin_status(r->AdminStatus);
	row->description = wide_to_utf8(description);
	row->in_octets = r->InOctets;
	row->in_ucast_pkts = r->InUcastPkts;
	row->in_nucast_pkts = r->InNUcastPkts;
	row->in_discards = r->InDiscards;
	row->in_errors = r->InErrors;
	row->in_unknown_protos = r->InUnknownProtos;
	row->out_octets = r->OutOctets;
	row->out_ucast_pkts = r->OutUcastPkts;
	row->out_nucast_pkts = r->OutNUcastPkts;
	row->out_discards = r->OutDiscards;
	row->out_errors = r->OutErrors;
}

// Shared by the in, out and total items, which differ only in direction. The interface name is
// required; a missing mode is passed on as an empty string for netif_counter to interpret.
int if_counter_item(int direction, const char *params, item_result *result)
{
	char name[IF_NAME_SIZE], mode[IF_MODE_SIZE];

	if (2 < param_count(params) || 0 != param_get(params, 1, name, sizeof(name)))
		return ITEM_FAIL;

	if (0 != param_get(params, 2, mode, sizeof(mode)))
		*mode = '\0';

	netif_table table;

	// The addresses are read too, so that they are in the table netif_find searches.
	if (SUCCEED != netif_read(&table, 1))
		return ITEM_FAIL;

	int ret = ITEM_FAIL;
	const netif_row *row = netif_find(&table, name);
	uint64_t value;

	if (NULL != row && SUCCEED == netif_counter(row, direction, mode, &value)) {
		result_set_uint64(result, value);
		ret = ITEM_OK;
	}

	// The row points into the table, so the counter has to be taken before this; an unknown
	// interface or mode comes through here as well.
	netif_table_free(&table);

	return ret;
}

} // namespace

// Fills the table for the caller, who releases it with netif_table_free after success. After a
// failure nothing is left to release.
int netif_read(netif_table *table, int with_addresses)
{
	// Zeroing must come first: the counts are used as running indexes below, and the failure path
	// hands the partly filled table to netif_table_free.
	memset(table, 0, sizeof(*table));

	if (0 != with_addresses) {
		MIB_IPADDRTABLE *addresses = read_address_table();

		if (NULL == addresses)
			return FAIL;

		// One spare entry keeps the allocation from being of zero size for an empty table.
		table->addresses = (netif_address *)NVN_CALLOC(NULL, addresses->dwNumEntries + 1, sizeof(netif_address));

		for (DWORD i = 0; i < addresses->dwNumEntries; i++) {
			const unsigned char *b = (const unsigned char *)&addresses->table[i].dwAddr;
			netif_address *a = &table->addresses[table->address_count++];

			a->index = addresses->table[i].dwIndex;
			bounded_printf(a->address, sizeof(a->address), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
		}

		free(addresses);
	}

	MIB_IF_TABLE2 *interfaces = NULL;
	DWORD rc = GetIfTable2(&interfaces);

	if (NO_ERROR != rc) {
		nvn_log(LOGLEVEL_DEBUG, "GetIfTable2 failed with error: %s", nvn_system_error_text(rc));
		// The addresses may already be allocated when the interface read fails.
		netif_table_free(table);
		return FAIL;
	}

	table->rows = (netif_row *)NVN_CALLOC(NULL, interfaces->NumEntries + 1, sizeof(netif_row));

	for (ULONG i = 0; i < interfaces->NumEntries; i++)
		copy_row(&interfaces->Table[i], &table->rows[table->row_count++]);

	// GetIfTable2 allocated this table itself, so it goes back through FreeMibTable and not free.
	FreeMibTable(interfaces);

	return SUCCEED;
}

int net_if_in(const char *key, const char *params, unsigned flags, item_result *result)
{
	return if_counter_item(NETIF_IN, params, result);
}

int net_if_out(const char *key, const char *params, unsigned flags, item_result *result)
{
	return if_counter_item(NETIF_OUT, params, result);
}

int net_if_total(const char *key, const char *params, unsigned flags, item_result *result)
{
	return if_counter_item(NETIF_TOTAL, params, result);
}

int net_if_discovery(const char *key, const char *params, unsigned flags, item_result *result)
{
	netif_table table;

	// Discovery asks for no addresses, which spares the address table read and its possible
	// failure.
	if (SUCCEED != netif_read(&table, 0))
		return ITEM_FAIL;

	char *text = netif_discovery(&table);

	result_set_string(result, text);
	free(text);
	netif_table_free(&table);

	return ITEM_OK;
}

int net_if_list(const char *key, const char *params, unsigned flags, item_result *result)
{
	netif_table table;

	if (SUCCEED != netif_read(&table, 1))
		return ITEM_FAIL;

	char *text = netif_list_text(&table);

	result_set_text(result, text);
	free(text);
	netif_table_free(&table);

	return ITEM_OK;
}

// Gives 1 when some local IPv4 address listens on the port and 0 when none does. Only a bad
// parameter or a failed table read makes the item fail, so 0 is a real answer.
int net_tcp_listen(const char *key, const char *params, unsigned flags, item_result *result)
{
	char port_text[PORT_SIZE];
	unsigned short port;

	if (1 < param_count(params) || 0 != param_get(params, 1, port_text, sizeof(port_text)) ||
			SUCCEED != parse_ushort(port_text, &port))
		return ITEM_FAIL;

	MIB_TCPTABLE *tcp = read_tcp_table();

	if (NULL == tcp)
		return ITEM_FAIL;

	uint64_t listening = 0;

	for (DWORD i = 0; i < tcp->dwNumEntries; i++) {
		// The port sits in the low 16 bits in network order, and the upper bits may hold anything,
		// so they are masked off. Port 80 appears there as 0x5000, which ntohs turns back into 80.
		if (MIB_TCP_STATE_LISTEN == tcp->table[i].dwState &&
				port == ntohs(static_cast<u_short>(tcp->table[i].dwLocalPort & 0xffff))) {
			listening = 1;
			break;
		}
	}

	free(tcp);
	result_set_uint64(result, listening);

	return ITEM_OK;
}
