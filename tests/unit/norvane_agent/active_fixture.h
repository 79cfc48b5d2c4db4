/* Tests that run as an active-checks thread: the thread's own check list and value
 * buffer, made by start() and freed after the test, and the settings they change put
 * back. */
#ifndef NVN_TEST_ACTIVE_FIXTURE_H
#define NVN_TEST_ACTIVE_FIXTURE_H

#include "norvane_agent/active/active.h"
#include "norvane_agent/base/settings.h"

#include <gtest/gtest.h>

struct active_settings_saved {
	int buffer_size = config_buffer_size;
	int buffer_send = config_buffer_send;
	int max_lines = config_max_lines_per_second;
	char *hostname = config_hostname;

	~active_settings_saved()
	{
		config_buffer_size = buffer_size;
		config_buffer_send = buffer_send;
		config_max_lines_per_second = max_lines;
		config_hostname = hostname;
	}
};

class ActiveThreadTest : public ::testing::Test {
protected:
	active_settings_saved saved;

	void start(int buffer_size)
	{
		config_buffer_size = buffer_size;
		init_active_metrics();
	}

	void TearDown() override
	{
		free_active_metrics();
		free_active_buffer();
	}
};

#endif
