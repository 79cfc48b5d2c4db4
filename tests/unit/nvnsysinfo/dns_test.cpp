/* The DNS items' portable half: the type table, the record line layout of every type,
 * the bounded text and the parameter checks made before any query. */
#include "nvnsysinfo/dns.h"
#include "nvnsysinfo/handlers.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

/* A record on the heap, as dns_query hands them out. */
struct record_spec {
	const char *name;
	int type;
	// Filled only as far as a type needs. make_records copies at most two names and five numbers,
	// and ignores further values.
	std::vector<const char *> names;
	std::vector<unsigned long> numbers;
	std::vector<const char *> strings;
	// A case that leaves this out gets four zero bytes, as aggregate initialisation clears members
	// without a value.
	unsigned char address[4];
};

// Builds the array that format hands to dns_format_records. The names and strings are separate
// heap copies, so dns_records_free can release them with the array. What a case leaves out stays
// zero: an MX case without a name keeps a null names[0], which its expected line relies on.
dns_record *make_records(const std::vector<record_spec> &specs)
{
	// One element more than needed, so an empty list still asks for a nonzero size.
	dns_record *records = (dns_record *)NVN_CALLOC(NULL, specs.size() + 1, sizeof(dns_record));

	for (size_t i = 0; i < specs.size(); i++) {
		const record_spec &s = specs[i];
		dns_record *r = &records[i];

		r->name = NULL != s.name ? NVN_STRDUP(NULL, s.name) : NULL;
		r->type = s.type;
		memcpy(r->address, s.address, 4);

		for (size_t j = 0; j < s.names.size() && j < 2; j++)
			r->names[j] = NVN_STRDUP(NULL, s.names[j]);

		for (size_t j = 0; j < s.numbers.size() && j < 5; j++)
			r->numbers[j] = s.numbers[j];

		// Without strings the pointer stays null and the count 0; the TXT case with no strings
		// covers that and expects an empty pair of quotes.
		if (!s.strings.empty()) {
			r->strings = (char **)NVN_CALLOC(NULL, s.strings.size(), sizeof(char *));
			r->string_count = (int)s.strings.size();

			for (size_t j = 0; j < s.strings.size(); j++)
				r->strings[j] = NVN_STRDUP(NULL, s.strings[j]);
		}
	}

	return records;
}

// Formats the given records into a buffer of size bytes and returns the text up to its terminator.
// The size must be at least 1, because the result is read as a C string. A caller that wants the
// return code passes rc, and one that leaves it out sees the text alone.
std::string format(const std::vector<record_spec> &specs, size_t size = 2048, int *rc = NULL)
{
	dns_record *records = make_records(specs);
	std::vector<char> text(size);
	int ret = dns_format_records(records, (int)specs.size(), text.data(), size);

	// The count must be the one the array was built with. The text lies in its own buffer, so the
	// records can go before it is read.
	dns_records_free(records, (int)specs.size());

	if (NULL != rc)
		*rc = ret;

	return text.data();
}

TEST(dns_record_line, every_type)
{
	// A line is the name padded to 20, a space, the type padded to 8, then a space and the data. A
	// longer name is not cut but pushes the rest right, as the PTR case shows. WKS and the unknown
	// types have no data and end after the padded type, without the second space. TXT joins its
	// strings inside one pair of quotes, while HINFO quotes each string.
	const struct {
		record_spec record;
		const char *line;
	} cases[] = {
		{{"example.test", DNS_T_A, {}, {}, {}, {192, 0, 2, 10}}, "example.test         A        192.0.2.10"},
		{{"example.test", DNS_T_NS, {"ns1.example.test"}}, "example.test         NS       ns1.example.test"},
		{{"e", DNS_T_MD, {"m"}}, "e                    MD       m"},
		{{"e", DNS_T_MF, {"m"}}, "e                    MF       m"},
		{{"www.example.test", DNS_T_CNAME, {"example.test"}}, "www.example.test     CNAME    example.test"},
		{{"e", DNS_T_MB, {"m"}}, "e                    MB       m"},
		{{"e", DNS_T_MG, {"m"}}, "e                    MG       m"},
		{{"e", DNS_T_MR, {"m"}}, "e                    MR       m"},
		{{"10.2.0.192.in-addr.arpa", DNS_T_PTR, {"example.test"}},
				"10.2.0.192.in-addr.arpa PTR      example.test"},
		{{"example.test", DNS_T_SOA, {"ns1.example.test", "admin.example.test"},
				{2024010101ul, 7200, 900, 1209600, 86400}},
				"example.test         SOA      ns1.example.test admin.example.test 2024010101 7200 900 1209600 86400"},
		{{"e", DNS_T_NULL, {}, {17}}, "e                    NULL     len:17"},
		{{"e", DNS_T_WKS}, "e                    WKS     "},
		{{"e", DNS_T_HINFO, {}, {}, {"PC", "Linux"}}, "e                    HINFO    \"PC\" \"Linux\""},
		{{"e", DNS_T_MINFO, {"box", "errors"}}, "e                    MINFO    box errors"},
		{{"example.test", DNS_T_MX, {"mail.example.test"}, {10}},
				"example.test         MX       10 mail.example.test"},
		{{"example.test", DNS_T_TXT, {}, {}, {"a", "b c"}}, "example.test         TXT      \"a b c\""},
		{{"e", DNS_T_TXT, {}, {}, {"one"}}, "e                    TXT      \"one\""},
		{{"e", DNS_T_TXT}, "e                    TXT      \"\""},
		{{"_sip._tcp.example.test", DNS_T_SRV, {"sip.example.test"}, {5, 20, 5060}},
				"_sip._tcp.example.test SRV      5 20 5060 sip.example.test"},
		{{"e", 28}, "e                    T_28    "},
		{{"e", 99}, "e                    T_99    "},
		/* Missing data names print as empty, not as a null pointer. */
		{{"e", DNS_T_MX, {}, {1}}, "e                    MX       1 "},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.line, format({c.record})) << c.line;
}

