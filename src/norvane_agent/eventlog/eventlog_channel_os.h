/* The platform side of reading event log channels: the system's reader of them. */
#ifndef NVN_EVENTLOG_CHANNEL_OS_H
#define NVN_EVENTLOG_CHANNEL_OS_H

#include "norvane_agent/eventlog/eventlog_channel.h"

const eventlog_channel_reader *eventlog_channel_system_reader(void);

#endif
