/* The interface and TCP listen items against the loopback interface and real sockets. */

#include "nvnsysinfo/handlers.h"
#include "item_ask.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>
#include <thread>

namespace {

// Winsock must be started before any socket call. It counts start-ups, so each test pairs one
// WSAStartup with one WSACleanup.
class net_items : public ::testing::Test {
protected:
	void SetUp() override
	{
		WSADATA data;

		ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
	}

	void TearDown() override
	{
		WSACleanup();
	}
};

// Opens a listener on a port chosen by the system and returns it with that port in host byte
// order. The caller closes the socket.
SOCKET listen_on_loopback(unsigned short *port)
{
	SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	sockaddr_in a = {};
	int size = sizeof(a);

	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// The port in the address is still 0, which asks the system for a free one; a fixed number
	// could clash with a program already running.
	EXPECT_EQ(0, bind(s, (sockaddr *)&a, sizeof(a)));
	EXPECT_EQ(0, listen(s, 4));
	// Only after bind is the chosen port known, so it is read back here.
	EXPECT_EQ(0, getsockname(s, (sockaddr *)&a, &size));
	*port = ntohs(a.sin_port);

	return s;
}

TEST_F(net_items, TcpListenSeesListeningPortsOnly)
{
	unsigned short port;
	SOCKET listener = listen_on_loopback(&port);
	std::string p = std::to_string(port);

	EXPECT_EQ(1u, ask_uint64(net_tcp_listen, p));

	/* An accepted connection keeps the port in use after the listener closes. */
	SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	sockaddr_in a = {};

	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	a.sin_port = htons(port);
	// The backlog lets the system complete the connection before accept is called, so one thread
	// can play both sides.
	ASSERT_EQ(0, connect(client, (sockaddr *)&a, sizeof(a)));

	SOCKET accepted = accept(listener, NULL, NULL);

	ASSERT_NE(INVALID_SOCKET, accepted);
	closesocket(listener);
	EXPECT_EQ(0u, ask_uint64(net_tcp_listen, p));

	closesocket(accepted);
	closesocket(client);
}

TEST_F(net_items, TcpListenParameters)
{
	// 65536 is one past the highest port. The others have letters, a sign, an inner space, a
	// second parameter, too many digits, an unclosed quote or nothing at all.
	const char *refused[] = {"65536", "port80", "", "80,81", "-1", "123456789", "8 0", "\"80"};

	for (const char *p : refused) {
		item_result result;

		EXPECT_EQ(ITEM_FAIL, ask(net_tcp_listen, p, &result)) << p;
		result_free(&result);
	}

	// Both ends of the port range are accepted. Whether something listens there depends on the
	// host, so 0 and 1 are both fine, while a refusal is reported inside ask_uint64.
	EXPECT_LE(ask_uint64(net_tcp_listen, "0"), 1u);
	EXPECT_LE(ask_uint64(net_tcp_listen, "\"65535\""), 1u);
}

/* The description of the interface that holds 127.0.0.1, from net.if.list. */
std::string loopback_description(void)
{
	item_result result;

	EXPECT_EQ(ITEM_OK, ask(net_if_list, "", &result));

	// The text is copied before the result is released.
	std::string list = result.text, line;

	result_free(&result);

	for (size_t start = 0, end; std::string::npos != (end = list.find('\n', start)); start = end + 1) {
		line = list.substr(start, end - start);

		if (line.size() > 51 && line.substr(35, 16) == "127.0.0.1       ")
			return line.substr(51);
	}

	ADD_FAILURE() << "no loopback line in\n" << list;

	return "";
}

// The counters are read before and after sending 1 << 20 = 1048576 bytes. Other loopback traffic
// may add to them, so the growth is checked as a lower bound.
TEST_F(net_items, LoopbackCountsBytesSentThroughIt)
{
	const size_t amount = 1 << 20;
	uint64_t before = ask_uint64(net_if_in, "127.0.0.1");
	uint64_t before_total = ask_uint64(net_if_total, "127.0.0.1,bytes");
	unsigned short port;
	SOCKET listener = listen_on_loopback(&port);
	// Sending needs its own thread: a block this large can fill the socket buffers, and send would
	// then wait for a reader that the same thread could never become.
	std::thread sender([port, amount]() {
		SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		sockaddr_in a = {};
		std::string block(amount, 'x');

		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		a.sin_port = htons(port);

		if (0 == connect(s, (sockaddr *)&a, sizeof(a)))
			send(s, block.data(), (int)block.size(), 0);

		closesocket(s);
	});
	SOCKET peer = accept(listener, NULL, NULL);
	size_t received = 0;
	char buffer[65536];
	int n;

	// One recv may return any part of the stream, so the parts are added up until 0 says that the
	// sender has closed its side.
	while (0 < (n = recv(peer, buffer, sizeof(buffer), 0)))
		received += (size_t)n;

	// Joined before the ASSERT below, because returning with a joinable std::thread would
	// terminate the program.
	sender.join();
	closesocket(peer);
	closesocket(listener);
	ASSERT_EQ(amount, received);

	// The earlier reading had no mode and this one has "bytes"; the next line does the reverse.
	// Both pairs hold only if bytes is the default.
	EXPECT_GE(ask_uint64(net_if_in, "127.0.0.1,bytes") - before, amount);
	EXPECT_GE(ask_uint64(net_if_total, "127.0.0.1") - before_total, amount);
	EXPECT_GT(ask_uint64(net_if_in, "127.0.0.1,packets"), 0u);
	EXPECT_GT(ask_uint64(net_if_out, "127.0.0.1,packets"), 0u);

	/* The description names the same interface. */
	std::string description = loopback_description();

	EXPECT_GE(ask_uint64(net_if_in, "\"" + description + "\""), before + amount);
}

TEST_F(net_items, CounterParameters)
{
	// These cover a mode in the wrong case, an extra parameter, an unknown mode, unknown
	// interfaces, an empty name and an unclosed quote.
	const char *refused[] = {"127.0.0.1,Bytes", "127.0.0.1,bytes,x", "127.0.0.1,all", "no such interface",
		"127.0.0.2", "", "\"127.0.0.1"};
	const item_handler handlers[] = {net_if_in, net_if_out, net_if_total};

	for (item_handler h : handlers) {
		for (const char *p : refused) {
			item_result result;

			EXPECT_EQ(ITEM_FAIL, ask(h, p, &result)) << p;
			result_free(&result);
		}

		// The counts may well be 0, so the values are dropped; ask_uint64 itself fails the test
		// when a mode is refused. An empty mode is valid.
		for (const char *mode : {"", "bytes", "packets", "errors", "dropped"})
			ask_uint64(h, std::string("127.0.0.1,") + mode);
	}
}

TEST_F(net_items, DiscoveryNamesTheLoopback)
{
	item_result result;

	ASSERT_EQ(ITEM_OK, ask(net_if_discovery, "", &result));

	std::string text = result.str;

	// Position 0 means that the text starts with this, not merely that it contains it.
	EXPECT_EQ(0u, text.find("{\n\t\"data\":[")) << text;
	EXPECT_NE(std::string::npos, text.find("\"{#IFNAME}\":\"" + loopback_description() + "\"")) << text;
	result_free(&result);
}

}
