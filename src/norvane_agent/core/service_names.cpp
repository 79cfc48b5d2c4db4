/* The name under which the agent is known to the service control manager; -m rewrites
 * it (and the log's event source name) with the host name. */
#include "norvane_agent/core/service.h"
#include "nvncommon/version.h"

char service_name[64] = NVN_PRODUCT_NAME;
