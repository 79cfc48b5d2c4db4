/* The running agent in a child process: agent_entry opens the log and the listener,
 * starts the thread table and answers a passive check; a console signal or a cleared
 * running flag ends it with status 0 and the stop line. */
#define GTEST_DONT_DEFINE_FAIL 1
#define GTEST_DONT_DEFINE_SUCCEED 1

#include "temp_path.h"
#include "norvane_agent/threads.h"
#include "nvncommon/settings.h"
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

/* Asks the agent for agent.ping until it listens or the deadline passes. */
bool ping_answered(unsigned short port)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);

	while (std::chrono::steady_clock::now() < deadline) {
		nvn_socket c;
		char *answer = NULL;

		if (SUCCEED == nvn_tcp_open(&c, NULL, "127.0.0.1", port, 5)) {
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
void drive_agent(unsigned short port, stop_kind stop)
{
#ifndef _WIN32
	/* The stop signal must reach the agent's signal thread, never this one. */
	sigset_t set;

	sigemptyset(&set);
	sigaddset(&set, SIGINT);
	sigaddset(&set, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &set, NULL);
#endif

	if (!ping_answered(port)) {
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

	/* As a service stop does: the listener notices at its next connection. */
	agent_running = 0;

	nvn_socket c;

	if (SUCCEED == nvn_tcp_open(&c, NULL, "127.0.0.1", port, 5))
		nvn_socket_close(&c);

	/* This thread stays until the process ends: under Wine, a thread of the threads
	 * library ending while the agent's threads end now and then keeps their handles
	 * from ever being signalled, and the agent would wait for them for good. */
	for (;;)
		std::this_thread::sleep_for(std::chrono::seconds(60));
}

[[noreturn]] void run_agent(unsigned short port, const std::string &log_path, stop_kind stop)
{
	metric_registry_init();
	config_hostname = strdup("unit-host");
	config_server = strdup("127.0.0.1");
	config_listen_ip = strdup("127.0.0.1");
	config_listen_port = port;
	config_start_agents = 1;
	config_timeout = 5;
	config_debug_level = 4;
	config_log_file = strdup(log_path.c_str());

	std::thread(drive_agent, port, stop).detach();
	agent_entry();
	_Exit(4);
}

std::string file_text(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream text;

	text << in.rdbuf();

	return text.str();
}

struct stop_case {
	const char *name;
	stop_kind stop;
	const char *stop_line;
};

const stop_case stop_cases[] = {
	{"signal", STOP_BY_SIGNAL, "Got signal. Exiting ..."},
	{"cleared_flag", STOP_BY_FLAG, "norvane_agentd listener stopped"},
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
	EXPECT_EXIT(run_agent(port, log_path, c.stop), ::testing::ExitedWithCode(0), "");

	std::string log = file_text(log_path);
	const char *lines[] = {"Starting Norvane Agent [unit-host]", "agent #1 started [listener]",
			"Requested [agent.ping]", c.stop_line, "Norvane Agent stopped."};
	size_t at = 0;

	for (const char *line : lines) {
		size_t found = log.find(line, at);

		EXPECT_NE(std::string::npos, found) << "missing in order: " << line << "\n" << log;
		if (std::string::npos != found)
			at = found;
	}

	std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Stops, AgentEntry, ::testing::ValuesIn(stop_cases),
		[](const ::testing::TestParamInfo<stop_case> &info) { return std::string(info.param.name); });

} // namespace
