/* Persistent-buffer benchmark (not a test): values stored through process_value into the
 * memory buffer and into the store (committed once per 1,000 values, as a busy pass of the
 * checks commits), and one upload of 65,535 values from each, in one run so that the
 * ratios compare like with like. Under Wine:
 *     wine build/windows/bench/store_bench.exe [port] [values] [file] */
#include "norvane_agent/active/active.h"
#include "norvane_agent/active/active_store.h"
#include "norvane_agent/base/settings.h"
#include "nvncommon/file.h"
#include "nvncomms/comms.h"
#include "upload_sink.h"

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

const int COMMIT_EVERY = 1000;
const int UPLOAD_VALUES = 65535;

/* Stores count values as the ordinary checks of a pass do; the seconds it took. */
double store_values(unsigned short port, int count)
{
	auto start = std::chrono::steady_clock::now();

	for (int i = 0; i < count; i++) {
		std::string key = "system.cpu.load[all,avg" + std::to_string(i % 100) + "]";
		std::string value = std::to_string(i) + ".250000";

		process_value("127.0.0.1", port, "bench-host", key.c_str(), value.c_str(), NULL, NULL, NULL, NULL, NULL,
		              NULL, 0);
		if (0 == (i + 1) % COMMIT_EVERY)
			active_store_commit("127.0.0.1", port);
	}

	active_store_commit("127.0.0.1", port);

	return seconds_since(start);
}

double upload(unsigned short port)
{
	active_data()->buffer.last_sent = 0;

	auto start = std::chrono::steady_clock::now();
	int rc = send_buffer("127.0.0.1", port);
	double s = seconds_since(start);

	if (SUCCEED != rc) {
		fprintf(stderr, "upload failed\n");
		exit(1);
	}

	return s;
}

void open_store(const char *file)
{
	char error[512];

	remove(file);
	config_enable_persistent_buffer = 1;
	config_persistent_buffer_file = (char *)file;
	if (SUCCEED != active_store_open(error, sizeof(error))) {
		fprintf(stderr, "%s\n", error);
		exit(1);
	}
}

}  // namespace

int main(int argc, char **argv)
{
	unsigned short port = argc > 1 ? (unsigned short)atoi(argv[1]) : 20152;
	int count = argc > 2 ? atoi(argv[2]) : 200000;
	const char *file = argc > 3 ? argv[3] : "store_bench.db";
	nvn_socket listener;

	config_hostname = (char *)"bench-host";
	config_buffer_send = 3600;
	config_timeout = 30;

	if (SUCCEED != nvn_tcp_listen(&listener, "127.0.0.1", port)) {
		fprintf(stderr, "cannot listen: %s\n", nvn_comms_error());
		return 1;
	}
	std::thread server(sink, &listener, 2);

	/* The memory buffer: large enough that no value is dropped. */
	config_buffer_size = 65535;
	init_active_metrics();
	double memory_store = store_values(port, UPLOAD_VALUES);
	double memory_upload = upload(port);
	free_active_metrics();
	free_active_buffer();

	open_store(file);
	init_active_metrics();
	double disk_store = store_values(port, count);
	free_active_metrics();
	free_active_buffer();
	active_store_close();

	nvn_file_status status = {};
	double file_bytes = 0 == nvn_file_stat(file, &status) ? (double)status.size : 0;

	/* One upload of exactly one batch, from a file of its own. */
	open_store(file);
	init_active_metrics();
	store_values(port, UPLOAD_VALUES);
	double disk_upload = upload(port);
	free_active_metrics();
	free_active_buffer();
	active_store_close();
	remove(file);

	server.join();
	nvn_tcp_unlisten(&listener);

	printf("process_value, memory buffer: %7d values, %.3f s, %9.0f values/s\n", UPLOAD_VALUES, memory_store,
	       UPLOAD_VALUES / memory_store);
	printf("process_value, store:         %7d values, %.3f s, %9.0f values/s (commit every %d)\n", count,
	       disk_store, count / disk_store, COMMIT_EVERY);
	printf("store rate / memory rate: %.3f\n", (count / disk_store) / (UPLOAD_VALUES / memory_store));
	printf("file after %d values: %.1f MB, %.0f MB per million values\n", count, file_bytes / 1e6,
	       file_bytes / 1e6 * 1e6 / count);
	printf("upload of %d values from memory: %.3f s, %.0f ns per value\n", UPLOAD_VALUES, memory_upload,
	       memory_upload * 1e9 / UPLOAD_VALUES);
	printf("upload of %d values from the store: %.3f s, %.0f ns per value (ratio %.2f)\n", UPLOAD_VALUES,
	       disk_upload, disk_upload * 1e9 / UPLOAD_VALUES, disk_upload / memory_upload);

	return 0;
}
