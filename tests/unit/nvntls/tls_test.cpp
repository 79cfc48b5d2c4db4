/* The TLS library: the mode words, the first-byte kind, the PSK file's text and identity,
 * PSK handshakes between the library's own client and server on loopback, with the
 * framed exchange inside, a framed message cut short with and without the close alert,
 * and the failures a wrong key or a deadline give. */
#include "nvncomms/loopback.h"
#include "nvncommon/clock.h"
#include "nvntls/tls.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

TEST(tls_modes, words_and_lists)
{
	const struct {
		const char *text;
		bool many;
		int modes; /* 0: refused */
	} cases[] = {
		{"unencrypted", false, NVN_TLS_UNENCRYPTED},
		{"psk", false, NVN_TLS_PSK},
		{"cert", false, NVN_TLS_CERT},
		{" cert ", false, NVN_TLS_CERT},
		{"unencrypted,cert", true, NVN_TLS_UNENCRYPTED | NVN_TLS_CERT},
		{"psk, cert,psk", true, NVN_TLS_PSK | NVN_TLS_CERT},
		{"unencrypted,cert", false, 0},  /* one word only */
		{"Cert", true, 0},
		{"tls", true, 0},
		{"cert,", true, NVN_TLS_CERT},   /* an empty entry is skipped, as in Server */
		{"", true, 0},
		{",", true, 0},
	};

	for (const auto &c : cases) {
		// No valid mask equals -1, so a parse that reports success without storing the modes fails
		// the comparison below.
		int modes = -1;
		char error[256] = "";
		int rc = nvn_tls_parse_modes(c.text, c.many, &modes, error, sizeof(error));

		// Without parentheses these are the library's return codes; gtest's macros of the same
		// names expand only when a parenthesis follows.
		EXPECT_EQ(0 != c.modes ? SUCCEED : FAIL, rc) << c.text;

		if (0 != c.modes)
			EXPECT_EQ(c.modes, modes) << c.text;
		else
			EXPECT_NE('\0', error[0]) << c.text;
	}
}

TEST(tls_modes, set_written_as_words)
{
	const struct {
		int modes;
		const char *text;
	} cases[] = {
		{NVN_TLS_CERT | NVN_TLS_PSK, "cert,psk"},
		{NVN_TLS_PSK, "psk"},
		{NVN_TLS_CERT, "cert"},
		{NVN_TLS_UNENCRYPTED | NVN_TLS_PSK, "psk,unencrypted"},
		{0, ""},
	};

	for (const auto &c : cases) {
		char text[64] = "x";

		nvn_tls_mode_list(c.modes, text, sizeof(text));
		EXPECT_STREQ(c.text, text) << c.modes;
	}
}

TEST(tls_modes, first_byte_tells_the_kind)
{
	// The first byte shows that a handshake begins but not whether it will use a certificate or a
	// key, so the expected answer carries both bits.
	const int tls = NVN_TLS_CERT | NVN_TLS_PSK;

	EXPECT_EQ(tls, nvn_tls_connection_kind("\x16\x03\x01", 3));
	EXPECT_EQ(tls, nvn_tls_connection_kind("\x16", 1));
	EXPECT_EQ(NVN_TLS_UNENCRYPTED, nvn_tls_connection_kind("NVND\x01", 5));
	EXPECT_EQ(NVN_TLS_UNENCRYPTED, nvn_tls_connection_kind("agent.ping\n", 11));
	/* A TLS alert or application record is no handshake. */
	EXPECT_EQ(NVN_TLS_UNENCRYPTED, nvn_tls_connection_kind("\x15\x03\x03", 3));
	// With length 0 the byte in the buffer must not count, even though it is the handshake's 0x16.
	EXPECT_EQ(NVN_TLS_UNENCRYPTED, nvn_tls_connection_kind("\x16", 0));
}

