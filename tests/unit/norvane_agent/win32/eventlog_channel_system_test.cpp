/* The system's channel reader: wevtapi.dll loaded for real, the choice of path made by
 * the real registry, and a channel the system cannot give failing with a message
 * rather than reading as empty (Wine's stubs fail without an error code). */
#include "../eventlog_fixture.h"
#include "norvane_agent/eventlog/eventlog_channel_os.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(eventlog_channel_system, classic_logs_by_their_key)
{
	const eventlog_channel_reader *r = eventlog_channel_system_reader();

	const unsigned long not_found = EVENTLOG_ERROR_FILE_NOT_FOUND;

	EXPECT_EQ(0u, r->classic_key("Application"));
	EXPECT_EQ(not_found, r->classic_key("Microsoft-Windows-PowerShell/Operational"));
	/* A name too long for a classic log's key path is a channel's. */
	EXPECT_EQ(not_found, r->classic_key(std::string(300, 'x').c_str()));
}

TEST(eventlog_channel_system, channel_the_system_cannot_give_fails_with_its_name)
{
	const eventlog_channel_reader *r = eventlog_channel_system_reader();
	fake_eventlog::captured_log captured;
	uint64_t lastlogsize = 5;
	void *log = nullptr;

	EXPECT_NE(0u, r->open_log("Nvn-NoSuchChannel/Operational", &log));

	auto next = fake_eventlog::next("Nvn-NoSuchChannel/Operational", &lastlogsize);

	EXPECT_EQ(FAIL, next.ret);
	EXPECT_EQ(5u, lastlogsize);
	EXPECT_NE(std::string::npos, captured.text().find("cannot open eventlog 'Nvn-NoSuchChannel/Operational': [0x"))
			<< captured.text();
}

}
