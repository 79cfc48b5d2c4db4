/* The fake event log in a test: put in the system reader's place for one test, and a
 * log file to see the agent's messages in. */
#ifndef NVN_TEST_EVENTLOG_FIXTURE_H
#define NVN_TEST_EVENTLOG_FIXTURE_H

#include "temp_path.h"
#include "fake_eventlog.h"
#include "nvnlog/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fake_eventlog {

/* Puts the log in place of the system's reader for one test and checks that every open
 * was closed. */
struct use_log {
	log &l;

	explicit use_log(log &log_in_use) : l(log_in_use)
	{
		current() = &l;
		eventlog_use_reader(&reader);
	}

	~use_log()
	{
		eventlog_use_reader(nullptr);
		current() = nullptr;
		EXPECT_EQ(l.opens, l.closes);
	}
};

/* The agent's log at warning level into a file of its own while it lives. */
struct captured_log {
	std::filesystem::path path;

	captured_log()
	{
		path = std::filesystem::u8path(test_temp_path(std::string("eventlog_") +
		       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log"));
		std::filesystem::remove(path);
		EXPECT_EQ(SUCCEED, nvn_log_open(LOGTYPE_FILE, LOGLEVEL_WARNING, path.string().c_str()));
	}

	std::string text()
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream s;
		s << in.rdbuf();
		return s.str();
	}

	~captured_log()
	{
		nvn_log_close();
		nvn_log_reset();
		std::filesystem::remove(path);
	}
};

/* One event alone in a log, and the message and event ID it must be read with. */
struct render_case {
	const char *what;
	std::u16string source;
	uint32_t event_id;
	std::vector<std::u16string> strings;
	uint32_t reported_id;
	std::string message;
};

inline void expect_rendered(const render_case &c, const char *log_name)
{
	SCOPED_TRACE(c.what);
	log l;
	event e;

	e.source = c.source;
	e.event_id = c.event_id;
	e.strings = c.strings;
	e.sid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
	l.fill(1, 0);
	l.append(e);

	use_log use(l);
	uint64_t lastlogsize = 0;
	auto r = next(log_name, &lastlogsize);

	ASSERT_EQ(SUCCEED, r.ret);
	ASSERT_TRUE(r.got);
	EXPECT_EQ(1u, lastlogsize);
	EXPECT_EQ(c.reported_id, r.event_id);
	EXPECT_EQ(c.message, r.message);
}

}

#endif
