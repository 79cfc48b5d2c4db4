/* An exit while other threads are in handshakes and making contexts: the library's state
 * must outlive the exit. Native only: under Wine an exit that ends busy threads now and
 * then leaves a lock of Wine's own held by one of them and never ends. */
#include "nvncomms/loopback.h"
#include "nvncommon/clock.h"
#include "nvntls/tls.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

const unsigned char KEY_A[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const unsigned char KEY_B[16] = {16, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1};

nvn_tls_context *new_psk_context(int side, const char *identity, const unsigned char *key, char *error, size_t size)
{
	nvn_tls_settings st;

	memset(&st, 0, sizeof(st));
	st.modes = NVN_TLS_PSK;
	st.psk_identity = identity;
	st.psk = key;
	st.psk_length = 16;

	return nvn_tls_context_create(side, &st, error, size);
}

bool exiting_under_threads = false;
std::atomic<long> exchanges{0}, contexts_made{0}, contexts_refused{0};

/* Handlers of the exit run in the reverse order of their registration, so this one runs
 * after any the library registers at its start: the exit fails unless the other threads
 * still make contexts and finish handshakes once the library's handler would have run. */
void check_at_exit(void)
{
	long made = contexts_made, done = exchanges;

	for (int waited = 0; (contexts_made < made + 2 || exchanges < done + 2) && waited < 5000; waited++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));

	if (contexts_made < made + 2 || exchanges < done + 2 || 0 != contexts_refused)
		_exit(4);
}

/* Handshakes on loopback and new contexts on other threads, and an exit under them once
 * a few exchanges are done. Those threads never touch the test framework: a failing
 * expectation would take its lock while the exit destroys it. */
void exit_during_handshakes(void)
{
	char error[512];

	exiting_under_threads = true;
	atexit(check_at_exit);

	nvn_tls_context *server_ctx = new_psk_context(NVN_TLS_SERVER, "agent-1", KEY_A, error, sizeof(error));
	nvn_tls_context *client_ctx = new_psk_context(NVN_TLS_CLIENT, "agent-1", KEY_A, error, sizeof(error));
	nvn_socket *listener = new nvn_socket;
	unsigned short port = 0;

	if (NULL == server_ctx || NULL == client_ctx || !listen_loopback(listener, "127.0.0.1", &port))
		exit(2);

	std::thread([listener, server_ctx]() {
		for (;;) {
			char *text;

			if (SUCCEED == nvn_socket_accept_request(listener, "127.0.0.1", 5) &&
					SUCCEED == nvn_tls_accept(listener, server_ctx, nvn_steady_ms() + 5000) &&
					FAIL != nvn_socket_recv(listener, &text, 0, 5))
				nvn_socket_send(listener, "1", NVN_SEND_FRAMED, 5);

			nvn_socket_release(listener);
		}
	}).detach();

	std::thread([port, client_ctx]() {
		for (;;) {
			nvn_socket c;
			char *text;

			if (SUCCEED == nvn_tcp_open(&c, NULL, "127.0.0.1", port, 5) &&
					SUCCEED == nvn_tls_connect(&c, client_ctx, nvn_steady_ms() + 5000) &&
					SUCCEED == nvn_socket_send(&c, "agent.ping", NVN_SEND_FRAMED, 5) &&
					FAIL != nvn_socket_recv(&c, &text, NVN_RECV_UNTIL_CLOSE, 5) && 0 == strcmp("1", text))
				exchanges++;

			nvn_socket_close(&c);
		}
	}).detach();

	for (int i = 0; i < 2; i++) {
		std::thread([]() {
			for (;;) {
				char why[512];
				nvn_tls_context *c = new_psk_context(NVN_TLS_SERVER, "agent-2", KEY_B, why, sizeof(why));

				(NULL != c ? contexts_made : contexts_refused)++;
				nvn_tls_context_free(c);
			}
		}).detach();
	}

	for (int waited = 0; 3 > exchanges && waited < 5000; waited++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));

	exit(3 <= exchanges ? 0 : 3);
}

TEST(tls_exit, an_exit_under_running_handshakes_ends_cleanly)
{
	/* A fresh process each time: the library's exit handling is set by its first start. */
	GTEST_FLAG_SET(death_test_style, "threadsafe");

	for (int i = 0; i < 10; i++)
		EXPECT_EXIT(exit_during_handshakes(), testing::ExitedWithCode(0), "") << "exit " << i;
}

} // namespace

/* The leak check's own switch: a process that exits under running threads leaves their
 * memory in use, so there is no leak to look for, and the search would cost each such
 * exit a second or two. */
extern "C" int __lsan_is_turned_off(void)
{
	return exiting_under_threads ? 1 : 0;
}
