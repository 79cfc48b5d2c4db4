/* Listening on address lists, accepting and releasing, outgoing TCP from a source
 * address, datagrams, and the error texts of each failure. */
#include "loopback.h"

#include <gtest/gtest.h>

#include <future>
#include <string.h>

namespace {

std::string with_port(const char *format, unsigned short port)
{
	char text[256];

	snprintf(text, sizeof(text), format, (unsigned int)port);

	return text;
}

bool starts_with(const char *text, const std::string &prefix)
{
	return 0 == strncmp(text, prefix.c_str(), prefix.size());
}

/* Accepts one connection from a fresh client and checks the record round trip. */
void expect_accepts(nvn_socket *listener, const char *host, unsigned short port)
{
	nvn_socket client;

	ASSERT_EQ(SUCCEED, nvn_tcp_open(&client, NULL, host, port, 2)) << host << ": " << nvn_comms_error();
	ASSERT_EQ(SUCCEED, nvn_socket_accept(listener)) << nvn_comms_error();
	EXPECT_EQ(1, listener->accepted);
	EXPECT_NE(NVN_SOCKET_INVALID, listener->socket);

	nvn_socket_release(listener);
	EXPECT_EQ(0, listener->accepted);
	EXPECT_EQ(NVN_SOCKET_INVALID, listener->socket);
	EXPECT_EQ(NVN_SOCKET_INVALID, listener->saved_socket);
	nvn_socket_close(&client);
}

TEST(comms_listen_list, ipv4_and_ipv6_addresses)
{
	nvn_socket listener;
	unsigned short port = free_loopback_port();

	ASSERT_NE(0, port);
	ASSERT_EQ(SUCCEED, nvn_tcp_listen(&listener, "127.0.0.1, ::1", port)) << nvn_comms_error();

	/* Without IPv6 the second address is skipped and the first still serves. */
	std::string skipped = nvn_comms_error();

	ASSERT_LE(1, listener.listen_count);
	expect_accepts(&listener, "127.0.0.1", port);

	if (2 == listener.listen_count)
		expect_accepts(&listener, "::1", port);

	int count = listener.listen_count;

	nvn_tcp_unlisten(&listener);
	EXPECT_EQ(0, listener.listen_count);

	if (1 == count) {
		EXPECT_NE(std::string::npos, skipped.find("[[::1]:")) << skipped;
		GTEST_SKIP() << "no IPv6 loopback: the IPv4 address serves alone, the IPv6 accept is not tested ("
				<< skipped << ")";
	}
}

TEST(comms_listen_list, wildcard_when_no_list)
{
	nvn_socket listener;
	unsigned short port = free_loopback_port();

	ASSERT_NE(0, port);
	ASSERT_EQ(SUCCEED, nvn_tcp_listen(&listener, NULL, port)) << nvn_comms_error();
	/* Claiming the address for the agent alone works on this system. */
	EXPECT_EQ(nullptr, strstr(nvn_comms_error(), "setsockopt()")) << nvn_comms_error();
	expect_accepts(&listener, "127.0.0.1", port);
	nvn_tcp_unlisten(&listener);
}

TEST(comms_listen_list, failures)
{
	nvn_socket first, second;
	unsigned short port = 0;

	ASSERT_TRUE(listen_loopback(&first, "127.0.0.1", &port)) << nvn_comms_error();

	/* An address in use is skipped; with nothing else left the listen fails. */
	EXPECT_EQ(FAIL, nvn_tcp_listen(&second, "127.0.0.1", port));
	EXPECT_EQ(with_port("nvn_tcp_listen() fatal error: unable to serve on any address [[127.0.0.1]:%u]", port),
			nvn_comms_error());
	EXPECT_EQ(0, second.listen_count);

	/* Only numeric addresses: a name does not resolve. */
	EXPECT_EQ(FAIL, nvn_tcp_listen(&second, "localhost", port));
	EXPECT_TRUE(starts_with(nvn_comms_error(), with_port("cannot resolve address [[localhost]:%u]: [", port)))
			<< nvn_comms_error();

	nvn_tcp_unlisten(&first);
}

/* A failing entry closes the sockets already opened for earlier entries. */
TEST(comms_listen_list, failure_closes_earlier_sockets)
{
	nvn_socket listener;
	unsigned short port = free_loopback_port();

	ASSERT_NE(0, port);
	EXPECT_EQ(FAIL, nvn_tcp_listen(&listener, "127.0.0.1,256.1.1.1", port));
	EXPECT_TRUE(starts_with(nvn_comms_error(), with_port("cannot resolve address [[256.1.1.1]:%u]: [", port)))
			<< nvn_comms_error();
	EXPECT_EQ(0, listener.listen_count);

	ASSERT_EQ(SUCCEED, nvn_tcp_listen(&listener, "127.0.0.1", port)) << nvn_comms_error();
	expect_accepts(&listener, "127.0.0.1", port);
	nvn_tcp_unlisten(&listener);
}

/* "127.0.0.1,127.0.0.2,..." with count loopback addresses. */
std::string loopback_list(int count)
{
	std::string list;

	for (int i = 0; i < count; i++) {
		char entry[32];

		snprintf(entry, sizeof(entry), "%s127.0.%d.%d", 0 == i ? "" : ",", i / 250, 1 + i % 250);
		list += entry;
	}

	return list;
}

/* Every socket opened is waited on, far beyond a default socket set of 64. */
TEST(comms_listen_list, many_addresses_are_all_served)
{
	nvn_socket listener;
	unsigned short port = free_loopback_port();

	ASSERT_NE(0, port);
	ASSERT_EQ(SUCCEED, nvn_tcp_listen(&listener, loopback_list(NVN_MAX_LISTEN_SOCKETS).c_str(), port))
			<< nvn_comms_error();
	ASSERT_EQ(NVN_MAX_LISTEN_SOCKETS, listener.listen_count);

	/* An accept that missed the last address would wait for good: a connection to the
	 * first one then ends it. */
	auto accepted = std::async(std::launch::async, [&]() { return nvn_socket_accept(&listener); });
	nvn_socket client;

	ASSERT_EQ(SUCCEED, nvn_tcp_open(&client, NULL, "127.0.1.6", port, 2)) << nvn_comms_error();

	bool in_time = std::future_status::ready == accepted.wait_for(std::chrono::seconds(5));
	nvn_socket rescue;

	if (!in_time)
		(void)nvn_tcp_open(&rescue, NULL, "127.0.0.1", port, 2);

	EXPECT_TRUE(in_time);
	EXPECT_EQ(SUCCEED, accepted.get()) << nvn_comms_error();

	if (!in_time)
		nvn_socket_close(&rescue);

	nvn_socket_close(&client);
	nvn_socket_release(&listener);
	nvn_tcp_unlisten(&listener);

	/* More addresses than the record holds fail the start, and nothing stays open. */
	EXPECT_EQ(FAIL, nvn_tcp_listen(&listener, loopback_list(NVN_MAX_LISTEN_SOCKETS + 1).c_str(), port));
	EXPECT_EQ(with_port("not enough space for socket [[127.0.1.7]:%u]", port), nvn_comms_error());
	EXPECT_EQ(0, listener.listen_count);
	ASSERT_EQ(SUCCEED, nvn_tcp_listen(&listener, "127.0.1.7", port)) << nvn_comms_error();
	nvn_tcp_unlisten(&listener);
}

TEST(comms_listen_list, accept_without_listening_sockets)
{
	nvn_socket s;

	memset(&s, 0, sizeof(s));
	s.socket = NVN_SOCKET_INVALID;
	s.saved_socket = NVN_SOCKET_INVALID;
	EXPECT_EQ(FAIL, nvn_socket_accept(&s));
	EXPECT_STREQ("select() failed: no listening socket", nvn_comms_error());
}

TEST(comms_connect, errors_and_source_address)
{
	nvn_socket listener, client;
	unsigned short port = 0, closed_port = free_loopback_port();

	ASSERT_TRUE(listen_loopback(&listener, "127.0.0.1", &port)) << nvn_comms_error();

	EXPECT_EQ(FAIL, nvn_tcp_open(&client, NULL, "127.0.0.1", closed_port, 2));
	EXPECT_TRUE(starts_with(nvn_comms_error(), with_port("cannot connect to [[127.0.0.1]:%u]: ", closed_port)))
			<< nvn_comms_error();
	EXPECT_EQ(NVN_SOCKET_INVALID, client.socket);

	EXPECT_EQ(FAIL, nvn_tcp_open(&client, "not-an-address", "127.0.0.1", port, 2));
	EXPECT_STREQ("invalid source IP address [not-an-address]", nvn_comms_error());
	EXPECT_EQ(NVN_SOCKET_INVALID, client.socket);

	/* An IPv6 source cannot serve an IPv4 destination. */
	EXPECT_EQ(FAIL, nvn_tcp_open(&client, "::1", "127.0.0.1", port, 2));
	EXPECT_STREQ("invalid source IP address [::1]", nvn_comms_error());

	ASSERT_EQ(SUCCEED, nvn_tcp_open(&client, "127.0.0.1", "localhost", port, 2)) << nvn_comms_error();
	EXPECT_EQ(2, client.timeout);
	ASSERT_EQ(SUCCEED, nvn_socket_accept(&listener)) << nvn_comms_error();
	EXPECT_STREQ("127.0.0.1", nvn_socket_peer_ip(&listener));
	nvn_socket_close(&client);
	nvn_socket_close(&listener);
	nvn_tcp_unlisten(&listener);
}

/* A bound datagram socket made through the seam plays the other side. */
TEST(comms_udp, datagrams)
{
	nvn_address *local = NULL;
	int count = 0;
	nvn_socket_handle server;
	unsigned short server_port = 0, client_port = 0;

	/* The seam is used before any socket record, which would start the sockets itself:
	 * run first, this test starts them. */
	ASSERT_EQ(SUCCEED, nvn_sock_startup());
	ASSERT_EQ(0, nvn_sock_resolve("127.0.0.1", "0", NVN_RESOLVE_NUMERIC, NVN_SOCK_DGRAM, &local, &count));
	ASSERT_EQ(SUCCEED, nvn_sock_create(&local[0], &server));
	ASSERT_EQ(SUCCEED, nvn_sock_bind(server, &local[0]));
	ASSERT_EQ(SUCCEED, nvn_sock_local_port(server, &server_port));

	nvn_socket client;
	char *data = NULL;
	size_t length = 0;

	ASSERT_EQ(SUCCEED, nvn_udp_open(&client, "127.0.0.1", "127.0.0.1", server_port, 1)) << nvn_comms_error();
	ASSERT_EQ(SUCCEED, nvn_sock_local_port(client.socket, &client_port));

	/* Nothing sent yet: the receive ends at the time-out. */
	EXPECT_EQ(FAIL, nvn_udp_recv(&client, &data, &length, 1));
	EXPECT_TRUE(starts_with(nvn_comms_error(), "recvfrom() failed: ")) << nvn_comms_error();

	ASSERT_EQ(SUCCEED, nvn_udp_send(&client, "ping", 4, 1)) << nvn_comms_error();

	char got[16] = {0};

	ASSERT_EQ(1, nvn_sock_wait_data(server, 2000));
	EXPECT_EQ(4, nvn_sock_recv(server, got, sizeof(got)));
	EXPECT_STREQ("ping", got);

	/* Answer from the server side: connect it back to the client's port. */
	nvn_address back = local[0];
	nvn_address *client_addr = NULL;
	int client_count = 0;
	char service[8];

	snprintf(service, sizeof(service), "%u", (unsigned int)client_port);
	ASSERT_EQ(0, nvn_sock_resolve("127.0.0.1", service, NVN_RESOLVE_NUMERIC, NVN_SOCK_DGRAM, &client_addr,
			&client_count));
	back = client_addr[0];
	ASSERT_EQ(SUCCEED, nvn_sock_connect(server, &back, 0));

	const struct {
		size_t size;
		int buffer_kind;
	} sizes[] = {{48, NVN_BUFFER_STATIC}, {2047, NVN_BUFFER_STATIC}, {2048, NVN_BUFFER_DYNAMIC},
			{30000, NVN_BUFFER_DYNAMIC}};

	for (const auto &c : sizes) {
		std::string datagram(c.size, 'd');

		datagram[0] = 'D';
		ASSERT_EQ((long)c.size, nvn_sock_send(server, datagram.data(), datagram.size()));
		ASSERT_EQ(SUCCEED, nvn_udp_recv(&client, &data, &length, 1)) << nvn_comms_error();
		EXPECT_EQ(c.size, length);
		EXPECT_EQ(c.buffer_kind, client.buffer_kind);
		EXPECT_EQ(datagram, std::string(data, length));
		EXPECT_EQ('\0', data[length]);
	}

	nvn_socket_close(&client);
	EXPECT_EQ(nullptr, client.dynamic_buffer);
	nvn_sock_close(server);
	nvn_addresses_free(&local);
	nvn_addresses_free(&client_addr);
}

}
