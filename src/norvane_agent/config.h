/* The agent's settings table and the checks that make a configuration usable. */
#ifndef NVN_AGENT_CONFIG_H
#define NVN_AGENT_CONFIG_H

#include "nvncommon/settings.h"

/* requirement 1: -t and -p (file optional, start-up checks skipped); 0: running and
 * the service tasks. */
void load_agent_config(int requirement);
void free_config_lists(void);

#endif
