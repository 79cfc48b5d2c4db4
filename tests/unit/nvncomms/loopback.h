/* Loopback helpers of the transport tests: a listening record on an ephemeral port and
 * a scripted peer thread that sends pieces with pauses and then closes or holds on. */
#ifndef NVN_TESTS_COMMS_LOOPBACK_H
#define NVN_TESTS_COMMS_LOOPBACK_H


#include "nvncomms/comms.h"
#include "nvncomms/socket.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

/* Listens on the given addresses; with port 0 the system picks the port of the first. */
inline bool listen_loopback(nvn_socket *s, const char *ips, unsigned short *port)
{
	if (SUCCEED != nvn_tcp_listen(s, ips, *port))
		return false;

	return 0 != *port || SUCCEED == nvn_sock_local_port(s->listen_sockets[0], port);
}

/* A port that was free a moment ago, for tests that need one before listening. */
inline unsigned short free_loopback_port(void)
{
	nvn_socket s;
	unsigned short port = 0;

	if (!listen_loopback(&s, "127.0.0.1", &port))
		return 0;

	nvn_tcp_unlisten(&s);

	return port;
}

inline std::string frame(const std::string &payload, uint64_t declared)
{
	std::string out(NVN_PROTOCOL_SIGNATURE, NVN_PROTOCOL_SIGNATURE_LEN);

	for (int i = 0; i < 8; i++)
		out += (char)((declared >> (8 * i)) & 0xff);

	return out + payload;
}

inline std::string frame(const std::string &payload)
{
	return frame(payload, payload.size());
}

struct peer_step {
	int pause_ms; /* before the bytes are sent */
	std::string bytes;
};

/* Connects to 127.0.0.1:port, sends the steps, then closes at once or holds the
 * connection until finish() so that the receiver cannot rely on the close. finish() also
 * ends the steps not yet sent. */
struct scripted_peer {
	std::thread thread;
	std::atomic<bool> done{false};
	std::atomic<bool> connected{false};

	void start(unsigned short port, std::vector<peer_step> steps, bool close_after)
	{
		thread = std::thread([this, port, steps, close_after]() {
			nvn_socket c;

			if (SUCCEED != nvn_tcp_open(&c, NULL, "127.0.0.1", port, 5))
				return;

			connected = true;

			for (const peer_step &step : steps) {
				/* A receiver that is done with the peer ends its script. */
				for (int waited = 0; waited < step.pause_ms && !done; waited += 10)
					std::this_thread::sleep_for(std::chrono::milliseconds(10));

				if (done)
					break;

				size_t sent = 0;

				while (sent < step.bytes.size()) {
					long n = nvn_sock_send(c.socket, step.bytes.data() + sent, step.bytes.size() - sent);

					if (0 >= n)
						break;

					sent += (size_t)n;
				}
			}

			for (int waited = 0; !close_after && !done && waited < 10000; waited += 10)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));

			nvn_socket_close(&c);
		});
	}

	void finish(void)
	{
		done = true;

		if (thread.joinable())
			thread.join();
	}

	~scripted_peer()
	{
		finish();
	}
};

inline double seconds_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

#endif
