/* The telnet client against a scripted server on loopback: option replies, IAC IAC,
 * prompts, closes and peers that never show a prompt; line-end normalisation. */
#include "loopback.h"
#include "nvncommon/clock.h"
#include "nvncomms/telnet.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// One-byte strings, so that commands can be joined with + in the tables below; defined first
// because login_cases is built from them at start-up.
const std::string IAC = "\xff", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe";

/* Accepts one connection, sends the steps, then either closes, holds the connection, or
 * keeps sending the flood text; records every byte the client sends until it closes. */
struct telnet_server {
	nvn_socket listener;
	unsigned short port = 0;
	std::thread thread;
	std::string received;

	// The port is listening before the thread starts, so a client may connect as soon as true is
	// returned, even if accept has not been reached. The thread holds its own copies of steps and
	// flood, since callers pass temporaries that are gone when start returns.
	bool start(std::vector<peer_step> steps, bool close_after, std::string flood)
	{
		if (!listen_loopback(&listener, "127.0.0.1", &port))
			return false;

		thread = std::thread([this, steps, close_after, flood]() {
			if (SUCCEED != nvn_socket_accept(&listener))
				return;

			nvn_socket_handle h = listener.socket;

			for (const peer_step &step : steps) {
				std::this_thread::sleep_for(std::chrono::milliseconds(step.pause_ms));
				(void)nvn_sock_send(h, step.bytes.data(), step.bytes.size());
			}

			if (close_after) {
				nvn_sock_shutdown(h);
			} else if (!flood.empty()) {
				/* Until the client goes away. */
				while (0 < nvn_sock_send(h, flood.data(), flood.size()))
					;
			}

			char buffer[256];
			long n;

			// Bounds the wait for a client that neither sends nor closes, so that finish cannot
			// block on it for ever.
			nvn_sock_set_timeout(h, NVN_SOCK_RECV_TIMEOUT, 10000);

			while (0 < (n = nvn_sock_recv(h, buffer, sizeof(buffer))))
				received.append(buffer, (size_t)n);

			nvn_socket_release(&listener);
		});

		return true;
	}

	// Joining comes before received is read, which is why the string needs no lock. Close the
	// client first, or the thread goes on reading until its 10 second time-out. After a failed
	// start there is no thread, hence the joinable check.
	std::string finish(void)
	{
		if (thread.joinable())
			thread.join();

		nvn_tcp_unlisten(&listener);

		return received;
	}
};

struct login_case {
	const char *name;
	std::vector<peer_step> steps;
	bool close_after;
	std::string flood;
	int expected;
	// The exact bytes the client must send back, in order; empty means it must stay silent.
	std::string replies;
};

class telnet_login : public ::testing::TestWithParam<login_case> {};

TEST_P(telnet_login, prompt_and_replies)
{
	const login_case &c = GetParam();
	const int timeout = 2;
	telnet_server server;
	nvn_socket client;

	ASSERT_TRUE(server.start(c.steps, c.close_after, c.flood));
	ASSERT_EQ(SUCCEED, nvn_tcp_open(&client, NULL, "127.0.0.1", server.port, 5)) << nvn_comms_error();
	ASSERT_EQ(SUCCEED, telnet_set_nonblocking(client.socket));

	auto start = std::chrono::steady_clock::now();

	EXPECT_EQ(c.expected, telnet_test_login(client.socket, timeout));
	/* Whatever the peer does, the test ends at the time-out. */
	EXPECT_GT(timeout + 1.5, seconds_since(start));

	// Closing ends both the flood loop and the reading loop of the server, so finish can join at
	// once.
	nvn_socket_close(&client);
	EXPECT_EQ(c.replies, server.finish());
}

