/* The persistent buffer on real SQLite files: values and positions committed together,
 * batches in order per server, what survives a reopen, the lock against a second opener,
 * damaged and foreign files moved aside, the period and the size cap. */
#include "nvnstore/store.h"

#include "temp_path.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace {

class store_test : public testing::Test {
protected:
	std::string path;

	void SetUp() override
	{
		path = test_temp_path(std::string("store_") + testing::UnitTest::GetInstance()->current_test_info()->name() +
		                      ".db");
		remove_files();
	}

	void TearDown() override { remove_files(); }

	void remove_files()
	{
		for (const char *suffix : {"", "-wal", "-shm", "-journal"})
			::remove((path + suffix).c_str());
		for (const std::string &aside : asides())
			::remove(aside.c_str());
	}

	/* The files moved aside: the path with ".corrupt-<time>" and nothing after. */
	std::vector<std::string> asides()
	{
		std::vector<std::string> found;

		for (long t = static_cast<long>(time(NULL)) + 2, n = 0; n < 120; t--, n++) {
			std::string name = path + ".corrupt-" + std::to_string(t);
			FILE *f = fopen(name.c_str(), "rb");

			if (NULL != f) {
				fclose(f);
				found.push_back(name);
			}
		}

		return found;
	}

	static void write_values(nvn_store *store, const char *server, int first, int count,
	                         const std::vector<nvn_store_position> &positions = {})
	{
		std::vector<std::string> texts;
		std::vector<nvn_store_value> values;

		for (int i = 0; i < count; i++)
			texts.push_back("{\"value\":\"" + std::to_string(first + i) + "\"}");
		for (int i = 0; i < count; i++)
			values.push_back({"k", 1000 + first + i, texts[i].c_str()});

		ASSERT_EQ(SUCCEED, nvn_store_write(store, server, values.data(), count, positions.data(),
		                                   static_cast<int>(positions.size())));
	}

	static std::string read_all(nvn_store *store, const char *server, int max, int64_t *last = NULL,
	                            int64_t after = 0)
	{
		char *json = NULL;
		int count = 0;
		int64_t id = 0;

		EXPECT_EQ(SUCCEED, nvn_store_read(store, server, after, max, &json, &count, &id));
		std::string text = NULL != json ? json : "";
		free(json);
		if (NULL != last)
			*last = id;

		return text;
	}
};

TEST_F(store_test, batches_keep_order_per_server_and_go_only_when_deleted)
{
	nvn_store *store = nvn_store_open(path.c_str(), 1000, 0);

	ASSERT_NE(nullptr, store);
	write_values(store, "a:10051", 0, 3);
	write_values(store, "b:10051", 10, 1);
	write_values(store, "a:10051", 3, 2);

	int64_t last = 0;

	EXPECT_EQ("{\"value\":\"0\"},{\"value\":\"1\"},{\"value\":\"2\"}", read_all(store, "a:10051", 3, &last));
	/* Reading twice without a delete gives the same batch: a failed upload loses nothing. */
	EXPECT_EQ("{\"value\":\"0\"},{\"value\":\"1\"},{\"value\":\"2\"}", read_all(store, "a:10051", 3));
	/* After a batch sent whose delete failed, the next batch. */
	EXPECT_EQ("{\"value\":\"3\"},{\"value\":\"4\"}", read_all(store, "a:10051", 3, NULL, last));
	EXPECT_EQ(5, nvn_store_count(store, "a:10051"));

	ASSERT_EQ(SUCCEED, nvn_store_delete(store, "a:10051", last));
	EXPECT_EQ("{\"value\":\"3\"},{\"value\":\"4\"}", read_all(store, "a:10051", 100));
	EXPECT_EQ("{\"value\":\"10\"}", read_all(store, "b:10051", 100));
	EXPECT_EQ("", read_all(store, "c:10051", 100));
	nvn_store_close(store);
}

