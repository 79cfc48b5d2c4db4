/* The 64-bit hash: FNV-1a's published values, which the installer's stored digests of
 * earlier versions were made with, and every byte counted, a zero byte too. */
#include "nvncommon/hash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(hash, fnv1a_values)
{
	const struct {
		std::string text;
		uint64_t hash;
	} cases[] = {
		{"", UINT64_C(0xcbf29ce484222325)},
		{"a", UINT64_C(0xaf63dc4c8601ec8c)},
		{"foobar", UINT64_C(0x85944171f73967e8)},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.hash, nvn_hash64(c.text.data(), c.text.size())) << c.text;

	EXPECT_NE(nvn_hash64("a\0b", 3), nvn_hash64("a", 1));
}

}
