/* Interface counters by mode, interface lookup by description or address, and the
 * interface list and discovery texts. */
#include "nvnsysinfo/netif.h"

#include "nvncommon/str.h"
#include "nvnjson/json.h"

#include <string.h>

namespace {

struct type_name {
	uint32_t type;
	const char *text;
};

const type_name type_names[] = {
	{1, "Other"},
	{6, "Ethernet"},
	{9, "Token Ring"},
	{23, "PPP"},
	{24, "Software Loopback"},
	{37, "ATM"},
	{71, "IEEE 802.11 Wireless"},
	{131, "Tunnel type encapsulation"},
	{144, "IEEE 1394 Firewire"},
};

/* The counters of one mode for each direction; the total adds both. The sums are 64-bit:
 * the counters themselves are, and none of them wraps in practice. */
typedef uint64_t (*mode_sum)(const netif_row *r);

uint64_t in_bytes(const netif_row *r) { return r->in_octets; }
uint64_t out_bytes(const netif_row *r) { return r->out_octets; }
// Packets are unicast plus non-unicast, which the row keeps apart.
uint64_t in_packets(const netif_row *r) { return r->in_ucast_pkts + r->in_nucast_pkts; }
uint64_t out_packets(const netif_row *r) { return r->out_ucast_pkts + r->out_nucast_pkts; }
uint64_t in_errors(const netif_row *r) { return r->in_errors; }
uint64_t out_errors(const netif_row *r) { return r->out_errors; }
// Incoming drops also count packets of unknown protocols; the outgoing side has discards alone.
uint64_t in_dropped(const netif_row *r) { return r->in_discards + r->in_unknown_protos; }
uint64_t out_dropped(const netif_row *r) { return r->out_discards; }

struct counter_mode {
	const char *name;
	mode_sum in;
	mode_sum out;
};

// The empty name makes bytes the default mode. Names are compared by exact case.
const counter_mode counter_modes[] = {
	{"", in_bytes, out_bytes},
	{"bytes", in_bytes, out_bytes},
	{"packets", in_packets, out_packets},
	{"errors", in_errors, out_errors},
	{"dropped", in_dropped, out_dropped},
};

} // namespace

// Descriptions go first, since they are reached through the rows. The counts are zeroed so that
// later loops over the table do nothing; the table structure itself stays with the caller.
void netif_table_free(netif_table *table)
{
	for (size_t i = 0; i < table->row_count; i++)
		free(table->rows[i].description);

	NVN_FREE(table->rows);
	NVN_FREE(table->addresses);
	table->row_count = 0;
	table->address_count = 0;
}

// A direction other than NETIF_IN and NETIF_OUT means the total: 100 bytes in and 50 out give 150.
// An unknown mode returns FAIL and leaves value untouched.
int netif_counter(const netif_row *row, int direction, const char *mode, uint64_t *value)
{
	for (const counter_mode &m : counter_modes) {
		if (0 != strcmp(m.name, mode))
			continue;

		switch (direction) {
		case NETIF_IN:
			*value = m.in(row);
			break;
		case NETIF_OUT:
			*value = m.out(row);
			break;
		default:
			*value = m.in(row) + m.out(row);
		}

		return SUCCEED;
	}

	return FAIL;
}

// Rows are tried in order, each by description and then by its addresses, so an earlier row's
// address wins over a later row's description. The result points into the table and must not be
// used after netif_table_free.
const netif_row *netif_find(const netif_table *table, const char *name)
{
	for (size_t i = 0; i < table->row_count; i++) {
		const netif_row *row = &table->rows[i];

		if (0 == strcmp(row->description, name))
			return row;

		for (size_t j = 0; j < table->address_count; j++) {
			if (table->addresses[j].index == row->index && 0 == strcmp(table->addresses[j].address, name))
				return row;
		}
	}

	return NULL;
}

// Returns constant text, not to be freed; a type missing from the table gives "unknown".
const char *netif_type_name(uint32_t type)
{
	for (const type_name &t : type_names) {
		if (t.type == type)
			return t.text;
	}

	return "unknown";
}

const char *netif_admin_status_name(uint32_t status)
{
	switch (status) {
	case 0:
		return "disabled";
	case 1:
		return "enabled";
	default:
		return "unknown";
	}
}

// The caller frees the text.
char *netif_list_text(const netif_table *table)
{
	char *text = NULL;
	size_t capacity = 0, length = 0;

	// Starts the text even when the table has no rows, so the result is then an empty string.
	strbuf_append(&text, &capacity, &length, "");

	for (size_t i = 0; i < table->row_count; i++) {
		const netif_row *row = &table->rows[i];
		const char *address = NULL;

		// Only the first address of an interface is listed, in table order.
		for (size_t j = 0; j < table->address_count; j++) {
			if (table->addresses[j].index == row->index) {
				address = table->addresses[j].address;
				break;
			}
		}

		/* An address fills its column; the dash of an interface without one is not padded. */
		strbuf_append_format(&text, &capacity, &length, "%-25s %-8s", netif_type_name(row->type),
				netif_admin_status_name(row->admin_status));

		if (NULL != address)
			strbuf_append_format(&text, &capacity, &length, " %-15s", address);
		else
			strbuf_append(&text, &capacity, &length, " -");

		strbuf_append_format(&text, &capacity, &length, " %s\n", row->description);
	}

	return text;
}

// Each row becomes an object holding its description under {#IFNAME}, for example
// {"{#IFNAME}":"Ethernet 1"}, inside the "data" array. The caller frees the text.
char *netif_discovery(const netif_table *table)
{
	json_writer j;

	json_writer_init(&j, JSON_STATIC_BUFFER_SIZE);
	json_begin_array(&j, "data");

	for (size_t i = 0; i < table->row_count; i++) {
		json_begin_object(&j, NULL);
		json_put_string(&j, "{#IFNAME}", table->rows[i].description, JSON_STRING);
		json_end(&j);
	}

	json_end(&j);

	// Copied because the buffer belongs to the writer, which is freed next.
	char *text = NVN_STRDUP(NULL, j.buffer);

	json_writer_free(&j);

	return text;
}
