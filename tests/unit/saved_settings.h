/* The agent's settings saved when a test starts and put back when it ends, so that a test
 * may change any of them without knowing, or restating, what the others expect. */
#ifndef NVN_TESTS_SAVED_SETTINGS_H
#define NVN_TESTS_SAVED_SETTINGS_H

#include "norvane_agent/base/settings.h"

#include <stdlib.h>
#include <string.h>

/* The numbers and texts of the settings. Texts are kept as copies, and whatever the test
 * left in their place is released (tests set them to heap copies or to null), so a test
 * may also free a text it found. The configuration lists and the ServerActive list are
 * not covered. */
class saved_settings {
public:
	saved_settings()
	{
		for (size_t i = 0; i < count(numbers); i++)
			saved_numbers[i] = *numbers[i];
		for (size_t i = 0; i < count(texts); i++)
			saved_texts[i] = NULL != *texts[i] ? strdup(*texts[i]) : NULL;
	}

	~saved_settings()
	{
		for (size_t i = 0; i < count(numbers); i++)
			*numbers[i] = saved_numbers[i];
		for (size_t i = 0; i < count(texts); i++) {
			free(*texts[i]);
			*texts[i] = saved_texts[i];
		}
	}

	saved_settings(const saved_settings &) = delete;
	saved_settings &operator=(const saved_settings &) = delete;

private:
	template <typename T, size_t N> static constexpr size_t count(T (&)[N]) { return N; }

	int *const numbers[14] = {
		&config_buffer_size, &config_buffer_send, &config_log_file_size, &config_timeout,
		&config_listen_port, &config_debug_level, &config_start_agents, &config_refresh_active_checks,
		&config_max_lines_per_second, &config_allow_root, &config_enable_remote_commands,
		&config_log_remote_commands, &config_unsafe_user_parameters, &active_server_count,
	};
	char **const texts[7] = {
		&config_file, &config_server, &config_hostname, &config_hostname_item, &config_log_file,
		&config_listen_ip, &config_source_ip,
	};
	int saved_numbers[14];
	char *saved_texts[7];
};

#endif