// A WILL or WONT is answered with DO or DONT, and a DO or DONT with WILL or WONT. Only option 3 is
// agreed to, and only when offered or asked for: WILL 3 gets DO 3, but DONT 3 gets WONT 3. A
// prompt counts when a colon is the last non-blank data: "login: " passes, "time: 10:00 ok" does
// not. In close_inside_a_command the colon has arrived, yet the stream ends between DO and its
// option byte, and the login fails.
const login_case login_cases[] = {
	{"prompt_with_trailing_blank", {{0, "login: "}}, false, "", SUCCEED, ""},
	{"echo_refused_before_prompt", {{0, "Welcome\r\n"}, {0, IAC + DO + "\x01"}, {0, "login:"}}, false, "",
			SUCCEED, IAC + WONT + "\x01"},
	{"suppress_go_ahead_accepted", {{0, IAC + WILL + "\x03" + IAC + DO + "\x03" + "login:"}}, false, "",
			SUCCEED, IAC + DO + "\x03" + IAC + WILL + "\x03"},
	{"other_options_refused",
			{{0, IAC + WILL + "\x01" + IAC + WONT + "\x05" + IAC + DONT + "\x05" + IAC + DONT + "\x03" + "name:"}},
			false, "", SUCCEED, IAC + DONT + "\x01" + IAC + DONT + "\x05" + IAC + WONT + "\x05" + IAC + WONT + "\x03"},
	{"other_commands_ignored", {{0, IAC + "\xf1" + "user:"}}, false, "", SUCCEED, ""},
	{"command_split_across_reads", {{0, IAC}, {300, DO}, {300, "\x18" "login:"}}, false, "", SUCCEED,
			IAC + WONT + "\x18"},
	{"prompt_split_across_reads", {{0, "log"}, {300, "in"}, {300, ":"}}, false, "", SUCCEED, ""},
	{"colon_inside_banner_is_no_prompt", {{0, "time: 10:00 ok\r\n"}}, true, "", FAIL, ""},
	{"banner_then_close", {{0, "Welcome\r\n"}}, true, "", FAIL, ""},
	{"close_inside_a_command", {{0, "login:" + IAC + DO}}, true, "", FAIL, ""},
	{"silent_server_that_holds_on", {}, false, "", FAIL, ""},
	{"banner_without_prompt_held_open", {{0, "Welcome\r\n"}}, false, "", FAIL, ""},
	{"endless_data_without_prompt", {}, false, std::string(4096, 'x'), FAIL, ""},
	{"endless_iac_bytes", {}, false, std::string(4096, '\xff'), FAIL, ""},
};

INSTANTIATE_TEST_SUITE_P(cases, telnet_login, ::testing::ValuesIn(login_cases),
		[](const ::testing::TestParamInfo<login_case> &info) { return std::string(info.param.name); });

TEST(telnet_read, stores_data_bytes_within_room)
{
	telnet_server server;
	nvn_socket client;
	char buffer[8];
	size_t room = 4, count = 0;

	ASSERT_TRUE(server.start({{0, "a" + IAC + IAC + "b" + IAC + DO + "\x01" "cdef"}}, false, ""));
	ASSERT_EQ(SUCCEED, nvn_tcp_open(&client, NULL, "127.0.0.1", server.port, 5));
	ASSERT_EQ(SUCCEED, telnet_set_nonblocking(client.socket));

	int64_t deadline = nvn_steady_ms() + 5000;

	while (count < 4 && nvn_steady_ms() < deadline)
		ASSERT_EQ(0, telnet_read(client.socket, buffer, &room, &count, deadline));

	/* Later bytes are read and dropped: the data past the room never lands. */
	ASSERT_EQ(0, telnet_read(client.socket, buffer, &room, &count, deadline));
	EXPECT_EQ(std::string("a\xff" "bc", 4), std::string(buffer, count));
	EXPECT_EQ(0u, room);

	nvn_socket_close(&client);
	EXPECT_EQ(IAC + WONT + "\x01", server.finish());
}

TEST(telnet_text, line_ends_and_last_non_blank)
{
	// A CR and LF in either order make one line end, a lone CR makes one too, and CR NUL vanishes.
	// In "\r\r\n" the first CR stands alone and the second pairs with the LF, giving two line
	// ends.
	const struct {
		std::string in, out;
	} ends[] = {
		{"a\r\nb", "a\nb"},
		{"a\n\rb", "a\nb"},
		{"a\rb", "a\nb"},
		{std::string("a\r\0b", 4), "ab"},
		{"a\r", "a\n"},
		{"\r\r\n", "\n\n"},
		{"\n\n", "\n\n"},
		{"", ""},
	};

	for (const auto &e : ends) {
		std::string text = e.in;
		size_t length = text.size();

		telnet_normalize_line_ends(&text[0], &length);
		// The text is rewritten in place and only length shrinks; the string keeps its old size,
		// so the tail is cut off here.
		EXPECT_EQ(e.out, text.substr(0, length)) << e.in;
	}

	EXPECT_EQ(':', last_non_blank("login:   ", 9));
	// A line feed is not a blank, so a colon at the end of a finished line is not taken for a
	// prompt.
	EXPECT_EQ('\n', last_non_blank("login:\n", 7));
	EXPECT_EQ('\0', last_non_blank("   ", 3));
	EXPECT_EQ('\0', last_non_blank("", 0));
}

}
