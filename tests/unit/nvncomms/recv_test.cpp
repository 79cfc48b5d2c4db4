/* Receiving and sending messages against a scripted peer on loopback: framing, the
 * bare-text heuristics, the buffer switch at 2047 bytes, the size limit and time-outs. */
#include "loopback.h"
#include "nvncommon/clock.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

/* Time-out of every receive. A case that must not wait for it ends within FAST, a case
 * that ends at it within TIMED_OUT_LATE after it: every fault (a wait for the time-out, a
 * time-out counted per read or from the first byte) is seconds past the bound. */
const int RECV_TIMEOUT = 5;
const double FAST = 2.5;
const double TIMED_OUT_EARLY = RECV_TIMEOUT - 0.5;
const double TIMED_OUT_LATE = RECV_TIMEOUT + 2.0;

// One scripted exchange and the result it must give; recv_cases() fills the table and
// check_receive() plays each row.
struct recv_case {
	const char *name;
	std::vector<peer_step> steps;
	bool close_after;
	// Passed to nvn_socket_recv() as is; 0 leaves the end of the message to framing and
	// heuristics.
	int flags;
	bool ok;
	std::string expected;   /* the text, or the start of the error text */
	// Compared when ok is true; failing rows carry a value that is not checked.
	int buffer_kind;
	// Both bounds count from just before the peer thread starts, so connecting and accepting are
	// included.
	double min_seconds;
	double max_seconds;
};

// n is the whole length, tail included: bytes(2047, 'k', "\n") is 2046 times 'k' and one LF. n
// must not be less than the length of tail, or the unsigned subtraction wraps.
std::string bytes(size_t n, char fill, const char *tail = "")
{
	std::string s(n - strlen(tail), fill);

	return s + tail;
}

/* The start at once, then one byte a second for three times the time-out: every read is
 * well within the time-out, the whole message far past it. */
std::vector<peer_step> drip(const std::string &start)
{
	std::vector<peer_step> steps = {{0, start}};

	for (int i = 0; i < 3 * RECV_TIMEOUT; i++)
		steps.push_back({1000, "x"});

	return steps;
}

std::vector<peer_step> silent_then_drip(int silent_ms, const std::string &start)
{
	std::vector<peer_step> steps = drip(start);

	steps[0].pause_ms = silent_ms;

	return steps;
}

