/* Receiving an answer until the peer closes within one overall time limit: what is kept,
 * what is dropped, and peers that trickle, flood or reset. */
#include "loopback.h"
#include "nvncommon/error.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#ifdef _WIN32
#include "nvncomms/win32/recv_call.h"

#include <winsock2.h>
#include <windows.h>
#else
#include <sys/socket.h>
#endif

namespace {

#ifdef _WIN32
/* A reset reads as Windows reports it: Wine's recv reads it as an orderly close. */
int WSAAPI close_read_as_reset(SOCKET s, char *buffer, int length, int flags)
{
	int n = recv(s, buffer, length, flags);

	if (0 == n) {
		WSASetLastError(WSAECONNRESET);
		return SOCKET_ERROR;
	}

	return n;
}

/* The receive of the socket seam made to see the reset, for one scope. */
class resets_seen {
public:
	resets_seen() : previous(winsock_recv_use(close_read_as_reset)) {}
	~resets_seen() { winsock_recv_use(previous); }

private:
	winsock_recv_call previous;
};

std::string reset_text(void)
{
	return nvn_system_error_text(WSAECONNRESET);
}
#else
/* The system reports the reset itself. */
class resets_seen {
public:
	resets_seen() {}
};

std::string reset_text(void)
{
	return nvn_errno_text(ECONNRESET);
}
#endif

enum peer_end { END_CLOSE, END_RESET, END_FLOOD };

struct until_close_case {
	const char *name;
	std::vector<peer_step> steps;
	peer_end end;
	// Bytes to keep, not bytes allowed: with limit 4 the answer "abcdef" still succeeds and yields
	// "abcd".
	size_t limit;
	bool ok;
	std::string kept;
	size_t kept_size;   /* checked when kept is empty */
};

class recv_until_close : public ::testing::TestWithParam<until_close_case> {};

TEST_P(recv_until_close, keeps_what_fits_within_the_time_limit)
{
	const until_close_case &c = GetParam();
	const int timeout = 1;


	nvn_socket listener, client;
	unsigned short port = 0;

	ASSERT_TRUE(listen_loopback(&listener, "127.0.0.1", &port));

	std::thread peer([&]() {
		if (SUCCEED != nvn_socket_accept(&listener))
			return;

		for (const peer_step &step : c.steps) {
			std::this_thread::sleep_for(std::chrono::milliseconds(step.pause_ms));
			(void)nvn_sock_send(listener.socket, step.bytes.data(), step.bytes.size());
		}

		if (END_FLOOD == c.end) {
			std::string block(65536, 'f');

			while (0 < nvn_sock_send(listener.socket, block.data(), block.size()))
				;
		} else if (END_RESET == c.end) {
			/* A zero linger time makes the close a reset. */
			struct linger l;

			l.l_onoff = 1;
			l.l_linger = 0;
#ifdef _WIN32
			setsockopt((SOCKET)listener.socket, SOL_SOCKET, SO_LINGER, (const char *)&l, sizeof(l));
#else
			setsockopt((int)listener.socket, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
#endif
			nvn_sock_close(listener.socket);
			listener.socket = NVN_SOCKET_INVALID;
			listener.accepted = 0;
			return;
		}

		nvn_socket_release(&listener);
	});

	ASSERT_EQ(SUCCEED, nvn_tcp_open(&client, NULL, "127.0.0.1", port, 5)) << nvn_comms_error();

	char *data = NULL;
	size_t length = 0;
	auto start = std::chrono::steady_clock::now();
	int rc;

	if (END_RESET == c.end) {
		resets_seen seen;

		rc = nvn_socket_recv_until_close_by(&client, &data, &length, c.limit, timeout);
	} else {
		rc = nvn_socket_recv_until_close_by(&client, &data, &length, c.limit, timeout);
	}

	std::string error = nvn_comms_error();

	EXPECT_GT(timeout + 1.0, seconds_since(start));
	nvn_socket_close(&client);
	peer.join();
	nvn_tcp_unlisten(&listener);

	ASSERT_EQ(c.ok ? SUCCEED : FAIL, rc) << error;

	if (!c.ok) {
		EXPECT_EQ(NULL, data);
		EXPECT_EQ(0u, error.find("NVN_TCP_READ() failed: ")) << error;
		if (END_RESET == c.end) {
			EXPECT_EQ(std::string("NVN_TCP_READ() failed: ") + reset_text(), error);
		}
		return;
	}

	ASSERT_NE(nullptr, data);
	EXPECT_EQ(strlen(data), length);

	if (!c.kept.empty() || 0 == c.kept_size)
		EXPECT_EQ(c.kept, std::string(data, length));
	else
		EXPECT_EQ(c.kept_size, length);

	free(data);
}

// Must stand before the case table, which copies it during static initialisation in order of
// definition.
const std::string big(300000, 'b');

const until_close_case until_close_cases[] = {
	{"whole_answer", {{0, "HTTP/1.1 200 OK\r\n\r\nbody"}}, END_CLOSE, 100, true, "HTTP/1.1 200 OK\r\n\r\nbody", 0},
	{"pieces_until_close", {{0, "ab"}, {100, "cd"}, {100, "ef"}}, END_CLOSE, 100, true, "abcdef", 0},
	{"cut_at_the_limit", {{0, "abcdef"}}, END_CLOSE, 4, true, "abcd", 0},
	{"large_answer_cut", {{0, big}}, END_CLOSE, 65535, true, "", 65535},
	{"nothing_kept_for_timing", {{0, big}}, END_CLOSE, 0, true, "", 0},
	{"empty_answer", {}, END_CLOSE, 100, true, "", 0},
	{"trickle_past_the_time_limit", {{0, "a"}, {400, "b"}, {400, "c"}, {400, "d"}, {400, "e"}}, END_CLOSE, 100,
			false, "", 0},
	{"endless_answer", {}, END_FLOOD, 1000, false, "", 0},
	{"reset_mid_answer", {{0, "HTTP/1.1 200"}}, END_RESET, 100, false, "", 0},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, recv_until_close, ::testing::ValuesIn(until_close_cases),
		[](const ::testing::TestParamInfo<until_close_case> &info) { return std::string(info.param.name); });

}
