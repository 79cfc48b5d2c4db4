/* Active-checks benchmark (not a test): one upload of a full buffer built and sent to a
 * sink on loopback, and values stored into a full buffer, each at growing sizes so that
 * the growth shows. Run through bench/active_bench.sh. */
#include "norvane_agent/active/active.h"
#include "norvane_agent/base/settings.h"
#include "nvncomms/comms.h"
#include "upload_sink.h"

#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <thread>

namespace {

// The result points into key and value without copying them, so it is valid only while both
// strings live. Members not set here stay zero.
buffered_value typical_value(const std::string &key, const std::string &value)
{
	buffered_value v = {};

	v.host = (char *)"bench-host";
	v.key = (char *)key.c_str();
	v.value = (char *)value.c_str();
	v.clock = 1766400000;
	v.ns = 123456789;
	return v;
}

// Stores count values, spreading them over the keys in turn: with 100 keys, i = 250 goes to
// "system.cpu.load[all,avg50]" with the value "250.250000". keys must not be 0, as it is the
// divisor.
void fill(value_buffer *b, int count, int keys)
{
	for (int i = 0; i < count; i++) {
		std::string key = "system.cpu.load[all,avg" + std::to_string(i % keys) + "]";
		std::string value = std::to_string(i) + ".250000";
		buffered_value v = typical_value(key, value);

		value_buffer_store(b, &v);
	}
}

void bench_upload(unsigned short port)
{
	const int sizes[] = {16384, 32768, 65535};
	nvn_socket listener;

	if (SUCCEED != nvn_tcp_listen(&listener, "127.0.0.1", port)) {
		fprintf(stderr, "cannot listen: %s\n", nvn_comms_error());
		exit(1);
	}
	// The listener is already open, so the first upload can connect before this thread reaches
	// accept. The thread takes one connection per size, so the join below relies on every round
	// connecting once.
	std::thread server(sink, &listener, (int)NVN_ARRAY_SIZE(sizes));

	for (int size : sizes) {
		active_thread_data *d = active_data();

		config_buffer_size = size;
		value_buffer_create(&d->buffer, size, 0);
		fill(&d->buffer, size, 100);

		// The clock starts after the fill, so only the upload is timed.
		auto start = std::chrono::steady_clock::now();
		int rc = send_buffer("127.0.0.1", port);
		double s = seconds_since(start);

		printf("upload of %5d values: %s, %.3f s, %.0f ns per value\n", size, SUCCEED == rc ? "sent" : "FAILED", s,
				s * 1e9 / size);
		value_buffer_destroy(&d->buffer);
	}

	// The thread uses the listener, a local of this function, so it must end before the listener
	// is closed.
	server.join();
	nvn_tcp_unlisten(&listener);
}

void bench_store(long long total)
{
	value_buffer b = {};
	const int size = 65535, keys = 100;
	std::string names[keys];

	// Built before the clock starts, to keep the key formatting out of the timing.
	for (int k = 0; k < keys; k++)
		names[k] = "system.cpu.load[all,avg" + std::to_string(k) + "]";

	value_buffer_create(&b, size, 0);
	// Brings the buffer to its full size first, so that the timed stores all meet a full one.
	fill(&b, size, keys);

	long long done = 0;
	auto start = std::chrono::steady_clock::now();

	// Prints a row after each quarter: 1000000 stores give rows at 250000, 500000, 750000 and
	// 1000000. The clock is not restarted, so each row averages over all stores so far.
	for (long long step = total / 4; done < total;) {
		for (long long end = done + step; done < end; done++) {
			buffered_value v = typical_value(names[done % keys], "42.5");

			value_buffer_store(&b, &v);
		}
		double s = seconds_since(start);

		printf("stored %8lld values into a full buffer of %d (%d keys): %.3f s, %.0f ns per value\n", done, size,
				keys, s, s * 1e9 / (double)done);
	}

	value_buffer_destroy(&b);
}

}

int main(int argc, char **argv)
{
	unsigned short port = argc > 1 ? (unsigned short)atoi(argv[1]) : 20151;
	long long stores = argc > 2 ? atoll(argv[2]) : 1000000;

	config_hostname = (char *)"bench-host";
	config_buffer_send = 3600;
	config_timeout = 30;

	bench_upload(port);
	bench_store(stores);

	return 0;
}