std::vector<recv_case> recv_cases(void)
{
	const std::string big = bytes(100000, 'x');
	const std::string over_limit = frame("", (uint64_t)NVN_MAX_MESSAGE_SIZE + 1);
	const std::string at_limit = frame("0123456789", NVN_MAX_MESSAGE_SIZE);
	const std::string framed_key = frame("agent.ping");

	return {
		{"framed key", {{0, framed_key}}, false, 0, true, "agent.ping", NVN_BUFFER_STATIC, 0, FAST},
		{"bare key with LF", {{0, "agent.ping\n"}}, false, 0, true, "agent.ping\n", NVN_BUFFER_STATIC, 0, FAST},
		{"bare key with CR LF", {{0, "agent.ping\r\n"}}, false, 0, true, "agent.ping\r\n", NVN_BUFFER_STATIC, 0,
				FAST},
		{"bare key without LF from a peer that then waits", {{0, "agent.ping"}}, false, 0, true, "agent.ping",
				NVN_BUFFER_STATIC, 0, FAST},
		{"bare LF as the fifth byte ends the message there", {{0, "abcd\nefgh"}}, false, 0, true, "abcd\n",
				NVN_BUFFER_STATIC, 0, FAST},
		{"framed key with bytes after it", {{0, framed_key + "junk"}}, false, 0, true, "agent.ping",
				NVN_BUFFER_STATIC, 0, FAST},
		{"bare key split after 5 bytes", {{0, "agent"}, {300, ".ping\n"}}, false, 0, true, "agent.ping\n",
				NVN_BUFFER_STATIC, 0.25, FAST + 0.3},
		{"first read under 5 bytes is a whole bare message", {{0, "NVN"}, {300, "D\x01"}}, false, 0, true, "NVN",
				NVN_BUFFER_STATIC, 0, FAST},
		{"framed header split within the length", {{0, framed_key.substr(0, 8)}, {300, framed_key.substr(8)}},
				false, 0, true, "agent.ping", NVN_BUFFER_STATIC, 0.25, FAST + 0.3},
		{"bare 2046 bytes", {{0, bytes(2046, 'k')}}, false, 0, true, bytes(2046, 'k'), NVN_BUFFER_STATIC, 0, FAST},
		{"bare 2047 bytes ending in LF", {{0, bytes(2047, 'k', "\n")}}, false, 0, true, bytes(2047, 'k', "\n"),
				NVN_BUFFER_DYNAMIC, 0, FAST},
		/* The peer waits for its answer: the quiet peer ends the message at the time-out. */
		{"bare 2047 bytes from a peer that then waits", {{0, bytes(2047, 'k')}}, false, 0, true, bytes(2047, 'k'),
				NVN_BUFFER_DYNAMIC, TIMED_OUT_EARLY, TIMED_OUT_LATE},
		{"bare 5 bytes from a peer that then waits", {{0, "abcde"}}, false, 0, true, "abcde", NVN_BUFFER_STATIC,
				TIMED_OUT_EARLY, TIMED_OUT_LATE},
		{"bare 5000 bytes", {{0, bytes(5000, 'b', "\n")}}, false, 0, true, bytes(5000, 'b', "\n"),
				NVN_BUFFER_DYNAMIC, 0, FAST},
		{"framed 2046 bytes", {{0, frame(bytes(2046, 'f'))}}, false, 0, true, bytes(2046, 'f'), NVN_BUFFER_STATIC,
				0, FAST},
		{"framed 2047 bytes", {{0, frame(bytes(2047, 'f'))}}, false, 0, true, bytes(2047, 'f'),
				NVN_BUFFER_DYNAMIC, 0, FAST},
		{"framed 100000 bytes", {{0, frame(big)}}, false, 0, true, big, NVN_BUFFER_DYNAMIC, 0, 3.0},
		{"framed, closed before the declared length", {{0, frame(bytes(5000, 'p'), 100000)}}, true, 0, true,
				bytes(5000, 'p'), NVN_BUFFER_DYNAMIC, 0, FAST},
		{"framed at the limit is read", {{0, at_limit}}, true, 0, true, "0123456789", NVN_BUFFER_STATIC, 0, FAST},
		{"framed empty", {{0, frame("")}}, false, 0, true, "", NVN_BUFFER_STATIC, 0, FAST},
		{"NUL in the payload ends the text", {{0, frame(std::string("ab\0cd", 5))}}, false, 0, true, "ab",
				NVN_BUFFER_STATIC, 0, FAST},
		{"<req> goes on over short reads", {{0, "<req>abc"}, {300, "def</req>"}}, false, 0, true,
				"<req>abcdef</req>", NVN_BUFFER_STATIC, 0.25, FAST + 0.3},
		{"<req> ends when the peer closes", {{0, "<req>abc"}}, true, 0, true, "<req>abc", NVN_BUFFER_STATIC, 0,
				FAST},
		{"until close across pauses", {{0, "first "}, {200, "second\n"}, {200, "third"}}, true,
				NVN_RECV_UNTIL_CLOSE, true, "first second\nthird", NVN_BUFFER_STATIC, 0.35, FAST + 0.4},
		{"until close, nothing sent", {}, true, NVN_RECV_UNTIL_CLOSE, true, "", NVN_BUFFER_STATIC, 0, FAST},
		{"until close, long text", {{0, big}}, true, NVN_RECV_UNTIL_CLOSE, true, big, NVN_BUFFER_DYNAMIC, 0, 3.0},
		{"framed over the limit, header only", {{0, over_limit}}, false, 0, false,
				"Message size 134217729 from 127.0.0.1 exceeds the maximum size 134217728 bytes. Message ignored.",
				NVN_BUFFER_STATIC, 0, FAST},
		{"framed, closed within the length", {{0, framed_key.substr(0, 9)}}, true, 0, false,
				"NVN_TCP_READ() failed: ", NVN_BUFFER_STATIC, 0, FAST},
		{"peer that sends nothing", {}, false, 0, false, "NVN_TCP_READ() failed: ", NVN_BUFFER_STATIC,
				TIMED_OUT_EARLY, TIMED_OUT_LATE},
		{"<req> unfinished from a peer that waits", {{0, "<req>abc"}}, false, 0, false, "NVN_TCP_READ() failed: ",
				NVN_BUFFER_STATIC, TIMED_OUT_EARLY, TIMED_OUT_LATE},
		/* Every read is within the time-out, the whole message is not. */
		{"<req> dripped ends at the time-out", drip("<req>"), false, 0, false, "NVN_TCP_READ() failed: ",
				NVN_BUFFER_STATIC, TIMED_OUT_EARLY, TIMED_OUT_LATE},
		{"framed length dripped ends at the time-out", drip(frame("a", 1000)), false, 0, false,
				"NVN_TCP_READ() failed: ", NVN_BUFFER_STATIC, TIMED_OUT_EARLY, TIMED_OUT_LATE},
		/* Holding back the first bytes gains the peer no time: counted from its first
		 * byte, the time-out would end the message seconds later. */
		{"silent, then <req> dripped, ends at the time-out of the connection",
				silent_then_drip(RECV_TIMEOUT * 1000 - 500, "<req>"), false, 0, false, "NVN_TCP_READ() failed: ",
				NVN_BUFFER_STATIC, TIMED_OUT_EARLY, TIMED_OUT_LATE},
	};
}

