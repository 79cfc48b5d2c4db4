/* The value store of the log readers' tests: it keeps every value it is handed, with the
 * position, time and check that came with it, refuses every value from a given count on and
 * can ask the agent to stop at a given count. */
#ifndef NVN_TESTS_VALUE_STORE_H
#define NVN_TESTS_VALUE_STORE_H

#include "nvncommon/common.h"
#include "norvane_agent/base/running.h"

#include <stdint.h>

#include <string>
#include <vector>

struct stored_value {
	std::string value;
	uint64_t lastlogsize;
	int mtime;  /* -1: the value came without one */
	std::string key;
	unsigned char persistent;
};

inline std::vector<stored_value> stored;
/* The number of values kept before the store refuses; SIZE_MAX refuses none. */
inline size_t refuse_from = SIZE_MAX;
/* The agent is asked to stop once this many values are stored, as a service stop comes
 * in the middle of a pass; SIZE_MAX asks for none. */
inline size_t stop_at = SIZE_MAX;

/* A process_value_func. */
inline int store_value(const char *server, unsigned short port, const char *host, const char *key,
                       const char *value, uint64_t *lastlogsize, int *mtime, uint32_t *timestamp,
                       const char *source, unsigned short *severity, uint32_t *eventid,
                       unsigned char persistent)
{
	if (stored.size() >= refuse_from)
		return FAIL;

	stored.push_back({value, *lastlogsize, NULL != mtime ? *mtime : -1, key, persistent});

	if (stored.size() == stop_at)
		agent_request_stop();

	return SUCCEED;
}

/* Empties the store and lets it take every value again. */
inline void reset_store(void)
{
	stored.clear();
	refuse_from = SIZE_MAX;
	stop_at = SIZE_MAX;
}

#endif
