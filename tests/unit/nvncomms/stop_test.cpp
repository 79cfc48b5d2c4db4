/* Waits of a thread that watches a stop, against a peer that holds its connection and says
 * nothing, or a listener that takes no more connections: a stop ends each kind of wait,
 * the connect's too, within a fraction of a second, a wait begun after it takes only what
 * is there, and a thread that does not watch waits to its time-out. */
#include "full_backlog.h"
#include "loopback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

/* Each wait the exchange of a thread can be in, on a connection whose deadline is far. */
struct wait_case {
	const char *name;
	int (*wait)(nvn_socket *c);
};

int receive(nvn_socket *c)
{
	char *answer;

	return nvn_socket_recv(c, &answer, 0, 0);
}

int receive_until_close(nvn_socket *c)
{
	char *answer;

	return nvn_socket_recv(c, &answer, NVN_RECV_UNTIL_CLOSE, 0);
}

int receive_whole_answer(nvn_socket *c)
{
	char *answer = NULL;
	size_t length;
	int rc = nvn_socket_recv_until_close_by(c, &answer, &length, 1024, 30);

	free(answer);

	return rc;
}

/* More than the buffers of both ends take: the send waits for the peer, which never reads. */
int send_more_than_fits(nvn_socket *c)
{
	static const std::string big(64 * 1024 * 1024, 'x');

	return nvn_socket_send(c, big.c_str(), NVN_SEND_FRAMED, 0);
}

const wait_case wait_cases[] = {
	{"receive", receive},
	{"receive until close", receive_until_close},
	{"receive a whole answer", receive_whole_answer},
	{"send", send_more_than_fits},
};

/* The stop the test thread's waits watch, cleared by stop_after; the watch ends with it. */
struct watched_stop {
	std::atomic<int32_t> running{1};
	std::thread stopper;

	explicit watched_stop(bool watch)
	{
		if (watch)
			nvn_comms_watch_stop(&running);
	}

	void stop_after(int ms)
	{
		stopper = std::thread([this, ms]() {
			std::this_thread::sleep_for(std::chrono::milliseconds(ms));
			running = 0;
		});
	}

	~watched_stop()
	{
		if (stopper.joinable())
			stopper.join();

		nvn_comms_watch_stop(NULL);
	}
};

/* A connection of one exchange with timeout seconds to a peer that holds it silently;
 * with first, the peer has sent that much already. */
struct silent_exchange {
	nvn_socket listener;
	nvn_socket c;
	bool open = false;

	bool start(int timeout, const std::string &first = "")
	{
		unsigned short port = 0;

		if (!listen_loopback(&listener, "127.0.0.1", &port))
			return false;

		/* The peer connects, is accepted, and the test connects to it back: the peer side
		 * is the accepted record, the test's the one opened for the exchange. */
		std::thread accepting([&]() {
			if (SUCCEED == nvn_socket_accept(&listener) && !first.empty())
				nvn_sock_send(listener.socket, first.data(), first.size());
		});

		open = SUCCEED == nvn_tcp_open_exchange(&c, NULL, "127.0.0.1", port, timeout);
		accepting.join();

		return open;
	}

	~silent_exchange()
	{
		if (open)
			nvn_socket_close(&c);

		nvn_socket_release(&listener);
		nvn_tcp_unlisten(&listener);
	}
};

std::string interrupted_text(void)
{
	nvn_sock_set_interrupted();

	return nvn_sock_last_error_text();
}

} // namespace

TEST(stop, ends_each_wait_of_a_watching_thread)
{
	const std::string interrupted = interrupted_text();

	for (const wait_case &w : wait_cases) {
		SCOPED_TRACE(w.name);
		silent_exchange x;
		watched_stop stop(true);

		ASSERT_TRUE(x.start(30));
		stop.stop_after(300);

		auto start = std::chrono::steady_clock::now();
		int rc = w.wait(&x.c);
		double took = seconds_since(start);

		EXPECT_EQ(FAIL, rc);
		EXPECT_LT(0.25, took);
		EXPECT_GT(3.0, took);
		EXPECT_NE(std::string::npos, std::string(nvn_comms_error()).find(interrupted)) << nvn_comms_error();
	}
}

TEST(stop, ends_a_connect_that_waits)
{
	nvn_socket_handle full;
	unsigned short port = full_backlog_open(&full);
	nvn_socket first, c;

	ASSERT_NE(0, port);
	/* The only room of the listener is taken: the next handshake is not answered. */
	ASSERT_EQ(SUCCEED, nvn_tcp_open(&first, NULL, "127.0.0.1", port, 5));

	{
		watched_stop stop(true);

		stop.stop_after(300);

		auto start = std::chrono::steady_clock::now();
		int rc = nvn_tcp_open_exchange(&c, NULL, "127.0.0.1", port, 30);
		double took = seconds_since(start);

		EXPECT_EQ(FAIL, rc);
		EXPECT_LT(0.25, took);
		EXPECT_GT(3.0, took);
		EXPECT_NE(std::string::npos, std::string(nvn_comms_error()).find(interrupted_text())) << nvn_comms_error();

		if (SUCCEED == rc)
			nvn_socket_close(&c);
	}

	nvn_socket_close(&first);
	full_backlog_close(full);
}

TEST(stop, a_wait_begun_after_the_stop_takes_what_is_there)
{
	const std::string answer = frame("already here");
	silent_exchange with_answer, without;
	watched_stop stop(true);
	char *text;

	ASSERT_TRUE(with_answer.start(30, answer));
	ASSERT_TRUE(without.start(30));
	ASSERT_EQ(1, nvn_sock_wait_data(with_answer.c.socket, 5000));
	stop.running = 0;

	ASSERT_EQ((int)strlen("already here"), nvn_socket_recv(&with_answer.c, &text, 0, 0));
	EXPECT_STREQ("already here", text);

	auto start = std::chrono::steady_clock::now();

	EXPECT_EQ(FAIL, receive(&without.c));
	EXPECT_GT(1.0, seconds_since(start));
}

/* The threads that do not watch, as the one that wakes the listeners after a stop: their
 * waits end at their time only. */
TEST(stop, a_thread_that_does_not_watch_waits_to_its_time_out)
{
	silent_exchange x;
	watched_stop stop(false);

	ASSERT_TRUE(x.start(1));
	stop.running = 0;

	auto start = std::chrono::steady_clock::now();

	EXPECT_EQ(FAIL, receive(&x.c));
	EXPECT_LT(0.8, seconds_since(start));
	EXPECT_EQ(std::string::npos, std::string(nvn_comms_error()).find(interrupted_text())) << nvn_comms_error();
}
