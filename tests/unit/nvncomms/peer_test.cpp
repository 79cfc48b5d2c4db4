/* The peer check: address comparison with the IPv4-mapped and IPv4-compatible forms,
 * the walk over the Server list, and the check on real loopback connections. */
#include "count_of.h"
#include "loopback.h"

#include <gtest/gtest.h>

#include <chrono>

#include <string.h>

namespace {

nvn_address numeric(const char *text)
{
	nvn_address *list = NULL, a;
	int count = 0;

	memset(&a, 0, sizeof(a));

	if (0 == nvn_sock_resolve(text, NULL, NVN_RESOLVE_NUMERIC, NVN_SOCK_STREAM, &list, &count) && 0 < count)
		a = list[0];
	else
		ADD_FAILURE() << "cannot parse " << text;

	nvn_addresses_free(&list);

	return a;
}

TEST(comms_peer, address_comparison)
{
	const struct {
		const char *a, *b;
		bool match;
	} cases[] = {
		{"127.0.0.1", "127.0.0.1", true},
		{"127.0.0.1", "127.0.0.2", false},
		{"10.1.2.3", "3.2.1.10", false},
		{"127.0.0.1", "::ffff:127.0.0.1", true},   /* IPv4-mapped, either side */
		{"::ffff:127.0.0.1", "127.0.0.1", true},
		{"127.0.0.1", "::127.0.0.1", true},        /* IPv4-compatible, either side */
		{"::127.0.0.1", "127.0.0.1", true},
		{"127.0.0.1", "::ffff:127.0.0.2", false},
		{"127.0.0.1", "::ffff:0:127.0.0.1", false}, /* neither prefix */
		{"127.0.0.1", "1::ffff:127.0.0.1", false},
		{"127.0.0.1", "::fffe:127.0.0.1", false},
		{"0.0.0.1", "::1", true},                  /* ::1 is the compatible form of 0.0.0.1 */
		{"::1", "::1", true},
		{"::1", "::2", false},
		{"fe80::1:2", "fe80::1:2", true},
		{"2001:db8::1", "2001:db8::1:0", false},
		{"::ffff:127.0.0.1", "::127.0.0.1", false}, /* two IPv6 forms compare as IPv6 */
	};

	for (const auto &c : cases) {
		nvn_address a = numeric(c.a), b = numeric(c.b);

		EXPECT_EQ(c.match ? SUCCEED : FAIL, nvn_address_match(&a, &b)) << c.a << " vs " << c.b;
	}
}

TEST(comms_peer, server_list_walk)
{
	/* A long list whose 2048th byte falls inside "127.0.0.10": cut there, it would end
	 * in "127.0.0.1" and let that host in. */
	std::string cut_list;

	while (cut_list.size() + 9 <= 2038)
		cut_list += "10.0.0.1,";

	cut_list += std::string(2038 - cut_list.size(), ',');
	cut_list += "127.0.0.10";

	const std::string too_long(300, 'a');

	const struct {
		const char *peer;
		std::string list;
		bool allowed;
	} cases[] = {
		{"127.0.0.1", "127.0.0.1", true},
		{"127.0.0.1", "10.0.0.1,127.0.0.1", true},
		{"127.0.0.1", " 10.0.0.1 , 127.0.0.1 ", true},
		{"127.0.0.1", "127.0.0.1,", true},
		{"127.0.0.1", "localhost", true},
		{"127.0.0.1", "::ffff:127.0.0.1", true},
		{"127.0.0.1", "::127.0.0.1", true},
		{"::ffff:127.0.0.1", "127.0.0.1", true},
		{"::127.0.0.1", "localhost", true},
		{"::1", "::1", true},
		{"127.0.0.1", "127.0.0.2", false},
		{"127.0.0.1", "127.0.0.10", false},
		{"::1", "127.0.0.1", false},
		{"127.0.0.1", "", false},
		{"127.0.0.1", ",,", false},
		{"127.0.0.1", too_long + ",127.0.0.1", true},
		{"127.0.0.1", too_long, false},
		{"127.0.0.1", cut_list, false},
		{"127.0.0.1", cut_list + ",127.0.0.1", true},
	};

	/* Resolved on each check, and watched: compared with the resolution of the watch. */
	for (bool watch : {false, true}) {
		for (const auto &c : cases) {
			nvn_address peer = numeric(c.peer);

			if (watch)
				nvn_allowed_servers_watch(c.list.c_str());

			EXPECT_EQ(c.allowed ? SUCCEED : FAIL, nvn_address_in_list(&peer, c.list.c_str()))
					<< c.peer << " in [" << c.list.substr(0, 60) << "]" << (watch ? " watched" : "");
		}
	}

	nvn_allowed_servers_forget();
}

/* Names of a watched list as a name server gives them: stays.test always, goes.test at
 * goes_to while that is set, never.test never. */
std::atomic<int> resolutions{0};
const char *goes_to = NULL;

int fake_resolve(const char *host, const char *service, int flags, int socktype, nvn_address **list, int *count)
{
	/* The system's code for a name it does not know. */
#ifdef _WIN32
	const int not_found = 11001;
#else
	const int not_found = -2;
#endif
	const char *address = NULL;

	resolutions++;

	if (0 == strcmp(host, "stays.test"))
		address = "127.0.0.1";
	else if (0 == strcmp(host, "goes.test"))
		address = goes_to;

	if (NULL == address) {
		*list = NULL;
		*count = 0;
		return not_found;
	}

	return nvn_sock_resolve(address, service, NVN_RESOLVE_NUMERIC, socktype, list, count);
}

/* A watched list is resolved at the watch and at each refresh, never by a check: a name
 * that stops resolving keeps its last addresses until it resolves again, and each of its
 * failure runs is logged once when it begins and once when it ends. */
TEST(comms_peer, watched_names_come_and_go)
{
	const char *const servers = "stays.test, goes.test,never.test,10.0.0.9";
	const struct {
		const char *goes_to;  /* before the step's refresh; "-" makes no refresh */
		std::vector<const char *> allowed, refused;
	} steps[] = {
		{"-", {"127.0.0.1", "127.0.0.2", "10.0.0.9"}, {"127.0.0.3"}},
		{NULL, {"127.0.0.1", "127.0.0.2", "10.0.0.9"}, {"127.0.0.3"}},
		{NULL, {"127.0.0.1", "127.0.0.2"}, {"127.0.0.3"}},
		{"127.0.0.5", {"127.0.0.1", "127.0.0.5", "10.0.0.9"}, {"127.0.0.2"}},
		{"127.0.0.5", {"127.0.0.5"}, {"127.0.0.2"}},
	};

	nvn_allowed_servers_resolver(fake_resolve);
	goes_to = "127.0.0.2";
	resolutions = 0;
	testing::internal::CaptureStderr();

	EXPECT_EQ(1, nvn_allowed_servers_watch(servers));
	EXPECT_EQ(3, resolutions.load());

	int expected_resolutions = 3;

	for (const auto &step : steps) {
		if (0 != strcmp("-", NULL != step.goes_to ? step.goes_to : "")) {
			goes_to = step.goes_to;
			nvn_allowed_servers_refresh();
			expected_resolutions += 3;
		}

		for (const char *peer_text : step.allowed) {
			nvn_address peer = numeric(peer_text);

			EXPECT_EQ(SUCCEED, nvn_address_in_list(&peer, servers)) << peer_text << " after " << expected_resolutions;
		}

		for (const char *peer_text : step.refused) {
			nvn_address peer = numeric(peer_text);

			EXPECT_EQ(FAIL, nvn_address_in_list(&peer, servers)) << peer_text << " after " << expected_resolutions;
		}

		EXPECT_EQ(expected_resolutions, resolutions.load()) << "a check resolved a name";
	}

	std::string log = testing::internal::GetCapturedStderr();

	nvn_allowed_servers_forget();
	nvn_allowed_servers_resolver(NULL);

	EXPECT_EQ(1u, count_of(log, "cannot resolve allowed server [never.test]: [")) << log;
	EXPECT_EQ(1u, count_of(log, "cannot resolve allowed server [goes.test]: [")) << log;
	EXPECT_EQ(1u, count_of(log, "its last addresses stay allowed")) << log;
	EXPECT_EQ(1u, count_of(log, "allowed server [goes.test] is resolved again")) << log;
	EXPECT_EQ(0u, count_of(log, "stays.test")) << log;
	EXPECT_EQ(0u, count_of(log, "10.0.0.9")) << log;
}

class comms_peer_check : public ::testing::Test {
protected:
	nvn_socket listener;
	nvn_socket client;
	unsigned short port = 0;

