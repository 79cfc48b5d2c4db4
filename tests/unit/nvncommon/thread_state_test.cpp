/* Per-thread state: the slot gives each thread its own value and hands every value a
 * thread left behind to its destructor when that thread ends; an owned value is made once
 * per thread that uses it, made again after a failed make, and released at thread end. */
#include "nvncommon/thread_state.h"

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
	/* Counted from here: a run before this one left its own counts. */
	destroyed_sum = 0;
	destroyed_count = 0;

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

std::atomic<int> made{0};
std::atomic<int> released{0};
std::atomic<bool> make_fails{false};

void *make_counter(void)
{
	if (make_fails)
		return nullptr;

	made++;
	return new int(0);
}

void release_counter(void *value)
{
	delete (int *)value;
	released++;
}

TEST(thread_state, owned_value_is_made_once_per_thread_and_released_at_its_end)
{
	static nvn_thread_owned counter = nvn_thread_owned_create(make_counter, release_counter);

	made = 0;
	released = 0;

	/* Each thread counts its own calls in its own value. */
	auto calls = [](int n, int *seen) {
		for (int i = 0; i < n; i++)
			(*(int *)nvn_thread_owned_get(&counter))++;
		*seen = *(int *)nvn_thread_owned_get(&counter);
	};
	int seen[2] = {0, 0};
	std::thread first(calls, 3, &seen[0]), second(calls, 5, &seen[1]);
	first.join();
	second.join();
	std::thread([] {}).join();

	EXPECT_EQ(3, seen[0]);
	EXPECT_EQ(5, seen[1]);
	EXPECT_EQ(2, made.load());
	EXPECT_EQ(2, released.load());

	/* A failed make leaves nothing behind and is tried again on the next call. */
	bool failed_first = false, made_second = false;
	std::thread([&] {
		make_fails = true;
		failed_first = nullptr == nvn_thread_owned_get(&counter);
		make_fails = false;
		made_second = nullptr != nvn_thread_owned_get(&counter);
	}).join();

	EXPECT_TRUE(failed_first);
	EXPECT_TRUE(made_second);
	EXPECT_EQ(3, made.load());
	EXPECT_EQ(3, released.load());
}

}  // namespace
