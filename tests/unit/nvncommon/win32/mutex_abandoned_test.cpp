/* Lock failures of named mutexes end the program: an abandoned mutex, a release
 * without ownership. */
/* The agent's SUCCEED and FAIL, not the test framework's macros of those names. */
#define GTEST_DONT_DEFINE_FAIL 1
#define GTEST_DONT_DEFINE_SUCCEED 1
#include "nvncommon/mutex.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(named_mutex_death, abandoned_mutex_ends_the_program)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");

	EXPECT_EXIT(
			{
				named_mutex m = NVN_MUTEX_NULL;
				if (SUCCEED != named_mutex_create(&m, "NVN_TEST_MUTEX_ABANDONED"))
					exit(3);
				std::thread owner([&m] { NAMED_MUTEX_LOCK(&m); });
				owner.join();
				NAMED_MUTEX_LOCK(&m);
				exit(0);
			},
			testing::ExitedWithCode(-1), "\\[file:'.*mutex_abandoned_test\\.cpp',line:.+\\] lock failed: \\[0x000002DF\\]");

}

TEST(named_mutex_death, releasing_a_mutex_not_owned_ends_the_program)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");

	EXPECT_EXIT(
			{
				named_mutex m = NVN_MUTEX_NULL;
				if (SUCCEED != named_mutex_create(&m, "NVN_TEST_MUTEX_NOT_OWNED"))
					exit(3);
				NAMED_MUTEX_UNLOCK(&m);
				exit(0);
			},
			testing::ExitedWithCode(-1),
			"\\[file:'.*mutex_abandoned_test\\.cpp',line:.+\\] unlock failed: \\[0x00000120\\]");
}

}
