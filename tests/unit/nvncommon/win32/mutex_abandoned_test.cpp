/* Named mutexes left by their holder and released without ownership: an abandoned one
 * is taken over by the next waiter, a release without ownership ends the program. */
#include "nvncommon/mutex.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

/* A thread that ends holding the mutex leaves it abandoned, as a process killed in the
 * middle of a log line does for the other agents of its machine. */
TEST(named_mutex, abandoned_by_its_holder_is_taken_over)
{
	named_mutex holder = NVN_MUTEX_NULL, waiter = NVN_MUTEX_NULL;

	ASSERT_EQ(SUCCEED, named_mutex_create(&holder, "NVN_TEST_MUTEX_ABANDONED"));
	ASSERT_EQ(SUCCEED, named_mutex_create(&waiter, "NVN_TEST_MUTEX_ABANDONED"));

	std::thread([&] { NAMED_MUTEX_LOCK(&holder); }).join();

	NAMED_MUTEX_LOCK(&waiter);
	NAMED_MUTEX_UNLOCK(&waiter);

	/* Released for good: the next wait finds it free, not abandoned again. */
	NAMED_MUTEX_LOCK(&holder);
	NAMED_MUTEX_UNLOCK(&holder);

	EXPECT_EQ(SUCCEED, named_mutex_destroy(&waiter));
	EXPECT_EQ(SUCCEED, named_mutex_destroy(&holder));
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

} // namespace
