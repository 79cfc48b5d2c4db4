/* Temporary paths of the unit tests, apart per test run: several builds of the agent run
 * their tests at once on one machine, and a fixed name in the shared temporary folder
 * lets one run delete or overwrite another's files. */
#ifndef NVN_TESTS_TEMP_PATH_H
#define NVN_TESTS_TEMP_PATH_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

/* The run's id: the test program's process id, handed to the children of death tests in
 * the environment so that a child finds the files its parent prepared. */
inline const std::string &test_run_id(void)
{
	static const std::string id = [] {
		const char *inherited = getenv("NVN_TEST_RUN_ID");

		if (NULL != inherited && '\0' != *inherited)
			return std::string(inherited);

		std::string own = std::to_string((long)getpid());
#ifdef _WIN32
		_putenv_s("NVN_TEST_RUN_ID", own.c_str());
#else
		setenv("NVN_TEST_RUN_ID", own.c_str(), 1);
#endif
		return own;
	}();

	return id;
}

/* <temporary folder>/nvn<run id>_<name>, the same in a death test's child. */
inline std::string test_temp_path(const std::string &name)
{
	return ::testing::TempDir() + "nvn" + test_run_id() + "_" + name;
}

#endif
