/* Passive checks: the listener threads that answer one item key per connection. */
#ifndef NVN_LISTENER_H
#define NVN_LISTENER_H

#include "nvncomms/comms.h"

unsigned listener_worker(void *argument);
void serve_passive_request(nvn_socket *s);

#endif