TEST_F(store_test, values_positions_and_lists_survive_a_reopen)
{
	nvn_store *store = nvn_store_open(path.c_str(), 1000, 0);

	ASSERT_NE(nullptr, store);
	write_values(store, "a:1", 0, 2, {{"log[x]", "state one"}});
	write_values(store, "a:1", 2, 1, {{"log[x]", "state two"}, {"log[y]", "other"}});
	ASSERT_EQ(SUCCEED, nvn_store_put_list(store, "a:1", 1234, "{\"response\":\"success\"}"));
	nvn_store_close(store);

	store = nvn_store_open(path.c_str(), 1000, 0);
	ASSERT_NE(nullptr, store);
	EXPECT_EQ(3, nvn_store_count(store, "a:1"));

	char *state = nvn_store_get_position(store, "a:1", "log[x]");
	ASSERT_NE(nullptr, state);
	EXPECT_STREQ("state two", state);
	free(state);
	EXPECT_EQ(nullptr, nvn_store_get_position(store, "b:1", "log[x]"));

	int64_t received = 0;
	char *list = nvn_store_list(store, "a:1", &received);
	ASSERT_NE(nullptr, list);
	EXPECT_STREQ("{\"response\":\"success\"}", list);
	EXPECT_EQ(1234, received);
	free(list);
	EXPECT_EQ(nullptr, nvn_store_list(store, "b:1", &received));

	const char *kept[] = {"log[y]"};
	ASSERT_EQ(SUCCEED, nvn_store_keep_positions(store, "a:1", kept, 1));
	EXPECT_EQ(nullptr, nvn_store_get_position(store, "a:1", "log[x]"));
	state = nvn_store_get_position(store, "a:1", "log[y]");
	EXPECT_STREQ("other", state);
	free(state);
	nvn_store_close(store);
}

/* A position is never ahead of its values: a write that fails leaves neither. */
TEST_F(store_test, a_failed_write_keeps_neither_values_nor_positions)
{
	nvn_store *store = nvn_store_open(path.c_str(), 1000, 0);

	ASSERT_NE(nullptr, store);
	write_values(store, "a:1", 0, 1, {{"log[x]", "before"}});

	nvn_store_value values[] = {{"k", 1, "{\"value\":\"new\"}"}, {"k", 2, NULL}};
	nvn_store_position positions[] = {{"log[x]", "after"}};

	EXPECT_EQ(FAIL, nvn_store_write(store, "a:1", values, 2, positions, 1));
	EXPECT_EQ("{\"value\":\"0\"}", read_all(store, "a:1", 100));

	char *state = nvn_store_get_position(store, "a:1", "log[x]");
	EXPECT_STREQ("before", state);
	free(state);

	/* And the next write works. */
	write_values(store, "a:1", 1, 1, {{"log[x]", "later"}});
	EXPECT_EQ(2, nvn_store_count(store, "a:1"));
	nvn_store_close(store);
}

TEST_F(store_test, a_second_opener_is_refused_while_the_first_holds_the_file)
{
	nvn_store *first = nvn_store_open(path.c_str(), 1000, 0);

	ASSERT_NE(nullptr, first);
	time_t start = time(NULL);
	EXPECT_EQ(nullptr, nvn_store_open(path.c_str(), 200, 0));
	EXPECT_GE(5, time(NULL) - start);
	/* Refused, not moved aside: the first agent's file is whole. */
	EXPECT_TRUE(asides().empty());
	write_values(first, "a:1", 0, 1);
	nvn_store_close(first);

	nvn_store *second = nvn_store_open(path.c_str(), 200, 0);
	ASSERT_NE(nullptr, second);
	EXPECT_EQ(1, nvn_store_count(second, "a:1"));
	nvn_store_close(second);
}

struct foreign_case {
	const char *name;
	void (*make)(const std::string &path);
};

void write_garbage(const std::string &path)
{
	FILE *f = fopen(path.c_str(), "wb");
	std::string bytes(8192, 'x');

	ASSERT_NE(nullptr, f);
	fwrite(bytes.data(), 1, bytes.size(), f);
	fclose(f);
}

void write_foreign_database(const std::string &path)
{
	sqlite3 *db = NULL;

	ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
	ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE orders (id INTEGER); INSERT INTO orders VALUES (1)", NULL,
	                                  NULL, NULL));
	sqlite3_close(db);
}

