/* The running agent in a child process: agent_entry opens the log and the listener,
 * starts the thread table and answers a passive check; a console signal or a cleared
 * running flag ends it with status 0 and the stop line. */

#include "temp_path.h"
#include "norvane_agent/core/threads.h"
#include "norvane_agent/base/settings.h"
#include "nvncomms/comms.h"
#include "nvncomms/socket.h"
#include "nvnsysinfo/sysinfo.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#ifndef _WIN32
#include <pthread.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

enum stop_kind { STOP_BY_SIGNAL, STOP_BY_FLAG };

unsigned short free_port(void)
{
	nvn_socket s;
	unsigned short port = 0;

	if (SUCCEED != nvn_tcp_listen(&s, "127.0.0.1", 0) || SUCCEED != nvn_sock_local_port(s.listen_sockets[0], &port))
		return 0;

	nvn_tcp_unlisten(&s);

	return port;
}

/* Asks the agent for agent.ping at address until it listens or the deadline passes. */
bool ping_answered(const char *address, unsigned short port)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);

	while (std::chrono::steady_clock::now() < deadline) {
		nvn_socket c;
		char *answer = NULL;

		if (SUCCEED == nvn_tcp_open(&c, NULL, address, port, 5)) {
			bool ok = SUCCEED == nvn_socket_send(&c, "agent.ping", 0, 5) &&
					FAIL != nvn_socket_recv(&c, &answer, 0, 5) && 0 == strcmp(answer, "1");

			nvn_socket_close(&c);
			return ok;
		}

		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}

	return false;
}

/* The peer of the agent under test; a failed check ends the child with status 3. */
void drive_agent(const char *address, unsigned short port, stop_kind stop)
{
#ifndef _WIN32
	/* The stop signal must reach the agent's signal thread, never this one. */
	sigset_t set;

	sigemptyset(&set);
	sigaddset(&set, SIGINT);
	sigaddset(&set, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &set, NULL);
#endif

	if (!ping_answered(address, port)) {
		fprintf(stderr, "no answer to agent.ping\n");
		_Exit(3);
	}

	if (STOP_BY_SIGNAL == stop) {
#ifdef _WIN32
		raise(SIGINT);
#else
		kill(getpid(), SIGTERM);
#endif
		return;
	}

	/* As a service stop does; no connection comes to wake the listener. */
	agent_request_stop();

	/* This thread stays until the process ends: under Wine, a thread of the threads
	 * library ending while the agent's threads end now and then keeps their handles
	 * from ever being signalled, and the agent would wait for them for good. */
	for (;;)
		std::this_thread::sleep_for(std::chrono::seconds(60));
}

[[noreturn]] void run_agent(const char *listen_ip, const char *address, unsigned short port,
		const std::string &log_path, stop_kind stop)
{
	metric_registry_init();
	config_hostname = strdup("unit-host");
	/* A connection to 127.0.0.2 may come from 127.0.0.1. */
	config_server = strdup("127.0.0.1,127.0.0.2");
	config_listen_ip = strdup(listen_ip);
	config_listen_port = port;
	config_start_agents = 1;
	config_timeout = 5;
	config_debug_level = 4;
	config_log_file = strdup(log_path.c_str());

	std::thread(drive_agent, address, port, stop).detach();
	agent_entry();

	/* Only a cleared flag gives the stop back to the caller, as to a service's main
	 * function; after a signal agent_entry ends the process itself. */
	_Exit(STOP_BY_FLAG == stop ? 0 : 4);
}

std::string file_text(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream text;

	text << in.rdbuf();

	return text.str();
}

/* Matches a child's standard error that does not hold the text. */
class lacks_text : public ::testing::MatcherInterface<const std::string &> {
public:
	explicit lacks_text(const char *text) : text_(text) {}

	bool MatchAndExplain(const std::string &output, ::testing::MatchResultListener *) const override
	{
		return std::string::npos == output.find(text_);
	}

	void DescribeTo(std::ostream *os) const override
	{
		*os << "does not contain \"" << text_ << "\"";
	}

private:
	std::string text_;
};

::testing::Matcher<const std::string &> lacks(const char *text)
{
	return ::testing::MakeMatcher(new lacks_text(text));
}

struct stop_case {
	const char *name;
	stop_kind stop;
	const char *listen_ip;
	const char *address;  /* where the agent is asked */
	/* Lines that come after the answer and before the stop line, in any order. */
	std::vector<const char *> stop_lines;
};

const stop_case stop_cases[] = {
	{"signal", STOP_BY_SIGNAL, "127.0.0.1", "127.0.0.1", {"Got signal. Exiting ..."}},
	/* Every worker thread has ended before the stop is logged. */
	{"cleared_flag", STOP_BY_FLAG, "127.0.0.1", "127.0.0.1",
			{"norvane_agentd collector stopped", "norvane_agentd listener stopped"}},
	/* The listener is woken where it listens, not at the first entry of ListenIP. */
	{"listening_after_an_empty_entry", STOP_BY_FLAG, ",127.0.0.2", "127.0.0.2",
			{"norvane_agentd collector stopped", "norvane_agentd listener stopped"}},
};

class AgentEntry : public ::testing::TestWithParam<stop_case> {};

TEST_P(AgentEntry, AnswersThenStopsWithStatusZero)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");

	const stop_case &c = GetParam();
	/* The child runs this body again from the start: the name must come out the same. */
	std::filesystem::path dir = std::filesystem::u8path(test_temp_path("agent_entry_" + std::string(c.name)));

	if (!::testing::internal::InDeathTestChild()) {
		std::filesystem::remove_all(dir);
		std::filesystem::create_directories(dir);
	}
	std::string log_path = (dir / "agent.log").string();
	unsigned short port = free_port();

	ASSERT_NE(0, port);
	EXPECT_EXIT(run_agent(c.listen_ip, c.address, port, log_path, c.stop), ::testing::ExitedWithCode(0),
			lacks("Something impossible"));

	std::string log = file_text(log_path);
	const char *lines[] = {"Starting Norvane Agent [unit-host]", "agent #1 started [listener]",
			"Requested [agent.ping]", "Norvane Agent stopped."};
	size_t at = 0, answered = 0;

	for (const char *line : lines) {
		size_t found = log.find(line, at);

		EXPECT_NE(std::string::npos, found) << "missing in order: " << line << "\n" << log;
		if (std::string::npos == found)
			break;
		if (0 == strcmp(line, "Requested [agent.ping]"))
			answered = found;
		at = found;
	}

	EXPECT_EQ(std::string::npos, log.find("did not all stop")) << log;

	/* at is where the stop line is; the threads end in any order before it. */
	for (const char *line : c.stop_lines) {
		size_t found = log.find(line, answered);

		EXPECT_TRUE(std::string::npos != found && found < at) << "not between the answer and the stop line: "
				<< line << "\n" << log;
	}

	std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Stops, AgentEntry, ::testing::ValuesIn(stop_cases),
		[](const ::testing::TestParamInfo<stop_case> &info) { return std::string(info.param.name); });

} // namespace