TEST(dns_record_line, lines_joined_and_bounded)
{
	int rc;

	// The newline stands between lines, with none after the last.
	EXPECT_EQ("a                    A        1.2.3.4\nb                    NS       n",
			format({{"a", DNS_T_A, {}, {}, {}, {1, 2, 3, 4}}, {"b", DNS_T_NS, {"n"}}}));
	EXPECT_EQ("", format({}, 2048, &rc));
	EXPECT_EQ(SUCCEED, rc);

	/* A record without a name fails the whole answer. */
	format({{"a", DNS_T_NS, {"n"}}, {NULL, DNS_T_NS, {"n"}}}, 2048, &rc);
	EXPECT_EQ(FAIL, rc);

	/* Past the room the text is cut, never written beyond; the cut keeps its last byte. */
	std::string long_name(3000, 'x');
	// The first line alone overruns the 64 bytes, so nothing of record "b" fits. Cutting still
	// counts as success, unlike a missing name.
	std::string cut = format({{"a", DNS_T_NS, {long_name.c_str()}}, {"b", DNS_T_NS, {"n"}}}, 64, &rc);
	EXPECT_EQ(SUCCEED, rc);
	EXPECT_EQ(63u, cut.size());
	// The columns before the data take 20 + 1 + 8 + 1 = 30 characters. Of the 63 that fit before
	// the terminator, 33 are left for the long name.
	EXPECT_EQ("a                    NS       " + std::string(63 - 30, 'x'), cut);
}

TEST(dns_types, table_lookup_and_names)
{
	// Lookup ignores case but wants the whole word, so "A " with its trailing space fails.
	const struct {
		const char *parameter;
		int type;
	} lookups[] = {
		{"ANY", 255}, {"A", 1}, {"a", 1}, {"mx", 15}, {"Soa", 6}, {"NULL", 10}, {"srv", 33}, {"TXT", 16},
		{"XYZ", -1}, {"WKS", -1}, {"AAAA", -1}, {"A ", -1}, {"", -1},
	};

	for (const auto &l : lookups)
		EXPECT_EQ(l.type, dns_type_lookup(l.parameter)) << l.parameter;

	// Room for names made up on the spot, such as T_0. The two directions differ: WKS has a name
	// for 11 but cannot be looked up, and ANY looks up as 255 while 255 prints as T_255.
	char buffer[16];

	EXPECT_STREQ("WKS", dns_type_name(11, buffer, sizeof(buffer)));
	EXPECT_STREQ("SRV", dns_type_name(33, buffer, sizeof(buffer)));
	EXPECT_STREQ("T_255", dns_type_name(255, buffer, sizeof(buffer)));
	EXPECT_STREQ("T_0", dns_type_name(0, buffer, sizeof(buffer)));
}

TEST(dns_items, parameters_refused_before_the_query)
{
	// An unknown type word, a list of six values, and AAAA, which dns_type_lookup rejects too.
	const char *refused[] = {"1.2.3.4,example.test,XYZ", "1.2.3.4,example.test,MX,1,2,6", "1.2.3.4,e,AAAA"};

	for (const char *params : refused) {
		item_result result;

		result_init(&result);
		EXPECT_EQ(ITEM_FAIL, net_dns("net.dns", params, 0, &result)) << params;
		EXPECT_EQ(ITEM_FAIL, net_dns_record("net.dns.record", params, 0, &result)) << params;
		result_free(&result);
	}
}

}
