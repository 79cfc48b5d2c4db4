/* Named mutexes: two handles of one name exclude each other; a null one does nothing. */
#include "nvncommon/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

/* Two threads, each through its own handle of one name, enter the section many times;
 * one that finds the other inside means the handles do not exclude each other. */
TEST(named_mutex, handles_of_one_name_share_the_lock)
{
	named_mutex first = NVN_MUTEX_NULL, second = NVN_MUTEX_NULL;
	std::atomic<bool> inside{false};
	std::atomic<int> overlaps{0};
	const int rounds = 20000;

	ASSERT_EQ(SUCCEED, named_mutex_create(&first, "NVN_TEST_MUTEX_SHARED"));
	ASSERT_EQ(SUCCEED, named_mutex_create(&second, "NVN_TEST_MUTEX_SHARED"));
	ASSERT_NE(nullptr, first.handle);

	auto enter = [&](named_mutex *m) {
		for (int i = 0; i < rounds; i++) {
			NAMED_MUTEX_LOCK(m);
			if (inside.exchange(true))
				overlaps++;
			std::this_thread::yield();
			inside = false;
			NAMED_MUTEX_UNLOCK(m);
		}
	};
	std::thread other(enter, &second);

	enter(&first);
	other.join();
	EXPECT_EQ(0, overlaps.load()) << "the second handle got the lock while the first held it";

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
