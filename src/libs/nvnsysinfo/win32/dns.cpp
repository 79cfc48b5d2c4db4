/* The DNS API under the DNS items: DnsQuery_W, with the named server as its server list,
 * and the answer records copied into the portable form. */
#include "nvnsysinfo/dns.h"
#include "nvncommon/str.h"
#include "nvncommon/wide.h"
#include "nvnlog/log.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <windns.h>

#include <stddef.h>
#include <string.h>

namespace {

// Runs one DNS query and hands back the answer section as an array of dns_record. dns_query picks
// the server, calls the API and passes each answer to copy_record, which fills the fields that
// belong to its type. Text is duplicated through name_copy, so the result does not depend on the
// API's record list, which is released before the return.
const size_t NAME_SIZE = 2048;

// Converts through a stack buffer and returns a heap copy that belongs to the record; a null name
// stays null.
char *name_copy(const wchar_t *name)
{
	char buffer[NAME_SIZE];

	if (NULL == name)
		return NULL;

	return NVN_STRDUP(NULL, wide_to_utf8_buffer(name, buffer, sizeof(buffer)));
}

/* The record's data is read only as far as the API says it holds: a short record is
 * shown without its data instead of being read past its end. */
bool holds(const DNS_RECORDW *r, size_t size)
{
	return size <= r->wDataLength;
}

void copy_strings(dns_record *out, const DNS_RECORDW *r)
{
	const DNS_TXT_DATAW *txt = &r->Data.TXT;

	// The count itself must lie within the data before it is read; the second check then covers
	// the pointers it announces. In a 64-bit build two strings need 8 + 2 * 8 = 24 bytes.
	if (!holds(r, offsetof(DNS_TXT_DATAW, pStringArray)))
		return;

	DWORD count = txt->dwStringCount;

	if (!holds(r, offsetof(DNS_TXT_DATAW, pStringArray) + count * sizeof(PWSTR)))
		return;

	// The extra slot keeps the allocation from being of zero size when the record has no strings.
	out->strings = (char **)NVN_CALLOC(NULL, count + 1, sizeof(char *));
	out->string_count = (int)count;

	for (DWORD i = 0; i < count; i++)
		out->strings[i] = name_copy(txt->pStringArray[i]);
}

// Zeroing first means that a short record, or a type without a case here, still carries its name
// and type, with the other fields zero or null.
void copy_record(dns_record *out, const DNS_RECORDW *r)
{
	memset(out, 0, sizeof(*out));
	out->name = name_copy(r->pName);
	out->type = r->wType;

	if (dns_type_is_one_name(r->wType)) {
		if (holds(r, sizeof(DNS_PTR_DATAW)))
			out->names[0] = name_copy(r->Data.PTR.pNameHost);

		return;
	}

	switch (r->wType) {
		case DNS_T_A:
			// The address is already in network order, so its four bytes are copied as they lie
			// and must not be swapped.
			if (holds(r, sizeof(DNS_A_DATA)))
				memcpy(out->address, &r->Data.A.IpAddress, 4);
			break;
		case DNS_T_SOA:
			if (holds(r, sizeof(DNS_SOA_DATAW))) {
				out->names[0] = name_copy(r->Data.SOA.pNamePrimaryServer);
				out->names[1] = name_copy(r->Data.SOA.pNameAdministrator);
				out->numbers[0] = r->Data.SOA.dwSerialNo;
				out->numbers[1] = r->Data.SOA.dwRefresh;
				out->numbers[2] = r->Data.SOA.dwRetry;
				out->numbers[3] = r->Data.SOA.dwExpire;
				out->numbers[4] = r->Data.SOA.dwDefaultTtl;
			}
			break;
		case DNS_T_NULL:
			// Only the byte count is taken, so the record needs to reach no further than the start
			// of Data.
			if (holds(r, offsetof(DNS_NULL_DATA, Data)))
				out->numbers[0] = r->Data.Null.dwByteCount;
			break;
		// Both types carry a counted array of strings, so HINFO can be read through the TXT
		// layout.
		case DNS_T_HINFO:
		case DNS_T_TXT:
			copy_strings(out, r);
			break;
		case DNS_T_MINFO:
			if (holds(r, sizeof(DNS_MINFO_DATAW))) {
				out->names[0] = name_copy(r->Data.MINFO.pNameMailbox);
				out->names[1] = name_copy(r->Data.MINFO.pNameErrorsMailbox);
			}
			break;
		case DNS_T_MX:
			if (holds(r, sizeof(DNS_MX_DATAW))) {
				out->numbers[0] = r->Data.MX.wPreference;
				out->names[0] = name_copy(r->Data.MX.pNameExchange);
			}
			break;
		case DNS_T_SRV:
			if (holds(r, sizeof(DNS_SRV_DATAW))) {
				out->numbers[0] = r->Data.SRV.wPriority;
				out->numbers[1] = r->Data.SRV.wWeight;
				out->numbers[2] = r->Data.SRV.wPort;
				out->names[0] = name_copy(r->Data.SRV.pNameTarget);
			}
			break;
		default:
			break;
	}
}

}

// An empty server means the system's own resolvers. On failure the outputs stay null and 0;
// success with no answer records leaves them the same, so callers must look at the count as well
// as the return value.
int dns_query(const char *server, const char *zone, int type, dns_record **records, int *count)
{
	IP4_ARRAY servers;
	PIP4_ARRAY server_list = NULL;
	DWORD options = DNS_QUERY_STANDARD;
	PDNS_RECORD results = NULL;

	*records = NULL;
	*count = 0;

	if ('\0' != *server) {
		struct in_addr address;

		if (1 != inet_pton(AF_INET, server, &address)) {
			nvn_log(LOGLEVEL_DEBUG, "DNS query error: [%s] is not an IPv4 address", server);
			return FAIL;
		}

		servers.AddrCount = 1;
		// Both sides hold the address in network order, so no conversion is needed.
		servers.AddrArray[0] = address.s_addr;
		server_list = &servers;
		/* A cached answer would say nothing about the server that was named. */
		options |= DNS_QUERY_BYPASS_CACHE;
	}

	wchar_t *wzone = utf8_to_wide(zone);
	DNS_STATUS status = DnsQuery_W(wzone, (WORD)type, options, server_list, &results, NULL);

	NVN_FREE(wzone);

	if (0 != status) {
		nvn_log(LOGLEVEL_DEBUG, "DnsQuery_W() failed: %s", nvn_system_error_text((unsigned long)status));
		return FAIL;
	}

	// The first pass counts the answers to size the array and the second fills it. Both must use
	// the same section test, or the copy would run past the allocation.
	int n = 0;

	for (const DNS_RECORDW *r = results; NULL != r; r = r->pNext) {
		if (DnsSectionAnswer == r->Flags.S.Section)
			n++;
	}

	if (0 < n)
		*records = (dns_record *)NVN_CALLOC(NULL, (size_t)n, sizeof(dns_record));

	for (const DNS_RECORDW *r = results; NULL != r; r = r->pNext) {
		if (DnsSectionAnswer == r->Flags.S.Section)
			copy_record(&(*records)[(*count)++], r);
	}

	DnsRecordListFree(results, DnsFreeRecordList);

	return SUCCEED;
}
