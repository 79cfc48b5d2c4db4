/* Address texts: the IPv6 check and the split of "host:port" and "[v6]:port". */
#ifndef NVN_ADDRESS_H
#define NVN_ADDRESS_H

#include "nvncommon/common.h"

int is_ip6(const char *text);
int parse_address_port(char *text, char **host, unsigned short *port, unsigned short default_port);

#endif
