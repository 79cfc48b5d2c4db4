/* Named mutexes: two handles of one name exclude each other; a null one does nothing. */
/* The agent's SUCCEED and FAIL, not the test framework's macros of those names. */
#define GTEST_DONT_DEFINE_FAIL 1
#define GTEST_DONT_DEFINE_SUCCEED 1
#include "nvncommon/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(named_mutex, handles_of_one_name_share_the_lock)
{
	named_mutex first = NVN_MUTEX_NULL, second = NVN_MUTEX_NULL;
	std::atomic<int> stage{0};

	ASSERT_EQ(SUCCEED, named_mutex_create(&first, "NVN_TEST_MUTEX_SHARED"));
	ASSERT_EQ(SUCCEED, named_mutex_create(&second, "NVN_TEST_MUTEX_SHARED"));
	ASSERT_NE(nullptr, first.handle);

	NAMED_MUTEX_LOCK(&first);

	std::thread other([&] {
		stage = 1;
		NAMED_MUTEX_LOCK(&second);
		stage = 2;
		NAMED_MUTEX_UNLOCK(&second);
	});

	while (1 != stage)
		std::this_thread::yield();

	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	EXPECT_EQ(1, stage.load()) << "the second handle got the lock while the first held it";

	NAMED_MUTEX_UNLOCK(&first);
	other.join();
	EXPECT_EQ(2, stage.load());

	EXPECT_EQ(SUCCEED, named_mutex_destroy(&first));
	EXPECT_EQ(nullptr, first.handle);
	EXPECT_EQ(SUCCEED, named_mutex_destroy(&second));
}

TEST(named_mutex, is_recursive_and_null_handles_are_no_ops)
{
	named_mutex m = NVN_MUTEX_NULL;

	NAMED_MUTEX_LOCK(&m);
	NAMED_MUTEX_UNLOCK(&m);
	EXPECT_EQ(SUCCEED, named_mutex_destroy(&m));

	ASSERT_EQ(SUCCEED, named_mutex_create(&m, "NVN_TEST_MUTEX_RECURSIVE"));
	NAMED_MUTEX_LOCK(&m);
	NAMED_MUTEX_LOCK(&m);
	NAMED_MUTEX_UNLOCK(&m);
	NAMED_MUTEX_UNLOCK(&m);
	EXPECT_EQ(SUCCEED, named_mutex_destroy(&m));
}

}