class comms_listen : public ::testing::Test {
protected:
	nvn_socket listener;
	// Zero asks the system for a port; listen_loopback() writes the chosen one back for the
	// clients to connect to.
	unsigned short port = 0;

	void SetUp() override
	{
		// A fatal failure here makes GoogleTest skip the test body, though TearDown() still runs.
		ASSERT_TRUE(listen_loopback(&listener, "127.0.0.1", &port)) << nvn_comms_error();
	}

	void TearDown() override
	{
		// Drops a connection and message buffer that a test left in the record, before the
		// listening sockets go.
		nvn_socket_close(&listener);
		nvn_tcp_unlisten(&listener);
	}
};

/* What one receive gave, taken in the thread that made it (the error text is that
 * thread's own). */
struct recv_outcome {
	std::string setup_error;
	int rc = FAIL;
	std::string text;
	std::string error;
	int buffer_kind = -1;
	bool text_in_its_buffer = false;
	bool dynamic_buffer_null = false;
	double took = 0;
	bool released = false;
};

/* One case on a listener of its own, through one of the two accepts. */
recv_outcome receive_once(const recv_case &c, bool accept_reads)
{
	recv_outcome out;
	nvn_socket listener;
	unsigned short port = 0;
	scripted_peer peer;
	char *text = NULL;
	int rc;

	if (!listen_loopback(&listener, "127.0.0.1", &port)) {
		out.setup_error = std::string("listen: ") + nvn_comms_error();
		return out;
	}

	auto start = std::chrono::steady_clock::now();

	peer.start(port, c.steps, c.close_after);

	if (!accept_reads) {
		if (SUCCEED != nvn_socket_accept(&listener)) {
			out.setup_error = std::string("accept: ") + nvn_comms_error();
			peer.finish();
			nvn_tcp_unlisten(&listener);
			return out;
		}
		rc = nvn_socket_recv(&listener, &text, c.flags, RECV_TIMEOUT);
	} else if (NVN_ACCEPT_LOST == (rc = nvn_socket_accept_request(&listener, "127.0.0.1", RECV_TIMEOUT))) {
		/* Nothing came within the time: the accept failed as the receive would have. */
		rc = FAIL;
		text = listener.buffer;
		listener.buffer[0] = '\0';
	} else if (SUCCEED != rc) {
		out.setup_error = std::string("accept_request: ") + nvn_comms_error();
		peer.finish();
		nvn_tcp_unlisten(&listener);
		return out;
	} else {
		rc = nvn_socket_recv(&listener, &text, c.flags, RECV_TIMEOUT);
	}

	out.took = seconds_since(start);
	out.rc = rc;
	out.error = nvn_comms_error();
	out.text = NULL != text ? text : "(null)";
	out.buffer_kind = listener.buffer_kind;
	out.text_in_its_buffer = (NVN_BUFFER_STATIC == listener.buffer_kind ? listener.buffer : listener.dynamic_buffer) ==
			text;
	out.dynamic_buffer_null = nullptr == listener.dynamic_buffer;

	peer.finish();
	nvn_socket_release(&listener);
	out.released = NVN_SOCKET_INVALID == listener.socket;
	nvn_socket_close(&listener);
	nvn_tcp_unlisten(&listener);

	return out;
}

void check_outcome(const recv_case &c, const recv_outcome &out)
{
	ASSERT_EQ("", out.setup_error);

	if (c.ok) {
		EXPECT_NE(FAIL, out.rc) << out.error;
		EXPECT_EQ(c.expected, out.text);
		EXPECT_EQ(c.buffer_kind, out.buffer_kind);
		EXPECT_TRUE(out.text_in_its_buffer);
	} else {
		EXPECT_EQ(FAIL, out.rc);
		EXPECT_EQ(0, strncmp(out.error.c_str(), c.expected.c_str(), c.expected.size())) << out.error;
		EXPECT_EQ("", out.text);
		EXPECT_TRUE(out.dynamic_buffer_null);
	}

	EXPECT_LE(c.min_seconds, out.took);
	EXPECT_GE(c.max_seconds, out.took);
	EXPECT_TRUE(out.released);
}

