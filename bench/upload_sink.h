/* What the active-check benchmarks share: a server that takes uploads and answers each
 * with success, and the seconds since a start. */
#ifndef NVN_BENCH_UPLOAD_SINK_H
#define NVN_BENCH_UPLOAD_SINK_H

#include "nvncomms/comms.h"

#include <chrono>

inline double seconds_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/* Takes uploads and answers each as a server does. */
inline void sink(nvn_socket *listener, int uploads)
{
	for (int i = 0; i < uploads; i++) {
		char *message;

		if (SUCCEED != nvn_socket_accept(listener))
			return;
		if (FAIL != nvn_socket_recv(listener, &message, 0, 60))
			nvn_socket_send(listener, "{\"response\":\"success\",\"info\":\"processed\"}", NVN_SEND_FRAMED, 60);
		nvn_socket_release(listener);
	}
}

#endif