TEST(tls_psk, file_text)
{
	// The shortest and the longest accepted keys: two digits make a byte, so 32 digits give 16
	// bytes and 512 give 256. The rows with 30 and 514 digits lie just outside.
	const std::string k32(32, 'a'), k512(512, '0');
	const struct {
		std::string text;
		size_t bytes; /* 0: refused */
		// Searched for inside the message. The empty text of the accepted rows is found in any
		// message, so those rows say nothing about it.
		const char *reason;
	} cases[] = {
		{k32, 16, ""},
		{k32 + "\n", 16, ""},
		{k32 + "\r\n", 16, ""},
		{k512, 256, ""},
		{"0123456789ABCDEFabcdef0123456789", 16, ""},
		{"", 0, "empty"},
		{"\n", 0, "empty"},
		{std::string(31, 'a'), 0, "odd"},
		{std::string(30, 'a'), 0, "30 hexadecimal digits"},
		{std::string(514, 'a'), 0, "514 hexadecimal digits"},
		{std::string(31, 'a') + "g", 0, "not hexadecimal (byte 32)"},
		{k32 + "\n" + k32, 0, "not hexadecimal"},  /* one line only */
		{"0x" + std::string(30, 'a'), 0, "not hexadecimal"},
	};

	for (const auto &c : cases) {
		unsigned char key[NVN_TLS_PSK_MAX_BYTES];
		// Starts at a value no row expects, so a refused text passes only if the parser itself
		// sets the length to 0.
		size_t length = 99;
		char error[256] = "";
		int rc = nvn_tls_parse_psk(c.text.data(), c.text.size(), key, &length, error, sizeof(error));

		EXPECT_EQ(0 != c.bytes ? SUCCEED : FAIL, rc) << c.text;
		EXPECT_EQ(c.bytes, length) << c.text;
		EXPECT_NE(nullptr, strstr(error, c.reason)) << c.text << ": " << error;
		/* The message never carries the key's digits. */
		EXPECT_EQ(nullptr, strstr(error, "aaaa")) << error;
	}

	unsigned char key[NVN_TLS_PSK_MAX_BYTES];
	size_t length;
	char error[64];

	// The 8 digits and 32 zeros join into 40 digits, hence 20 bytes. The first digit of a pair is
	// the high half and letter case is ignored, so "Ab" becomes 0xab.
	ASSERT_EQ(SUCCEED, nvn_tls_parse_psk("00ff10Ab" "00000000000000000000000000000000", 40, key, &length, error,
			sizeof(error)));
	EXPECT_EQ(20u, length);
	EXPECT_EQ(0x00, key[0]);
	EXPECT_EQ(0xff, key[1]);
	EXPECT_EQ(0x10, key[2]);
	EXPECT_EQ(0xab, key[3]);
}

// Covers the length limit, 128 accepted and 129 refused, and the UTF-8 check: whole sequences of
// two, three and four bytes pass, while cut, overlong or stray bytes are refused.
TEST(tls_psk, identity)
{
	const struct {
		std::string identity;
		bool valid;
	} cases[] = {
		{"agent-1", true},
		{std::string(128, 'x'), true},
		{std::string(129, 'x'), false},
		{"", false},
		{"h\xc3\xa9te", true},        /* é */
		{"\xe2\x82\xac", true},       /* € */
		{"\xf0\x9f\x98\x80", true},   /* an emoji */
		{"\xc3", false},              /* cut sequence */
		{"\xe2\x82", false},
		{"\xc0\xaf", false},          /* overlong */
		{"\xff", false},
		{"a\x80", false},             /* stray continuation byte */
	};

	for (const auto &c : cases) {
		char error[128];

		EXPECT_EQ(c.valid ? SUCCEED : FAIL, nvn_tls_check_psk_identity(c.identity.c_str(), error, sizeof(error)))
				<< c.identity;
	}
}

/* ---- handshakes between the library's client and server ---- */

