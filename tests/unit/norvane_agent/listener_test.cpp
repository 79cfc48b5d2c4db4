/* The listener loop against a scripted network: the count of consecutive accept errors
 * and its warning, the pause after a failed accept and none after a refused peer, and
 * the stop. */

#include "count_of.h"
#include "eventlog_fixture.h"
#include "norvane_agent/core/listener.h"
#include "norvane_agent/core/threads.h"
#include "running_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/* The results the accepts give in turn; the last one comes with the agent's stop, as a
 * service stop is noticed by a listener blocked in accept. */
struct script {
	std::vector<int> accepts;
	bool peer_allowed;
	size_t accept_calls;
	int served, released;
	std::vector<int> pauses;
};

script *current;

int scripted_accept(nvn_socket *)
{
	size_t i = current->accept_calls++;

	if (current->accepts.size() <= i + 1)
		agent_request_stop();

	return i < current->accepts.size() ? current->accepts[i] : FAIL;
}

int scripted_peer_allowed(nvn_socket *, const char *, int)
{
	return current->peer_allowed ? SUCCEED : FAIL;
}

void scripted_serve(nvn_socket *)
{
	current->served++;
}

void scripted_release(nvn_socket *)
{
	current->released++;
}

void scripted_pause(int ms)
{
	current->pauses.push_back(ms);
}

const listener_calls scripted_calls = {scripted_accept, scripted_peer_allowed, scripted_serve, scripted_release,
		scripted_pause};

std::vector<int> repeat(std::vector<int> v, int result, int times)
{
	v.insert(v.end(), (size_t)times, result);
	return v;
}

TEST(listener_loop, errors_pauses_and_stop)
{
	const struct {
		const char *name;
		std::vector<int> accepts;
		bool peer_allowed;
		int served, released;
		size_t pauses;   /* each of a second */
		size_t warnings;
	} cases[] = {
		/* The count passes 1000 at the 1002nd failure in a row, and again 1002 later; no
		 * pause after the failure that comes with the stop. */
		{"failed accepts", repeat({}, FAIL, 2004), true, 0, 0, 2003, 2},
		{"an accepted connection starts the count again", repeat(repeat(repeat({}, FAIL, 1001), SUCCEED, 1), FAIL,
				1001), true, 1, 1, 2001, 0},
		{"refused peers are released without a pause", {SUCCEED, SUCCEED, SUCCEED, FAIL}, false, 0, 3, 0, 0},
		{"allowed peers are served", {SUCCEED, SUCCEED}, true, 2, 2, 0, 0},
		/* Silent or reset before the request: no pause, and the count of errors goes on. */
		{"lost connections", repeat(repeat(repeat({}, FAIL, 1001), NVN_ACCEPT_LOST, 3), FAIL, 1), true, 0, 0, 1001,
				1},
		{"stopped before the first accept", {}, true, 0, 0, 0, 0},
	};
	agent_running_saved saved;

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fake_eventlog::captured_log log;
		script run = {c.accepts, c.peer_allowed, 0, 0, 0, {}};
		nvn_socket s;

		current = &run;
		agent_running_set(c.accepts.empty() ? 0 : 1);
		listener_loop(&s, &scripted_calls);

		EXPECT_EQ(c.accepts.size(), run.accept_calls);
		EXPECT_EQ(c.served, run.served);
		EXPECT_EQ(c.released, run.released);
		EXPECT_EQ(std::vector<int>(c.pauses, 1000), run.pauses);
		EXPECT_EQ(0, agent_running);

		std::string text = log.text();

		EXPECT_EQ(c.warnings, count_of(text, "Too many consecutive errors on accept() call."));
		EXPECT_EQ(1u, count_of(text, "norvane_agentd listener stopped")) << text;
	}

	current = NULL;
}

} // namespace