/* Each case through both accepts: the plain one, after which the receive makes the first
 * read, and the one for passive requests, which makes it itself (and gives up a silent
 * connection there). The cases of one accept run at once, each with its own listener and
 * peer, so that the time-outs are waited for side by side. */
TEST(comms_receive, heuristics_and_time_outs)
{
	const std::vector<recv_case> cases = recv_cases();

	for (bool accept_reads : {false, true}) {
		std::vector<recv_outcome> outcomes(cases.size());
		std::vector<std::thread> receivers;

		for (size_t i = 0; i < cases.size(); i++)
			receivers.emplace_back([&, i]() { outcomes[i] = receive_once(cases[i], accept_reads); });

		for (std::thread &t : receivers)
			t.join();

		for (size_t i = 0; i < cases.size(); i++) {
			SCOPED_TRACE(std::string(cases[i].name) + (accept_reads ? ", the accept reading first" : ""));
			check_outcome(cases[i], outcomes[i]);
		}
	}
}

/* The next receive and free_buffer release a large message; the record stays usable. */
TEST_F(comms_listen, dynamic_buffer_released_by_next_receive)
{
	scripted_peer peer;

	// 3000 bytes need the dynamic buffer, 5 fit the static one. The pause keeps the second frame
	// from arriving together with the first.
	peer.start(port, {{0, frame(bytes(3000, 'a'))}, {200, frame("small")}}, false);
	ASSERT_EQ(SUCCEED, nvn_socket_accept(&listener)) << nvn_comms_error();

	char *text = NULL;

	ASSERT_EQ(3000, nvn_socket_recv(&listener, &text, 0, RECV_TIMEOUT)) << nvn_comms_error();
	EXPECT_EQ(NVN_BUFFER_DYNAMIC, listener.buffer_kind);
	// Reads from the same connection without another accept. The pointer from the first receive is
	// dead after this call, as its buffer has been released.
	ASSERT_EQ(5, nvn_socket_recv(&listener, &text, 0, RECV_TIMEOUT)) << nvn_comms_error();
	EXPECT_STREQ("small", text);
	EXPECT_EQ(NVN_BUFFER_STATIC, listener.buffer_kind);
	EXPECT_EQ(nullptr, listener.dynamic_buffer);
}

/* The bytes an accept read are there for a layer to take once; taken, the first receive
 * reads the connection instead, and the request's deadline counts from the arrival. */
TEST_F(comms_listen, first_bytes_of_an_accept_are_taken_once)
{
	scripted_peer peer;
	const char *first = NULL;

	peer.start(port, {{0, "abc"}, {300, "def"}}, false);

	int64_t before = nvn_steady_ms();

	ASSERT_EQ(SUCCEED, nvn_socket_accept_request(&listener, "127.0.0.1", RECV_TIMEOUT)) << nvn_comms_error();
	ASSERT_EQ(3, nvn_socket_first_bytes(&listener, &first));
	EXPECT_EQ("abc", std::string(first, 3));

	int64_t deadline = nvn_socket_request_deadline(&listener, 5);

	EXPECT_LE(before + 5000, deadline);
	EXPECT_GE(nvn_steady_ms() + 5000, deadline);
	EXPECT_EQ(0, nvn_socket_request_deadline(&listener, 0));

	EXPECT_EQ(3, nvn_socket_take_first_bytes(&listener, &first));
	EXPECT_EQ(0, nvn_socket_first_bytes(&listener, &first));
	EXPECT_EQ(0, nvn_socket_take_first_bytes(&listener, &first));

	char *text = NULL;

	ASSERT_EQ(3, nvn_socket_recv(&listener, &text, 0, RECV_TIMEOUT)) << nvn_comms_error();
	EXPECT_STREQ("def", text);
}

