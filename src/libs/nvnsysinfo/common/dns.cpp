/* DNS items: net.dns tells whether a query was answered, net.dns.record shows the answer
 * records one per line. The query goes to the server named by ip, else to the system's
 * resolver. */
#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/dns.h"
#include "nvncommon/key.h"
#include "nvncommon/str.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

const size_t PARAM_SIZE = 2048;
// Room for the whole answer with its terminator: at most 2047 characters are shown, and the rest
// is cut without failing the item.
const size_t RECORD_TEXT_SIZE = 2048;
/* Used when the zone parameter is empty. */
const char *const DEFAULT_ZONE = "example.com";

/* DNS_QUERY: a type parameter names it; DNS_SHOWN: the type column shows the name. */
const int DNS_QUERY = 1, DNS_SHOWN = 2;

struct dns_type_row {
	const char *name;
	int type;
	int use;
};

// Searched by name for queries and by number for display. ANY can be asked for but is not shown by
// name, while WKS is shown but refused as a parameter.
const dns_type_row dns_types[] = {
	{"ANY",   DNS_T_ANY,   DNS_QUERY},
	{"A",     DNS_T_A,     DNS_QUERY | DNS_SHOWN},
	{"NS",    DNS_T_NS,    DNS_QUERY | DNS_SHOWN},
	{"MD",    DNS_T_MD,    DNS_QUERY | DNS_SHOWN},
	{"MF",    DNS_T_MF,    DNS_QUERY | DNS_SHOWN},
	{"CNAME", DNS_T_CNAME, DNS_QUERY | DNS_SHOWN},
	{"SOA",   DNS_T_SOA,   DNS_QUERY | DNS_SHOWN},
	{"MB",    DNS_T_MB,    DNS_QUERY | DNS_SHOWN},
	{"MG",    DNS_T_MG,    DNS_QUERY | DNS_SHOWN},
	{"MR",    DNS_T_MR,    DNS_QUERY | DNS_SHOWN},
	{"NULL",  DNS_T_NULL,  DNS_QUERY | DNS_SHOWN},
	{"WKS",   DNS_T_WKS,   DNS_SHOWN},
	{"PTR",   DNS_T_PTR,   DNS_QUERY | DNS_SHOWN},
	{"HINFO", DNS_T_HINFO, DNS_QUERY | DNS_SHOWN},
	{"MINFO", DNS_T_MINFO, DNS_QUERY | DNS_SHOWN},
	{"MX",    DNS_T_MX,    DNS_QUERY | DNS_SHOWN},
	{"TXT",   DNS_T_TXT,   DNS_QUERY | DNS_SHOWN},
	{"SRV",   DNS_T_SRV,   DNS_QUERY | DNS_SHOWN},
};

/* A text of fixed room: appends past the end are cut there. */
struct bounded_text {
	char *text;
	size_t size;
	// Characters written so far, which is also where the next append starts.
	size_t length;
};

NVN_PRINTF(2, 3) void append(bounded_text *t, const char *format, ...)
{
	va_list args;

	// Only the terminator's place is left. With a size of 2048 this is reached at length 2047, and
	// later appends do nothing.
	if (t->length + 1 >= t->size)
		return;

	va_start(args, format);
	t->length += bounded_vprintf(t->text + t->length, t->size - t->length, format, args);
	va_end(args);
}

const char *text_or_empty(const char *text)
{
	return NULL != text ? text : "";
}

// Writes the part after the type column. Each piece brings its own leading blank, and a type
// without a case here adds nothing, so its line ends after the type.
void append_record_data(bounded_text *t, const dns_record *r)
{
	if (dns_type_is_one_name(r->type)) {
		append(t, " %s", text_or_empty(r->names[0]));
		return;
	}

	switch (r->type) {
		case DNS_T_A:
			append(t, " %u.%u.%u.%u", r->address[0], r->address[1], r->address[2], r->address[3]);
			break;
		case DNS_T_SOA:
			append(t, " %s %s %lu %lu %lu %lu %lu", text_or_empty(r->names[0]), text_or_empty(r->names[1]),
					r->numbers[0], r->numbers[1], r->numbers[2], r->numbers[3], r->numbers[4]);
			break;
		case DNS_T_NULL:
			append(t, " len:%lu", r->numbers[0]);
			break;
		// Each string gets its own quotes, so a and b come out as "a" "b". TXT below puts them in
		// one pair, as "a b".
		case DNS_T_HINFO:
			for (int i = 0; i < r->string_count; i++)
				append(t, " \"%s\"", text_or_empty(r->strings[i]));
			break;
		case DNS_T_MINFO:
			append(t, " %s %s", text_or_empty(r->names[0]), text_or_empty(r->names[1]));
			break;
		// The preference comes before the name: 10 and mail give " 10 mail".
		case DNS_T_MX:
			append(t, " %hu %s", (unsigned short)r->numbers[0], text_or_empty(r->names[0]));
			break;
		case DNS_T_TXT:
			append(t, " \"");

			for (int i = 0; i < r->string_count; i++) {
				append(t, "%s", text_or_empty(r->strings[i]));

				/* The blank between strings, none after the last. */
				if (i + 1 < r->string_count)
					append(t, " ");
			}

			append(t, "\"");
			break;
		case DNS_T_SRV:
			append(t, " %hu %hu %hu %s", (unsigned short)r->numbers[0], (unsigned short)r->numbers[1],
					(unsigned short)r->numbers[2], text_or_empty(r->names[0]));
			break;
		default:
			break;
	}
}

