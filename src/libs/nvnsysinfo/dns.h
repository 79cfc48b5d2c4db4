/* The DNS items' view of an answer: the records the platform's resolver returned, in a
 * form the portable code formats, and the one platform call that asks for them. */
#ifndef NVN_DNS_H
#define NVN_DNS_H

#include "nvncommon/common.h"

#define DNS_T_A     1
#define DNS_T_NS    2
#define DNS_T_MD    3
#define DNS_T_MF    4
#define DNS_T_CNAME 5
#define DNS_T_SOA   6
#define DNS_T_MB    7
#define DNS_T_MG    8
#define DNS_T_MR    9
#define DNS_T_NULL  10
#define DNS_T_WKS   11
#define DNS_T_PTR   12
#define DNS_T_HINFO 13
#define DNS_T_MINFO 14
#define DNS_T_MX    15
#define DNS_T_TXT   16
#define DNS_T_SRV   33
#define DNS_T_ANY   255

/* One answer record. Which fields hold data depends on the type:
 *   A: address; NS, MD, MF, CNAME, MB, MG, MR, PTR: names[0];
 *   SOA: names[0] primary server, names[1] mailbox, numbers[0..4] serial, refresh, retry,
 *        expire, default TTL;
 *   NULL: numbers[0] data length; HINFO, TXT: strings; MINFO: names[0], names[1];
 *   MX: numbers[0] preference, names[0]; SRV: numbers[0..2] priority, weight, port, names[0]. */
typedef struct {
	char *name;             /* NULL when the resolver gave the record none */
	int type;
	unsigned char address[4];
	char *names[2];
	unsigned long numbers[5];
	char **strings;
	int string_count;
} dns_record;

/* Asks for the answer records of zone and type: of the server at the numeric address
 * server, or of the system's resolver when server is empty. FAIL when the query failed
 * (the reason logged at debug level). The records are freed with dns_records_free. */
int dns_query(const char *server, const char *zone, int type, dns_record **records, int *count);
void dns_records_free(dns_record *records, int count);

/* Table lookups: the type of a type parameter (ignoring case) or -1; the name of a type,
 * formatted into buffer for types without one. */
int dns_type_lookup(const char *name);
const char *dns_type_name(int type, char *buffer, size_t size);

/* 1 for the types whose data is one name (NS, MD, MF, CNAME, MB, MG, MR, PTR). */
int dns_type_is_one_name(int type);

/* One line per record in text (size bytes, every append bounded by the room left), the
 * last line feed removed. FAIL when a record has no name. */
int dns_format_records(const dns_record *records, int count, char *text, size_t size);

#endif