	void SetUp() override
	{
		ASSERT_TRUE(listen_loopback(&listener, "127.0.0.1", &port)) << nvn_comms_error();
		ASSERT_EQ(SUCCEED, nvn_tcp_open(&client, "127.0.0.1", "127.0.0.1", port, 2)) << nvn_comms_error();
		ASSERT_EQ(SUCCEED, nvn_socket_accept(&listener)) << nvn_comms_error();
	}

	void TearDown() override
	{
		nvn_socket_close(&client);
		nvn_socket_close(&listener);
		nvn_tcp_unlisten(&listener);
	}
};

TEST_F(comms_peer_check, connection_against_server_list)
{
	const struct {
		const char *servers;
		int allow_if_empty;
		bool allowed;
		const char *error;
	} cases[] = {
		{"127.0.0.1", 0, true, NULL},
		{"::ffff:127.0.0.1", 0, true, NULL},
		{"localhost", 0, true, NULL},
		{"", 1, true, NULL},
		{NULL, 1, true, NULL},
		{"127.0.0.2", 0, false, "Connection from [127.0.0.1] rejected. Allowed server is [127.0.0.2]."},
		{"", 0, false, "Connection from [127.0.0.1] rejected. Allowed server is []."},
		{"127.0.0.2", 1, false, "Connection from [127.0.0.1] rejected. Allowed server is [127.0.0.2]."},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(NULL != c.servers ? c.servers : "(null)");

		int rc = nvn_socket_peer_allowed(&listener, c.servers, c.allow_if_empty);

		EXPECT_EQ(c.allowed ? SUCCEED : FAIL, rc);

		if (!c.allowed) {
			EXPECT_STREQ(c.error, nvn_comms_error());
		}
	}

	EXPECT_STREQ("127.0.0.1", nvn_socket_peer_ip(&listener));
}

TEST_F(comms_peer_check, peer_ip_of_a_closed_record)
{
	nvn_socket_release(&listener);
	EXPECT_STREQ("unknown IP", nvn_socket_peer_ip(&listener));
	const char *prefix = "connection rejected, getpeername() failed: ";

	EXPECT_EQ(0, strncmp(prefix, nvn_comms_error(), strlen(prefix))) << nvn_comms_error();
}

/* The accept of a passive request knows the peer from the accept itself, on either
 * family, and hands over the request it read. */
class comms_peer_family : public ::testing::TestWithParam<const char *> {};

TEST_P(comms_peer_family, request_accept_knows_the_peer)
{
	const char *ip = GetParam();
	nvn_socket listener, client;
	unsigned short port = 0;
	char *text = NULL;
	std::string rejected = std::string("Connection from [") + ip + "] rejected. Allowed server is [10.0.0.1].";

	if (!listen_loopback(&listener, ip, &port)) {
		ASSERT_STREQ("::1", ip) << nvn_comms_error();
		GTEST_SKIP() << "no IPv6 loopback to listen on: " << nvn_comms_error();
	}

	ASSERT_EQ(SUCCEED, nvn_tcp_open(&client, NULL, ip, port, 2)) << nvn_comms_error();
	ASSERT_EQ(SUCCEED, nvn_socket_send(&client, "agent.ping", NVN_SEND_FRAMED, 2)) << nvn_comms_error();
	ASSERT_EQ(SUCCEED, nvn_socket_accept_request(&listener, "127.0.0.1,::1", 2)) << nvn_comms_error();
	EXPECT_EQ(SUCCEED, nvn_socket_peer_allowed(&listener, "127.0.0.1,::1", 0));
	EXPECT_EQ(FAIL, nvn_socket_peer_allowed(&listener, "10.0.0.1", 0));
	EXPECT_EQ(rejected, nvn_comms_error());
	EXPECT_STREQ(ip, nvn_socket_peer_ip(&listener));
	EXPECT_EQ(10, nvn_socket_recv(&listener, &text, 0, 2)) << nvn_comms_error();
	EXPECT_STREQ("agent.ping", text);

	nvn_socket_close(&client);
	nvn_socket_close(&listener);
	nvn_tcp_unlisten(&listener);
}

INSTANTIATE_TEST_SUITE_P(families, comms_peer_family, ::testing::Values("127.0.0.1", "::1"),
		[](const ::testing::TestParamInfo<const char *> &info) {
			return std::string('.' == info.param[3] ? "ipv4" : "ipv6");
		});

/* A silent connection holds the accept until the time-out when its peer may be served,
 * and is let go soon for the peer check to refuse when not. */
TEST(comms_peer, silent_connections)
{
	/* Seconds apart: the refused peer let go within half the time-out, the served one
	 * held for all of it. */
	const int timeout = 4;
	const struct {
		const char *servers;
		int rc;
		double min_seconds, max_seconds;
	} cases[] = {
		{"127.0.0.1", NVN_ACCEPT_LOST, timeout - 0.5, timeout + 2.0},
		{"127.0.0.2", SUCCEED, 0, timeout / 2.0},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.servers);
		nvn_socket listener, client;
		unsigned short port = 0;

		ASSERT_TRUE(listen_loopback(&listener, "127.0.0.1", &port)) << nvn_comms_error();
		ASSERT_EQ(SUCCEED, nvn_tcp_open(&client, NULL, "127.0.0.1", port, 2)) << nvn_comms_error();

		auto start = std::chrono::steady_clock::now();

		ASSERT_EQ(c.rc, nvn_socket_accept_request(&listener, c.servers, timeout)) << nvn_comms_error();

		double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

		EXPECT_LE(c.min_seconds, took);
		EXPECT_GE(c.max_seconds, took);

		if (SUCCEED == c.rc) {
			EXPECT_EQ(FAIL, nvn_socket_peer_allowed(&listener, c.servers, 0));
			EXPECT_STREQ("Connection from [127.0.0.1] rejected. Allowed server is [127.0.0.2].", nvn_comms_error());
		} else {
			const char *prefix = "NVN_TCP_READ() failed: ";

			EXPECT_EQ(0, strncmp(prefix, nvn_comms_error(), strlen(prefix))) << nvn_comms_error();
			EXPECT_EQ(NVN_SOCKET_INVALID, listener.socket);
		}

		nvn_socket_close(&client);
		nvn_socket_close(&listener);
		nvn_tcp_unlisten(&listener);
	}
}

TEST(comms_peer, ipv6_connection)
{
	nvn_socket listener, client;
	unsigned short port = 0;

	if (!listen_loopback(&listener, "::1", &port))
		GTEST_SKIP() << "no IPv6 loopback to listen on: " << nvn_comms_error();

	ASSERT_EQ(SUCCEED, nvn_tcp_open(&client, NULL, "::1", port, 2)) << nvn_comms_error();
	ASSERT_EQ(SUCCEED, nvn_socket_accept(&listener)) << nvn_comms_error();
	EXPECT_EQ(SUCCEED, nvn_socket_peer_allowed(&listener, "127.0.0.1,::1", 0));
	EXPECT_EQ(FAIL, nvn_socket_peer_allowed(&listener, "127.0.0.1", 0));
	EXPECT_STREQ("Connection from [::1] rejected. Allowed server is [127.0.0.1].", nvn_comms_error());
	EXPECT_STREQ("::1", nvn_socket_peer_ip(&listener));

	nvn_socket_close(&client);
	nvn_socket_close(&listener);
	nvn_tcp_unlisten(&listener);
}

}
