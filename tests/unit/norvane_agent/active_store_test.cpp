/* The persistent buffer as an active-checks thread uses it: values that wait in the file
 * across a restart and go out in order, the upload message the same as the memory
 * buffer's, a reader's kept state that wins over the server's position, and the kept list
 * of checks used while the server cannot be reached. */
#include "active_fixture.h"
#include "temp_path.h"

#include "norvane_agent/active/active_store.h"
#include "nvncomms/loopback.h"

#include <stdio.h>
#include <string.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

/* Takes count uploads and answers each with success, keeping what came. */
void take_uploads(nvn_socket *listener, int count, std::vector<std::string> *received)
{
	for (int i = 0; i < count && SUCCEED == nvn_socket_accept(listener); i++) {
		char *request;

		if (FAIL != nvn_socket_recv(listener, &request, 0, 5)) {
			received->push_back(request);
			nvn_socket_send(listener, "{\"response\":\"success\"}", NVN_SEND_FRAMED, 5);
		}
		nvn_socket_release(listener);
	}
}

/* The "data" array of an upload message: the clock and ns of the message itself differ. */
std::string data_of(const std::string &message)
{
	size_t start = message.find("\"data\":[");
	size_t end = message.rfind("],\n\t\"clock\":");

	return std::string::npos == start || std::string::npos == end ? "" : message.substr(start, end - start + 1);
}

/* The value times ("clock" and "ns" of each value) replaced by zeros. */
std::string without_clocks(const std::string &text)
{
	return std::regex_replace(text, std::regex("\"clock\":[0-9]+,(\\s*)\"ns\":[0-9]+"), "\"clock\":0,$1\"ns\":0");
}

class ActiveStoreTest : public ActiveThreadTest {
protected:
	std::string path;
	int enable = config_enable_persistent_buffer;
	char *file = config_persistent_buffer_file;

