/* Names under which the agent is known to the service control manager and the event
 * log; -m rewrites both with the host name. */
#include "norvane_agent/service.h"

char service_name[64] = "Norvane Agent";
char event_source_name[64] = "Norvane Agent";
