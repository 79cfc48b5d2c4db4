/* Interface rules: counters by direction and mode in 64 bits, lookup by description or
 * address, and the list and discovery texts. */

#include "nvnsysinfo/netif.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

namespace {

/* Two interfaces; the second has two addresses and counters past 32 bits. */
struct fixture_table {
	netif_row rows[2];
	netif_address addresses[3];
	// Points into the two arrays above, so a test can change f.rows and the table sees it. A
	// copied fixture would still point at the arrays of the original.
	netif_table table;

	fixture_table()
	{
		// Counters that are not set below count as 0.
		memset(rows, 0, sizeof(rows));
		rows[0].index = 1;
		rows[0].type = 24;
		rows[0].admin_status = 1;
		// The cast only fits the field's type. This is a string literal and must not be written to
		// or freed.
		rows[0].description = (char *)"Loopback Pseudo-Interface 1";
		rows[1].index = 7;
		rows[1].type = 6;
		rows[1].admin_status = 0;
		rows[1].description = (char *)"Ethernet adapter";
		// Still below 2^32 = 4294967296, but adding the 1000 bytes sent goes past it. The received
		// packets do so within one direction: 4294967295 + 2 = 4294967297.
		rows[1].in_octets = UINT64_C(4294967000);
		rows[1].out_octets = 1000;
		rows[1].in_ucast_pkts = UINT64_C(4294967295);
		rows[1].in_nucast_pkts = 2;
		rows[1].out_ucast_pkts = 10;
		rows[1].out_nucast_pkts = 20;
		rows[1].in_errors = 3;
		rows[1].out_errors = 4;
		// Received drops are discards plus unknown protocols, 5 + 6 = 11; with the 7 on the
		// sending side the total is 18. Errors are counted apart.
		rows[1].in_discards = 5;
		rows[1].in_unknown_protos = 6;
		rows[1].out_discards = 7;

		// The first member is an interface index, not a row position: 7 belongs to rows[1].
		addresses[0] = {7, "10.0.0.5"};
		addresses[1] = {1, "127.0.0.1"};
		addresses[2] = {7, "192.168.1.9"};
		table = {rows, 2, addresses, 3};
	}
};

TEST(NetIf, CountersByMode)
{
	struct counter_case {
		int direction;
		const char *mode;
		int rc;
		uint64_t value;
	};
	// An empty mode means bytes. Mode words must match exactly, including case and trailing
	// spaces.
	const counter_case cases[] = {
		{NETIF_IN, "", SUCCEED, UINT64_C(4294967000)},
		{NETIF_IN, "bytes", SUCCEED, UINT64_C(4294967000)},
		{NETIF_OUT, "bytes", SUCCEED, 1000},
		/* Sums do not wrap at 32 bits. */
		{NETIF_TOTAL, "bytes", SUCCEED, UINT64_C(4294968000)},
		{NETIF_IN, "packets", SUCCEED, UINT64_C(4294967297)},
		{NETIF_OUT, "packets", SUCCEED, 30},
		{NETIF_TOTAL, "packets", SUCCEED, UINT64_C(4294967327)},
		{NETIF_IN, "errors", SUCCEED, 3},
		{NETIF_OUT, "errors", SUCCEED, 4},
		{NETIF_TOTAL, "errors", SUCCEED, 7},
		{NETIF_IN, "dropped", SUCCEED, 11},
		{NETIF_OUT, "dropped", SUCCEED, 7},
		{NETIF_TOTAL, "dropped", SUCCEED, 18},
		{NETIF_IN, "Bytes", FAIL, 0},
		{NETIF_OUT, "PACKETS", FAIL, 0},
		{NETIF_TOTAL, "all", FAIL, 0},
		{NETIF_IN, "bytes ", FAIL, 0},
	};
	fixture_table f;

	for (const counter_case &c : cases) {
		SCOPED_TRACE(std::to_string(c.direction) + " " + c.mode);

		// A start value that no case expects, so a call that succeeds without storing anything is
		// noticed.
		uint64_t value = 12345;

		ASSERT_EQ(c.rc, netif_counter(&f.rows[1], c.direction, c.mode, &value));

		if (SUCCEED == c.rc) {
			EXPECT_EQ(c.value, value);
		}
	}
}

TEST(NetIf, FindByDescriptionOrAddress)
{
	struct find_case {
		const char *name;
		int row; /* -1: none */
	};
	const find_case cases[] = {
		{"Ethernet adapter", 1},
		{"10.0.0.5", 1},
		{"192.168.1.9", 1},
		{"127.0.0.1", 0},
		{"Loopback Pseudo-Interface 1", 0},
		{"ethernet adapter", -1},
		{"Ethernet", -1},
		{"10.0.0.6", -1},
		{"", -1},
	};
	fixture_table f;

	for (const find_case &c : cases) {
		const netif_row *row = netif_find(&f.table, c.name);

		// Compares pointers: the lookup has to return the row inside the table, not a copy.
		EXPECT_EQ(-1 == c.row ? NULL : &f.rows[c.row], row) << c.name;
	}
}

/* One line per interface: type, status, the first address in a 15-character column or a
 * bare dash, and the description. */
TEST(NetIf, ListLines)
{
	struct list_case {
		const char *name;
		size_t address_count;
		// There is no second status, so the second interface keeps the fixture's 0 and prints as
		// disabled. Status 1 prints as enabled and 3 as unknown.
		uint32_t first_type, first_status, second_type;
		size_t row_count;
		const char *text;
	};
	const list_case cases[] = {
		{"first address of each", 3, 24, 1, 6, 2,
			"Software Loopback         enabled  127.0.0.1       Loopback Pseudo-Interface 1\n"
			"Ethernet                  disabled 10.0.0.5        Ethernet adapter\n"},
		{"no addresses", 0, 71, 3, 2, 2,
			"IEEE 802.11 Wireless      unknown  - Loopback Pseudo-Interface 1\n"
			"unknown                   disabled - Ethernet adapter\n"},
		{"only the second has one", 1, 24, 1, 6, 2,
			"Software Loopback         enabled  - Loopback Pseudo-Interface 1\n"
			"Ethernet                  disabled 10.0.0.5        Ethernet adapter\n"},
		{"no interfaces", 3, 24, 1, 6, 0, ""},
	};

	for (const list_case &c : cases) {
		fixture_table f;

		f.table.address_count = c.address_count;
		f.rows[0].type = c.first_type;
		f.rows[0].admin_status = c.first_status;
		f.rows[1].type = c.second_type;
		f.table.row_count = c.row_count;

		char *text = netif_list_text(&f.table);

		EXPECT_STREQ(c.text, text) << c.name;
		// The caller owns the text. With no interfaces it is still an allocated empty string, not
		// null.
		free(text);
	}
}

TEST(NetIf, DiscoveryDocument)
{
	fixture_table f;

	// Holds both characters that JSON needs escaped here, the quote and the backslash.
	f.rows[1].description = (char *)"Adapter \"A\"\\1";

	char *text = netif_discovery(&f.table);

	EXPECT_STREQ("{\n\t\"data\":[\n\t\t{\n\t\t\t\"{#IFNAME}\":\"Loopback Pseudo-Interface 1\"},\n"
			"\t\t{\n\t\t\t\"{#IFNAME}\":\"Adapter \\\"A\\\"\\\\1\"}]}", text);
	free(text);

	// Without rows the document stays valid, with an empty array.
	f.table.row_count = 0;
	text = netif_discovery(&f.table);
	EXPECT_STREQ("{\n\t\"data\":[]}", text);
	free(text);
}

}
