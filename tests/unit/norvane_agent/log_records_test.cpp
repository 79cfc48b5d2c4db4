/* The record reader of log checks over real files: terminators in 1-, 2- and 4-byte
 * encodings, block edges, large and unfinished records, the budgets and a store that
 * refuses values. */
#include "temp_file.h"
#include "value_store.h"
#include "norvane_agent/logfiles/log_records.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace {

class records : public temp_file {
protected:
	uint64_t lastlogsize = 0;
	int mtime = 0, large_record = 0, incomplete = 0;
	int lines_to_analyze = 1000, lines_to_send = 1000;

	void SetUp() override
	{
		reset_store();
	}

	/* The record reader's values are persistent ones, of the check it reads for. */
	void TearDown() override
	{
		for (const stored_value &s : stored) {
			EXPECT_EQ(1, s.persistent);
			EXPECT_EQ("key[]", s.key);
		}

		temp_file::TearDown();
	}

	int read(const char *encoding = "", const char *pattern = "")
	{
		return read_log_records(fd, &lastlogsize, &mtime, &large_record, &incomplete, encoding, NULL, 0,
		                        pattern, &lines_to_analyze, &lines_to_send, store_value, "server", 10051,
		                        "host", "key[]");
	}

	std::vector<std::string> values() const
	{
		std::vector<std::string> v;

		for (const stored_value &s : stored)
			v.push_back(s.value);

		return v;
	}
};

typedef std::vector<std::string> texts;

TEST_F(records, terminators_and_unfinished_last_record)
{
	write_file("a\nb\r\nc\rd");

	ASSERT_EQ(SUCCEED, read());
	EXPECT_EQ((texts{"a", "b", "c"}), values());
	EXPECT_EQ((std::vector<uint64_t>{2, 5, 7}),
	          (std::vector<uint64_t>{stored[0].lastlogsize, stored[1].lastlogsize, stored[2].lastlogsize}));
	EXPECT_EQ(7u, lastlogsize);
	EXPECT_EQ(1, incomplete);
	EXPECT_NE(-1, stored[0].mtime);
	EXPECT_EQ(997, lines_to_analyze);
	EXPECT_EQ(997, lines_to_send);
}

TEST_F(records, cr_at_a_block_edge_ends_the_record_there)
{
	// The CR is the last byte of the first block and the LF the first byte of the next, so the LF
	// ends an empty record of its own. The position is LOG_READ_BLOCK - 1 + 2 + 5.
	write_file(std::string(LOG_READ_BLOCK - 1, 'x') + "\r\nnext\n");

	ASSERT_EQ(SUCCEED, read());
	EXPECT_EQ((texts{std::string(LOG_READ_BLOCK - 1, 'x'), "", "next"}), values());
	EXPECT_EQ(static_cast<uint64_t>(LOG_READ_BLOCK + 6), lastlogsize);
	EXPECT_EQ(0, incomplete);
}

TEST_F(records, wide_encodings_advance_by_their_units)
{
	// x, CR and LF take 2 bytes each and end the first record at 6; y and LF bring the position to
	// 10.
	write_file(std::string("x\0", 2) + U16_CR + U16_LF + std::string("y\0", 2) + U16_LF + "!");

	ASSERT_EQ(SUCCEED, read("UTF-16"));
	EXPECT_EQ((texts{"x", "y"}), values());
	EXPECT_EQ(6u, stored[0].lastlogsize);
	EXPECT_EQ(10u, lastlogsize);
	EXPECT_EQ(1, incomplete);  /* the odd byte at the end waits */
}

TEST_F(records, four_byte_units)
{
	write_file(std::string("p\0\0\0", 4) + U32_CR + U32_LF + std::string("q\0\0\0", 4) + U32_LF);

	/* Windows converts no UTF-32, so only the records and positions are compared. */
	ASSERT_EQ(SUCCEED, read("UTF-32"));
	ASSERT_EQ(2u, stored.size());
	EXPECT_EQ(12u, stored[0].lastlogsize);
	EXPECT_EQ(20u, lastlogsize);
}

TEST_F(records, single_byte_code_page_is_converted)
{
	write_file("\xc0\xe1\n");

	ASSERT_EQ(SUCCEED, read("WINDOWS-1251"));
	EXPECT_EQ((texts{"\xd0\x90\xd0\xb1"}), values());
}