	void SetUp() override
	{
		path = test_temp_path(std::string("active_store_") +
		                      testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
		remove_files();
		config_enable_persistent_buffer = 1;
		config_persistent_buffer_file = (char *)path.c_str();
		config_hostname = (char *)"h";
		open_store();
		start(10);
	}

	void TearDown() override
	{
		ActiveThreadTest::TearDown();
		/* The thread's record outlives the test: what the exchanges left in it goes. */
		active_data()->refresh_failed = 0;
		active_data()->kept_list_used = 0;
		active_data()->server = NULL;
		active_data()->port = 0;
		active_data()->buffer.upload_failure_time = 0;
		active_store_close();
		config_enable_persistent_buffer = enable;
		config_persistent_buffer_file = file;
		remove_files();
	}

	void open_store()
	{
		char error[256] = "";

		ASSERT_EQ(SUCCEED, active_store_open(error, sizeof(error))) << error;
	}

	void remove_files()
	{
		for (const char *suffix : {"", "-wal", "-shm"})
			::remove((path + suffix).c_str());
	}

	static void store_values(unsigned short port)
	{
		uint64_t position = 4096;
		int mtime = 1700000000;

		process_value("127.0.0.1", port, "h", "agent.ping", "1", NULL, NULL, NULL, NULL, NULL, NULL, 0);
		process_value("127.0.0.1", port, "h", "log[a.log]", "line \"one\"", &position, &mtime, NULL, NULL, NULL, NULL,
		              1);
		process_value("127.0.0.1", port, "h", "agent.ping", "2", NULL, NULL, NULL, NULL, NULL, NULL, 0);
	}
};

TEST_F(ActiveStoreTest, ValuesWaitInTheFileAcrossARestartAndGoOutInOrder)
{
	unsigned short port = free_loopback_port();

	ASSERT_NE(0, port);
	config_buffer_send = 1;
	active_data()->buffer.last_sent = 0;
	store_values(port);

	testing::internal::CaptureStderr();
	EXPECT_EQ(FAIL, send_buffer("127.0.0.1", port));
	testing::internal::GetCapturedStderr();

	/* The memory buffer holds none of them: they are in the file. */
	EXPECT_EQ(0, active_data()->buffer.count);
	active_store_close();
	open_store();

	nvn_socket listener;
	std::vector<std::string> received;

	ASSERT_TRUE(listen_loopback(&listener, "127.0.0.1", &port));
	std::thread server(take_uploads, &listener, 1, &received);
	active_data()->buffer.last_sent = 0;
	EXPECT_EQ(SUCCEED, send_buffer("127.0.0.1", port));
	server.join();
	nvn_tcp_unlisten(&listener);
	ASSERT_EQ(1u, received.size());

	/* The same values through the memory buffer give the same message, but for the
	 * times the values were taken. */
	uint64_t position = 4096;
	buffered_value values[] = {
		{(char *)"h", (char *)"agent.ping", (char *)"1", 0, 0, NULL, 0, 1, 2, 0, 0, 0},
		{(char *)"h", (char *)"log[a.log]", (char *)"line \"one\"", position, 0, NULL, 0, 1, 2, 0, 1700000000, 1},
		{(char *)"h", (char *)"agent.ping", (char *)"2", 0, 0, NULL, 0, 1, 2, 0, 0, 0},
	};
	value_buffer memory;
	json_writer j;

	value_buffer_create(&memory, 10, 0);
	for (const buffered_value &v : values)
		ASSERT_EQ(SUCCEED, value_buffer_store(&memory, &v));
	json_writer_init(&j, JSON_STATIC_BUFFER_SIZE);
	value_buffer_write_json(&memory, &j, 0, 0);
	std::string expected = data_of(j.buffer);
	json_writer_free(&j);
	value_buffer_destroy(&memory);

	EXPECT_EQ(without_clocks(expected), without_clocks(data_of(received[0])));
	EXPECT_EQ(0u, received[0].find("{\n\t\"request\":\"agent data\",\n\t\"data\":[")) << received[0];

	/* Sent values are gone from the file: nothing more is uploaded. */
	std::vector<std::string> again;
	ASSERT_TRUE(listen_loopback(&listener, "127.0.0.1", &port));
	std::thread idle(take_uploads, &listener, 0, &again);
	active_data()->buffer.last_sent = 0;
	EXPECT_EQ(SUCCEED, send_buffer("127.0.0.1", port));
	idle.join();
	nvn_tcp_unlisten(&listener);
	EXPECT_TRUE(again.empty());
}

TEST_F(ActiveStoreTest, AReaderStateRoundTripsAndNamesItsKey)
{
	log_file_entry files[2] = {};
	active_check check = {};

	files[0].filename = (char *)"C:\\logs\\\"quoted\" Zürich.log.1";
	files[0].mtime = 1700000000;
	files[0].md5size = -1;
	files[0].seq = 1;
	files[0].dev = UINT64_MAX;
	files[0].ino_lo = 12345678901234ULL;
	files[0].size = 1500;
	files[0].processed_size = 1500;
	files[1].filename = (char *)"C:\\logs\\app.log";
	files[1].md5size = 512;
	files[1].incomplete = 1;
	files[1].retry = 1;
	files[1].ino_hi = 7;
	files[1].size = 10;
	files[1].processed_size = 3;
	for (int i = 0; i < NVN_MD5_SIZE; i++)
		files[1].md5buf[i] = static_cast<unsigned char>(0xf0 + i);

	check.key = (char *)"logrt[C:\\logs\\app.log.*]";
	check.lastlogsize = 3;
	check.mtime = -5;
	check.large_record = 1;
	check.identity_mode = 2;
	check.logfiles = files;
	check.logfiles_num = 2;

	char *text = active_store_state_text(&check);
	active_check restored = {};

	restored.key = check.key;
	restored.skip_existing = 1;
	ASSERT_EQ(SUCCEED, active_store_state_apply(&restored, text));
	EXPECT_EQ(3u, restored.lastlogsize);
	EXPECT_EQ(-5, restored.mtime);
	EXPECT_EQ(0, restored.skip_existing);
	EXPECT_EQ(1, restored.large_record);
	EXPECT_EQ(2, restored.identity_mode);
	ASSERT_EQ(2, restored.logfiles_num);
	for (int i = 0; i < 2; i++) {
		const log_file_entry &a = files[i], &b = restored.logfiles[i];

		EXPECT_STREQ(a.filename, b.filename);
		EXPECT_EQ(a.mtime, b.mtime);
		EXPECT_EQ(a.md5size, b.md5size);
		EXPECT_EQ(a.seq, b.seq);
		EXPECT_EQ(a.retry, b.retry);
		EXPECT_EQ(a.incomplete, b.incomplete);
		EXPECT_EQ(a.dev, b.dev);
		EXPECT_EQ(a.ino_lo, b.ino_lo);
		EXPECT_EQ(a.ino_hi, b.ino_hi);
		EXPECT_EQ(a.size, b.size);
		EXPECT_EQ(a.processed_size, b.processed_size);
		EXPECT_EQ(0, memcmp(a.md5buf, b.md5buf, NVN_MD5_SIZE));
	}

	/* The state of another key, and a text that is not one, change nothing. */
	active_check other = {};
	other.key = (char *)"logrt[C:\\logs\\other.log.*]";
	other.lastlogsize = 9;
	EXPECT_EQ(FAIL, active_store_state_apply(&other, text));
	EXPECT_EQ(FAIL, active_store_state_apply(&other, "{\"key\":\"logrt[C:\\\\logs\\\\other.log.*]\"}"));
	EXPECT_EQ(FAIL, active_store_state_apply(&other, "not json"));
	EXPECT_EQ(9u, other.lastlogsize);
	EXPECT_EQ(0, other.logfiles_num);

	free(text);
	for (int i = 0; i < restored.logfiles_num; i++)
		free(restored.logfiles[i].filename);
	free(restored.logfiles);
}

/* After a restart the kept position is the one read on from, whatever the server sends. */
TEST_F(ActiveStoreTest, TheKeptPositionWinsOverTheServers)
{
	active_data()->server = "127.0.0.1";
	active_data()->port = 10051;
	add_check("log[a.log]", "log[a.log]", 1, 100, 0);
	char *before = active_store_reader_begin(&active_data()->checks[0]);
	active_data()->checks[0].lastlogsize = 5000;
	active_store_reader_end("127.0.0.1", 10051, &active_data()->checks[0], before);

	ActiveThreadTest::TearDown();
	active_store_close();
	open_store();
	start(10);
	active_data()->server = "127.0.0.1";
	active_data()->port = 10051;

	add_check("log[a.log]", "log[a.log]", 1, 100, 0);
	add_check("log[b.log]", "log[b.log]", 1, 200, 0);
	EXPECT_EQ(5000u, active_data()->checks[0].lastlogsize);
	EXPECT_EQ(0, active_data()->checks[0].skip_existing);
	EXPECT_EQ(200u, active_data()->checks[1].lastlogsize);

	/* Another server's thread knows nothing of it. */
	ActiveThreadTest::TearDown();
	start(10);
	active_data()->server = "127.0.0.2";
	active_data()->port = 10051;
	add_check("log[a.log]", "log[a.log]", 1, 100, 0);
	EXPECT_EQ(100u, active_data()->checks[0].lastlogsize);
}

TEST_F(ActiveStoreTest, TheKeptListRunsWhileTheServerCannotBeReached)
{
	unsigned short port = free_loopback_port();

	ASSERT_NE(0, port);
	active_store_keep_list("127.0.0.1", port,
	                       "{\"response\":\"success\",\"data\":[{\"key\":\"agent.ping\",\"delay\":30,"
	                       "\"lastlogsize\":0,\"mtime\":0}]}");

	testing::internal::CaptureStderr();
	EXPECT_EQ(FAIL, refresh_active_checks("127.0.0.1", port));
	EXPECT_EQ(FAIL, refresh_active_checks("127.0.0.1", port));
	std::string log = testing::internal::GetCapturedStderr();

	ASSERT_EQ(1, active_data()->check_count);
	EXPECT_STREQ("agent.ping", active_data()->checks[0].key);
	EXPECT_EQ(30, active_data()->checks[0].refresh);
	EXPECT_NE(std::string::npos, log.find("using the list kept")) << log;
	EXPECT_EQ(log.find("using the list kept"), log.rfind("using the list kept")) << log;
}

}  // namespace
