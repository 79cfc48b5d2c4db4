/* Per-thread slots: each thread sees its own value, and the destructor receives every
 * value a thread left behind when that thread ends. */
#include "nvncommon/thread_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<int> destroyed_sum{0};
std::atomic<int> destroyed_count{0};

void count_destroyed(void *value)
{
	destroyed_sum += *(int *)value;
	destroyed_count++;
}

TEST(thread_slot, values_are_per_thread_and_destroyed_at_thread_end)
{
	static int values[3] = {1, 10, 100};
	/* Slots are made once and kept for the life of the program. */
	static nvn_thread_slot *slot = nvn_thread_slot_create(count_destroyed);

	ASSERT_NE(nullptr, slot);
	EXPECT_EQ(nullptr, nvn_thread_slot_get(slot));

	auto worker = [](int n, bool *own_value_seen) {
		*own_value_seen = nullptr == nvn_thread_slot_get(slot) &&
		                  0 == nvn_thread_slot_set(slot, &values[n]) &&
		                  &values[n] == nvn_thread_slot_get(slot);
	};
	bool seen[2] = {false, false};
	std::thread first(worker, 0, &seen[0]), second(worker, 1, &seen[1]);
	first.join();
	second.join();
	/* A thread that never set a value leaves nothing to destroy. */
	std::thread([] { (void)nvn_thread_slot_get(slot); }).join();

	EXPECT_TRUE(seen[0]);
	EXPECT_TRUE(seen[1]);
	EXPECT_EQ(2, destroyed_count.load());
	EXPECT_EQ(11, destroyed_sum.load());
	EXPECT_EQ(nullptr, nvn_thread_slot_get(slot));
}

}  // namespace
