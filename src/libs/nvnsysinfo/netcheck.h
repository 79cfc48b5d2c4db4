/* The protocol steps behind the network service checks, apart from their item handlers
 * so that the tests can drive them. Each check returns SUCCEED and stores 0 or 1. */
#ifndef NVN_NETCHECK_H
#define NVN_NETCHECK_H

#include "nvncommon/common.h"

#define NTP_PACKET_SIZE      48
#define NTP_ORIGINATE_OFFSET 24
#define NTP_TRANSMIT_OFFSET  40

typedef struct {
	int version;
	int mode;
	double transmit_time; /* seconds since 1900-01-01 */
} ntp_packet_info;

/* request, expect and close_text may each be NULL. */
int tcp_expect_check(const char *host, unsigned short port, int timeout, const char *request, const char *expect,
		const char *close_text, int *value);
int ssh_check(const char *host, unsigned short port, int timeout, int *value);
int check_telnet(const char *host, unsigned short port, int timeout, int *value);
int ntp_check(const char *host, unsigned short port, int timeout, int *value);

/* The length of the protocol version an SSH identification line carries after "SSH-". */
size_t ssh_version_length(const char *reply);
/* Fills the 48-byte client request for the time now (seconds since 1900). */
void pack_ntp_request(unsigned char *request, double now);
int unpack_ntp(ntp_packet_info *info, const unsigned char *request, const unsigned char *answer, size_t answer_size);

#endif
