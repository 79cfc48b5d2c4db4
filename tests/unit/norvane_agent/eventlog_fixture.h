/* The fake event log in a test: put in the system reader's place for one test, and a
 * log file to see the agent's messages in. */
#ifndef NVN_TEST_EVENTLOG_FIXTURE_H
#define NVN_TEST_EVENTLOG_FIXTURE_H

#include "fake_eventlog.h"
#include "nvnlog/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
		path = std::filesystem::temp_directory_path() /
		       ("nvn_eventlog_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
		        ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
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

}

#endif