/* What the peer sees of each kind of send, byte for byte. */
TEST_F(comms_listen, send_framed_and_bare)
{
	const std::string long_answer = bytes(100000, 'v');
	const struct {
		const char *name;
		std::string text;
		int flags;
		// The exact bytes expected on the connection: for the framed "1" the signature, the length
		// as 01 and seven zero bytes, then the character.
		std::string wire;
	} cases[] = {
		{"framed value", "1", NVN_SEND_FRAMED, frame("1")},
		{"framed empty", "", NVN_SEND_FRAMED, frame("")},
		{"framed longer than 2047 bytes", long_answer, NVN_SEND_FRAMED, frame(long_answer)},
		{"bare", "agent.ping\n", 0, "agent.ping\n"},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		nvn_socket client;

		ASSERT_EQ(SUCCEED, nvn_tcp_open(&client, NULL, "127.0.0.1", port, 5)) << nvn_comms_error();
		ASSERT_EQ(SUCCEED, nvn_socket_accept(&listener)) << nvn_comms_error();

		std::string wire;
		// Reads beside the send, because 100000 bytes may not fit the socket buffers and the send
		// could then wait for a reader. It uses the raw receive so that the header stays visible.
		std::thread reader([&]() {
			char chunk[4096];
			long n;

			while (0 < (n = nvn_sock_recv(listener.socket, chunk, sizeof(chunk))))
				wire.append(chunk, (size_t)n);
		});

		EXPECT_EQ(SUCCEED, nvn_socket_send(&client, c.text.c_str(), c.flags, 5)) << nvn_comms_error();
		// The close ends the reader's loop; joining first would wait for good. The join in turn
		// makes wire ready to be compared.
		nvn_socket_close(&client);
		reader.join();
		EXPECT_EQ(c.wire, wire);
		nvn_socket_release(&listener);
	}
}

/* A peer that takes the answer slowly cannot hold the sender past the time-out, though
 * every single send moves some bytes. */
TEST_F(comms_listen, send_ends_at_the_time_out)
{
	const int timeout = 1;
	// Far more than the reader takes in time: 4096 bytes per 50 ms would need 8192 reads, about
	// 410 seconds. It is still under the message size limit.
	const std::string answer = bytes(32 * 1024 * 1024, 'a');
	nvn_socket client;
	std::atomic<bool> stop{false};

	ASSERT_EQ(SUCCEED, nvn_tcp_open(&client, NULL, "127.0.0.1", port, 5)) << nvn_comms_error();
	ASSERT_EQ(SUCCEED, nvn_socket_accept(&listener)) << nvn_comms_error();

	// The roles are turned round here: the accepted side sends and the client reads.
	std::thread slow_reader([&]() {
		char chunk[4096];

		while (!stop && 0 < nvn_sock_recv(client.socket, chunk, sizeof(chunk)))
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
	});

	auto start = std::chrono::steady_clock::now();

	EXPECT_EQ(FAIL, nvn_socket_send(&listener, answer.c_str(), NVN_SEND_FRAMED, timeout));
	EXPECT_GE(timeout + 1.0, seconds_since(start));
	EXPECT_EQ(0, strncmp(nvn_comms_error(), "NVN_TCP_WRITE() failed: ", 24)) << nvn_comms_error();

	stop = true;
	// Released before the join so that a reader blocked in its receive sees the connection end.
	// The client is closed after the join, when the thread no longer uses its socket.
	nvn_socket_release(&listener);
	slow_reader.join();
	nvn_socket_close(&client);
}

/* A framed exchange end to end: what one record sends framed the other receives whole. */
TEST_F(comms_listen, framed_round_trip)
{
	nvn_socket client;
	char *text = NULL;
	const std::string answer = bytes(70000, 'r');

	ASSERT_EQ(SUCCEED, nvn_tcp_open(&client, NULL, "127.0.0.1", port, 5)) << nvn_comms_error();
	ASSERT_EQ(SUCCEED, nvn_socket_accept(&listener)) << nvn_comms_error();

	ASSERT_EQ(SUCCEED, nvn_socket_send(&client, "agent.version", NVN_SEND_FRAMED, 5));
	ASSERT_EQ(13, nvn_socket_recv(&listener, &text, 0, 5)) << nvn_comms_error();
	EXPECT_STREQ("agent.version", text);

	// Sends from a second thread, since 70000 bytes may fill the socket buffers and block a sender
	// whose own thread should be receiving.
	std::thread answering([&]() { EXPECT_EQ(SUCCEED, nvn_socket_send(&listener, answer.c_str(), NVN_SEND_FRAMED, 5)); });

	// The listener side stays open until TearDown(), so the flag must not stop a framed answer
	// from being returned whole.
	EXPECT_EQ((int)answer.size(), nvn_socket_recv(&client, &text, NVN_RECV_UNTIL_CLOSE, 5)) << nvn_comms_error();
	answering.join();
	// Compared before the close, because text points into the client's dynamic buffer.
	EXPECT_EQ(answer, std::string(text));
	nvn_socket_close(&client);
	EXPECT_EQ(nullptr, client.dynamic_buffer);
}

}