// Shared by both items. Up to five parameters are accepted, of which the first three are read:
// server, zone and type.
int dns_item(const char *params, item_result *result, bool records_wanted)
{
	char ip[PARAM_SIZE], zone[PARAM_SIZE], type_text[PARAM_SIZE];
	dns_record *records = NULL;
	int count = 0, type;

	if (5 < param_count(params))
		return ITEM_FAIL;

	/* Absent and empty parameters are alike; a present one that does not fit fails. */
	const struct {
		int n;
		char *buffer;
	} wanted[] = {{1, ip}, {2, zone}, {3, type_text}};

	for (const auto &w : wanted) {
		*w.buffer = '\0';

		if (w.n <= param_count(params) && 0 != param_get(params, w.n, w.buffer, PARAM_SIZE))
			return ITEM_FAIL;
	}

	if ('\0' == *zone)
		bounded_copy(zone, DEFAULT_ZONE, sizeof(zone));

	// An empty type asks for SOA. A name the table does not allow in queries fails before anything
	// is sent.
	if (-1 == (type = '\0' == *type_text ? DNS_T_SOA : dns_type_lookup(type_text)))
		return ITEM_FAIL;

	int rc = dns_query(ip, zone, type, &records, &count);

	// For net.dns a failed query is a valid measurement, reported as 0. The item itself fails only
	// on bad parameters. The records are released here too, and a null list is accepted.
	if (!records_wanted) {
		result_set_uint64(result, SUCCEED == rc ? 1 : 0);
		dns_records_free(records, count);
		return ITEM_OK;
	}

	if (SUCCEED != rc)
		return ITEM_FAIL;

	char text[RECORD_TEXT_SIZE];

	// The text is complete after this call, so the records can be released before the outcome is
	// checked, which covers both paths.
	rc = dns_format_records(records, count, text, sizeof(text));
	dns_records_free(records, count);

	if (SUCCEED != rc)
		return ITEM_FAIL;

	result_set_text(result, text);

	return ITEM_OK;
}

}

// Ignores case but needs equal lengths: mx finds MX, while M alone would otherwise match MD on its
// first letter. Returns -1 when nothing fits.
int dns_type_lookup(const char *name)
{
	for (const dns_type_row &row : dns_types) {
		if (0 != (row.use & DNS_QUERY) && strlen(row.name) == strlen(name) &&
				0 == compare_nocase_n(row.name, name, strlen(name)))
			return row.type;
	}

	return -1;
}

// Returns either a constant from the table or the caller's buffer, so the result must not be freed
// and may last only as long as buffer. An unlisted type 999 becomes T_999.
const char *dns_type_name(int type, char *buffer, size_t size)
{
	for (const dns_type_row &row : dns_types) {
		if (0 != (row.use & DNS_SHOWN) && row.type == type)
			return row.name;
	}

	bounded_printf(buffer, size, "T_%d", type);

	return buffer;
}

// Writes one line per record. No records give an empty text and SUCCEED. The size must be at least
// 1, because the terminator is written first.
int dns_format_records(const dns_record *records, int count, char *text, size_t size)
{
	bounded_text t = {text, size, 0};
	// The longest text, T_ with an eleven-character negative number, takes 14 bytes with its
	// terminator.
	char type_buffer[16];

	*text = '\0';

	for (int i = 0; i < count; i++) {
		const dns_record *r = &records[i];

		if (NULL == r->name)
			return FAIL;

		// The width is a minimum: an 11-letter name is followed by nine blanks, and one longer
		// than 20 is kept whole and pushes the other columns right.
		append(&t, "%-20s", r->name);
		append(&t, " %-8s", dns_type_name(r->type, type_buffer, sizeof(type_buffer)));
		append_record_data(&t, r);
		append(&t, "\n");
	}

	/* The last line's feed; a text cut at the room's end has none. */
	if (0 < t.length && '\n' == text[t.length - 1])
		text[--t.length] = '\0';

	return SUCCEED;
}

int dns_type_is_one_name(int type)
{
	switch (type) {
		case DNS_T_NS:
		case DNS_T_MD:
		case DNS_T_MF:
		case DNS_T_CNAME:
		case DNS_T_MB:
		case DNS_T_MG:
		case DNS_T_MR:
		case DNS_T_PTR:
			return 1;
		default:
			return 0;
	}
}

// Both name slots are released whatever the record's type, so an unused one must be null and not
// left unset. The string_count has to match the entries really held in strings.
void dns_records_free(dns_record *records, int count)
{
	if (NULL == records)
		return;

	for (int i = 0; i < count; i++) {
		dns_record *r = &records[i];

		NVN_FREE(r->name);
		NVN_FREE(r->names[0]);
		NVN_FREE(r->names[1]);

		for (int j = 0; j < r->string_count; j++)
			NVN_FREE(r->strings[j]);

		NVN_FREE(r->strings);
	}

	free(records);
}

int net_dns(const char *key, const char *params, unsigned flags, item_result *result)
{
	return dns_item(params, result, false);
}

int net_dns_record(const char *key, const char *params, unsigned flags, item_result *result)
{
	return dns_item(params, result, true);
}
