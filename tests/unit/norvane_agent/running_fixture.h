/* The agent's running flag for tests that run a worker's loop, or a stop, more than once:
 * the agent itself never runs again after a stop, so only tests set the flag back. */
#ifndef NVN_TEST_RUNNING_FIXTURE_H
#define NVN_TEST_RUNNING_FIXTURE_H

#include "norvane_agent/base/running.h"

#include <atomic>

/* The flag is defined writable; agent_request_stop is the program's one writer. */
inline void agent_running_set(int32_t value)
{
	const_cast<std::atomic<int32_t> &>(agent_running).store(value);
}

/* Puts the flag back as it was when the test began. */
struct agent_running_saved {
	int32_t value = agent_running;

	~agent_running_saved()
	{
		agent_running_set(value);
	}
};

#endif