const unsigned char KEY_A[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// KEY_A with its first and last bytes swapped, so the two differ in value but not in length.
const unsigned char KEY_B[16] = {16, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1};

// Makes a context for either side that allows PSK alone; the zeroed settings leave the rest unset.
// The key must have 16 bytes, and the caller frees the context.
nvn_tls_context *psk_context(int side, const char *identity, const unsigned char *key)
{
	nvn_tls_settings st;
	char error[512];

	memset(&st, 0, sizeof(st));
	st.modes = NVN_TLS_PSK;
	st.psk_identity = identity;
	st.psk = key;
	st.psk_length = 16;

	nvn_tls_context *c = nvn_tls_context_create(side, &st, error, sizeof(error));

	EXPECT_NE(nullptr, c) << error;

	return c;
}

struct handshake_result {
	int server_rc = FAIL;
	int recv_rc = FAIL;
	std::string request;
	std::string recv_error;
	std::string server_error;
	std::string description;
};

/* A server that accepts one request within timeout seconds, handshakes and answers it. */
struct tls_server {
	// Serves both as the listening socket and as the accepted connection: the thread releases the
	// connection, the destructor ends the listening.
	nvn_socket listener;
	unsigned short port = 0;
	std::thread thread;
	handshake_result result;

	explicit tls_server(nvn_tls_context *ctx, int timeout = 5)
	{
		EXPECT_TRUE(listen_loopback(&listener, "127.0.0.1", &port));
		thread = std::thread([this, ctx, timeout]() {
			if (SUCCEED != nvn_socket_accept_request(&listener, "127.0.0.1", timeout))
				return;

			result.server_rc = nvn_tls_accept(&listener, ctx, nvn_socket_request_deadline(&listener, timeout));

			if (SUCCEED != result.server_rc) {
				result.server_error = nvn_tls_error();
			} else {
				char *text, description[512];

				nvn_tls_describe(&listener, description, sizeof(description));
				result.description = description;

				if (FAIL != (result.recv_rc = nvn_socket_recv(&listener, &text, 0, timeout))) {
					result.request = text;
					nvn_socket_send(&listener, "1", NVN_SEND_FRAMED, timeout);
				} else {
					result.recv_error = nvn_comms_error();
				}
			}

			nvn_socket_release(&listener);
		});
	}

	// A test that joined the thread leaves nothing to join here; one that left early through an
	// ASSERT relies on this join, as destroying a running std::thread ends the program. The
	// listener goes last because the thread uses it.
	~tls_server()
	{
		if (thread.joinable())
			thread.join();

		nvn_tcp_unlisten(&listener);
	}
};

TEST(tls_handshake, psk_exchange_inside_the_session)
{
	nvn_tls_context *server_ctx = psk_context(NVN_TLS_SERVER, "agent-1", KEY_A);
	nvn_tls_context *client_ctx = psk_context(NVN_TLS_CLIENT, "agent-1", KEY_A);
	std::string answer;

	{
		tls_server server(server_ctx);
		nvn_socket c;
		char *text;

		ASSERT_EQ(SUCCEED, nvn_tcp_open(&c, NULL, "127.0.0.1", server.port, 5));
		ASSERT_EQ(SUCCEED, nvn_tls_connect(&c, client_ctx, nvn_steady_ms() + 5000)) << nvn_tls_error();
		ASSERT_EQ(SUCCEED, nvn_socket_send(&c, "agent.ping", NVN_SEND_FRAMED, 5));
		ASSERT_NE(FAIL, nvn_socket_recv(&c, &text, NVN_RECV_UNTIL_CLOSE, 5)) << nvn_comms_error();
		answer = text;
		nvn_socket_close(&c);
		server.thread.join();
		EXPECT_EQ(SUCCEED, server.result.server_rc) << server.result.server_error;
		EXPECT_EQ("agent.ping", server.result.request);
		EXPECT_NE(std::string::npos, server.result.description.find("psk, TLSv1.3, identity \"agent-1\""))
				<< server.result.description;
	}

	EXPECT_EQ("1", answer);
	nvn_tls_context_free(server_ctx);
	nvn_tls_context_free(client_ctx);
}

TEST(tls_handshake, wrong_key_or_identity_fails_both_ends)
{
	const struct {
		const char *identity;
		const unsigned char *key;
	} cases[] = {
		{"agent-1", KEY_B},
		{"agent-2", KEY_A},
	};
	nvn_tls_context *server_ctx = psk_context(NVN_TLS_SERVER, "agent-1", KEY_A);

	for (const auto &k : cases) {
		nvn_tls_context *client_ctx = psk_context(NVN_TLS_CLIENT, k.identity, k.key);
		tls_server server(server_ctx);
		nvn_socket c;

		ASSERT_EQ(SUCCEED, nvn_tcp_open(&c, NULL, "127.0.0.1", server.port, 5));
		EXPECT_EQ(FAIL, nvn_tls_connect(&c, client_ctx, nvn_steady_ms() + 5000)) << k.identity;
		EXPECT_NE('\0', nvn_tls_error()[0]);
		nvn_socket_close(&c);
		server.thread.join();
		EXPECT_EQ(FAIL, server.result.server_rc) << k.identity;
		EXPECT_FALSE(server.result.server_error.empty());
		nvn_tls_context_free(client_ctx);
	}

	nvn_tls_context_free(server_ctx);
}

TEST(tls_handshake, a_framed_message_cut_short_counts_only_when_the_peer_ended_the_session)
{
	const struct {
		bool alert;
		int recv_rc;
		const char *request, *error;
	} cases[] = {
		/* The peer's close alert ends the stream as a plain close does. */
		{true, 7, "agent.p", ""},
		/* A close of the connection alone may come from anyone on the path. */
		{false, FAIL, "", "NVN_TCP_READ() failed: message from [127.0.0.1] cut short at 7 of 10 bytes: the "
				"connection was closed without the TLS close alert"},
	};
	nvn_tls_context *server_ctx = psk_context(NVN_TLS_SERVER, "agent-1", KEY_A);
	nvn_tls_context *client_ctx = psk_context(NVN_TLS_CLIENT, "agent-1", KEY_A);

	for (const auto &k : cases) {
		tls_server server(server_ctx);
		nvn_socket c;
		const std::string half = frame("agent.p", 10);

		ASSERT_EQ(SUCCEED, nvn_tcp_open(&c, NULL, "127.0.0.1", server.port, 5));
		ASSERT_EQ(SUCCEED, nvn_tls_connect(&c, client_ctx, nvn_steady_ms() + 5000)) << nvn_tls_error();
		ASSERT_EQ((long)half.size(), c.layer->send(c.layer_state, half.data(), half.size(), 5000));

		if (!k.alert)
			nvn_sock_shutdown(c.socket);

		nvn_socket_close(&c);
		server.thread.join();
		EXPECT_EQ(k.recv_rc, server.result.recv_rc) << k.alert;
		EXPECT_EQ(k.request, server.result.request) << k.alert;
		EXPECT_EQ(k.error, server.result.recv_error) << k.alert;
	}

	nvn_tls_context_free(server_ctx);
	nvn_tls_context_free(client_ctx);
}

TEST(tls_handshake, a_silent_or_garbled_client_ends_at_the_deadline_or_at_once)
{
	nvn_tls_context *server_ctx = psk_context(NVN_TLS_SERVER, "agent-1", KEY_A);
	const struct {
		std::string bytes;
		// Bounds on the whole run against a one-second deadline: at least 800 ms shows that the
		// server waited for it, at most 800 ms that it refused without waiting.
		int min_ms, max_ms;
	} cases[] = {
		/* A handshake record header with nothing after it: the deadline ends it. */
		{std::string("\x16\x03\x01\x00\x80", 5), 800, 3000},
		/* Not a ClientHello at all: refused as soon as it is read. */
		{std::string("\x16") + std::string(200, '\x7f'), 0, 800},
	};

	for (const auto &k : cases) {
		tls_server server(server_ctx, 1);
		scripted_peer peer;
		auto start = std::chrono::steady_clock::now();

		peer.start(server.port, {{0, k.bytes}}, false);
		// The server thread ends with its handshake, so the time is taken right after this join
		// and before peer.finish(), whose own duration must not count.
		server.thread.join();

		long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
				start).count();

		peer.finish();
		EXPECT_EQ(FAIL, server.result.server_rc);
		EXPECT_LE(k.min_ms, ms);
		EXPECT_GE(k.max_ms, ms);
	}

	nvn_tls_context_free(server_ctx);
}

} // namespace