/* A store whose pages were overwritten after its header. */
void write_damaged_store(const std::string &path)
{
	nvn_store *store = nvn_store_open(path.c_str(), 1000, 0);
	std::string big(3000, 'v');
	std::vector<nvn_store_value> values(200, nvn_store_value{"k", 1, big.c_str()});

	ASSERT_NE(nullptr, store);
	ASSERT_EQ(SUCCEED, nvn_store_write(store, "a:1", values.data(), 200, NULL, 0));
	nvn_store_close(store);

	FILE *f = fopen(path.c_str(), "r+b");
	std::string bytes(40000, '\x5a');

	ASSERT_NE(nullptr, f);
	fseek(f, 8192, SEEK_SET);
	fwrite(bytes.data(), 1, bytes.size(), f);
	fclose(f);
}

TEST_F(store_test, a_damaged_or_foreign_file_is_moved_aside_and_a_new_store_made)
{
	const foreign_case cases[] = {
		{"not a database", write_garbage},
		{"another program's database", write_foreign_database},
		{"damaged pages", write_damaged_store},
	};

	for (const foreign_case &c : cases) {
		SCOPED_TRACE(c.name);
		remove_files();
		c.make(path);

		nvn_store *store = nvn_store_open(path.c_str(), 1000, 0);

		ASSERT_NE(nullptr, store);
		EXPECT_EQ(0, nvn_store_count(store, "a:1"));
		write_values(store, "a:1", 0, 1);
		nvn_store_close(store);
		EXPECT_EQ(1u, asides().size());
	}
}

TEST_F(store_test, the_period_removes_the_oldest_values)
{
	nvn_store *store = nvn_store_open(path.c_str(), 1000, 0);

	ASSERT_NE(nullptr, store);
	write_values(store, "a:1", 0, 10);  /* clocks 1000 to 1009 */
	write_values(store, "b:1", 5, 10);  /* 1005 to 1014 */

	EXPECT_EQ(5, nvn_store_expire(store, 1005));
	EXPECT_EQ(5, nvn_store_count(store, "a:1"));
	EXPECT_EQ(10, nvn_store_count(store, "b:1"));
	EXPECT_EQ(0, nvn_store_expire(store, 1005));
	EXPECT_EQ("{\"value\":\"5\"}", read_all(store, "a:1", 1));
	nvn_store_close(store);
}

TEST_F(store_test, the_size_cap_gives_up_the_oldest_values_and_keeps_writing)
{
	const int64_t cap = 512 * 1024;
	nvn_store *store = nvn_store_open(path.c_str(), 1000, cap);
	std::string big(1000, 'v');

	ASSERT_NE(nullptr, store);
	for (int round = 0; round < 40; round++) {
		std::vector<std::string> texts;
		std::vector<nvn_store_value> values;

		for (int i = 0; i < 50; i++)
			texts.push_back("{\"n\":" + std::to_string(round * 50 + i) + ",\"v\":\"" + big + "\"}");
		for (int i = 0; i < 50; i++)
			values.push_back({"k", round, texts[i].c_str()});
		ASSERT_EQ(SUCCEED, nvn_store_write(store, "a:1", values.data(), 50, NULL, 0)) << round;
	}

	EXPECT_GE(cap, nvn_store_size(store));
	int64_t count = nvn_store_count(store, "a:1");
	EXPECT_LT(0, count);
	EXPECT_GT(2000, count);
	/* The newest value is kept, the oldest went. */
	std::string all = read_all(store, "a:1", 100000);
	EXPECT_NE(std::string::npos, all.find("\"n\":1999,"));
	EXPECT_EQ(std::string::npos, all.find("\"n\":0,"));
	nvn_store_close(store);
}

TEST_F(store_test, a_folder_that_does_not_exist_refuses_the_open)
{
	std::string missing = test_temp_path("no_such_folder") + "/store.db";

	EXPECT_EQ(nullptr, nvn_store_open(missing.c_str(), 100, 0));
}

}  // namespace
