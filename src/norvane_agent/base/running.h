/* Whether the agent runs: the running flag every worker reads, the one way to clear it,
 * the pause that a stop ends, and the argument each worker thread is started with. */
#ifndef NVN_AGENT_RUNNING_H
#define NVN_AGENT_RUNNING_H

#include "nvncommon/common.h"

#include <atomic>

/* 1 from program start; only ever cleared, by agent_request_stop alone, whoever decides
 * the agent must stop. Every worker reads it. */
extern const std::atomic<int32_t> &agent_running;

/* Asks the agent to stop: clears agent_running, ends the pauses of agent_pause_ms at
 * once, and the socket waits of the threads that watch it within a fraction of a
 * second. */
void agent_request_stop(void);
/* Pauses the calling worker for ms, or until a stop is asked for. */
void agent_pause_ms(unsigned ms);

/* Handed to each worker thread, which releases it once read. */
typedef struct {
	int thread_number;
	void *argument;
} thread_arg;

#endif