TEST_F(records, large_record_is_cut_and_its_tail_skipped)
{
	// The first block of the long record is stored and the rest up to the newline is passed over
	// without using the budget: two records are analyzed, 1000 - 2 = 998. The final position is
	// 300000 + 1 + 5.
	write_file(std::string(300000, 'L') + "\nnext\n");

	ASSERT_EQ(SUCCEED, read());
	ASSERT_EQ(2u, stored.size());
	EXPECT_EQ(std::string(LOG_READ_BLOCK, 'L'), stored[0].value);
	EXPECT_EQ(static_cast<uint64_t>(LOG_READ_BLOCK), stored[0].lastlogsize);
	EXPECT_EQ("next", stored[1].value);
	EXPECT_EQ(300006u, lastlogsize);
	EXPECT_EQ(0, large_record);
	EXPECT_EQ(998, lines_to_analyze);
}

TEST_F(records, record_of_exactly_one_block)
{
	// The newline is the first byte after the block. It has to close the record already filled,
	// not yield an empty one.
	write_file(std::string(LOG_READ_BLOCK, 'E') + "\nnext\n");

	ASSERT_EQ(SUCCEED, read());
	EXPECT_EQ((texts{std::string(LOG_READ_BLOCK, 'E'), "next"}), values());
	EXPECT_EQ(static_cast<uint64_t>(LOG_READ_BLOCK + 6), lastlogsize);
}

TEST_F(records, send_budget_stops_after_the_last_record_sent)
{
	write_file("m1\nm2\nm3\n");
	lines_to_send = 1;

	ASSERT_EQ(SUCCEED, read());
	EXPECT_EQ((texts{"m1"}), values());
	EXPECT_EQ(3u, lastlogsize);
	EXPECT_EQ(0, lines_to_send);
}

TEST_F(records, unmatched_records_are_consumed_within_the_analyze_budget)
{
	// Three records of 2 bytes use up the budget, so the position stops at 6, before "d". Records
	// that do not match cost nothing from the send budget.
	write_file("a\nb\nc\nd\n");
	lines_to_analyze = 3;

	ASSERT_EQ(SUCCEED, read("", "^zzz"));
	EXPECT_TRUE(stored.empty());
	EXPECT_EQ(6u, lastlogsize);
	EXPECT_EQ(0, lines_to_analyze);
	EXPECT_EQ(1000, lines_to_send);
}

TEST_F(records, filter_selects_records)
{
	write_file("error 1\ninfo\nerror 2\n");

	ASSERT_EQ(SUCCEED, read("", "^error"));
	EXPECT_EQ((texts{"error 1", "error 2"}), values());
	EXPECT_EQ(21u, lastlogsize);
}

TEST_F(records, refused_record_is_read_again_and_nothing_after_it_is_lost)
{
	write_file("r1\nr2\nskip\nr3\n");
	refuse_from = 1;

	ASSERT_EQ(SUCCEED, read("", "^r"));
	EXPECT_EQ((texts{"r1"}), values());
	EXPECT_EQ(3u, lastlogsize);
	EXPECT_EQ(0, lines_to_send);
	// The descriptor has to stand at the refused record as well, because the next read() is not
	// preceded by a seek.
	EXPECT_EQ(3, nvn_file_seek(fd, 0, SEEK_CUR));

	refuse_from = SIZE_MAX;
	// The refusal brought the send budget to 0, so it is filled again before the next read.
	lines_to_send = 1000;
	ASSERT_EQ(SUCCEED, read("", "^r"));
	EXPECT_EQ((texts{"r1", "r2", "r3"}), values());
	EXPECT_EQ(14u, lastlogsize);
}

TEST_F(records, refused_large_record_is_offered_again)
{
	write_file(std::string(300000, 'L') + "\n");
	refuse_from = 0;

	// Nothing of the large record counts as read when its value is refused: the position stays 0
	// and no tail is marked for skipping.
	ASSERT_EQ(SUCCEED, read());
	EXPECT_EQ(0u, lastlogsize);
	EXPECT_EQ(0, large_record);

	refuse_from = SIZE_MAX;
	lines_to_send = 1000;
	ASSERT_EQ(SUCCEED, read());
	ASSERT_EQ(1u, stored.size());
	EXPECT_EQ(300001u, lastlogsize);
}

TEST_F(records, read_from_the_middle_continues_there)
{
	write_file("old\nnew\n");
	lastlogsize = 4;
	// The descriptor is moved along with lastlogsize; the two have to agree before a read.
	ASSERT_EQ(4, nvn_file_seek(fd, 4, SEEK_SET));

	ASSERT_EQ(SUCCEED, read());
	EXPECT_EQ((texts{"new"}), values());
	EXPECT_EQ(8u, lastlogsize);
}

}  // namespace
