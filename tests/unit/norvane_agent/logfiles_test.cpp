/* Log files on real files: the directory split, listing and order, digests and identity,
 * matching old files to new ones, and passes across rotation by renaming, truncation,
 * replacement and deletion. */
#include "temp_path.h"
#include "value_store.h"
#include "norvane_agent/logfiles/logfiles.h"
#include "running_fixture.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#ifdef _WIN32
#	include <direct.h>
#	include <sys/utime.h>
#else
#	include <unistd.h>
#	include <utime.h>
#endif

#include <string>
#include <vector>

namespace {

const std::string SEP(1, NVN_PATH_SEPARATOR);

// The result is not checked, so a directory left by an earlier run is no obstacle; a real failure
// shows when the first file is written.
void make_dir(const std::string &path)
{
#ifdef _WIN32
	_mkdir(path.c_str());
#else
	mkdir(path.c_str(), 0700);
#endif
}

void remove_dir(const std::string &path)
{
#ifdef _WIN32
	_rmdir(path.c_str());
#else
	rmdir(path.c_str());
#endif
}

// Binary modes keep "\n" one byte on Windows, which the position checks rely on. A failed
// assertion leaves only this helper, and the test runs on.
void write_file(const std::string &path, const std::string &data, const char *mode = "wb")
{
	FILE *f = fopen(path.c_str(), mode);

	ASSERT_NE(nullptr, f) << path;
	ASSERT_EQ(data.size(), fwrite(data.data(), 1, data.size(), f));
	fclose(f);
}

void set_mtime(const std::string &path, time_t t)
{
	struct utimbuf times = {t, t};

	ASSERT_EQ(0, utime(path.c_str(), &times)) << path;
}

/* "prefix 1\n" ... numbered lines of a writer. */
std::string lines(const std::string &prefix, int first, int last)
{
	std::string text;

	for (int i = first; i <= last; i++)
		text += prefix + std::to_string(i) + "\n";

	return text;
}

/* A directory of its own for each test, with every file in it removed afterwards. */
class log_dir : public testing::Test {
protected:
	std::string dir;
	// Names relative to dir that TearDown deletes. Subdirectories are not entered here, so a test
	// that makes one removes it itself.
	std::vector<std::string> made;

	void SetUp() override
	{
		// The test's name keeps the directories of different tests apart.
		dir = test_temp_path(std::string("logs_") + testing::UnitTest::GetInstance()->current_test_info()->name());
		make_dir(dir);
		dir += SEP;
	}

	void TearDown() override
	{
		for (const std::string &name : made)
			remove((dir + name).c_str());

		// The files have to be gone first, since only an empty directory can be removed. The
		// separator that SetUp appended is cut off again.
		remove_dir(dir.substr(0, dir.size() - 1));
	}

	// With the default mode an existing file is truncated and rewritten in place, so it keeps its
	// identity; "ab" makes it grow. A new file comes about only when the name is free.
	std::string put(const std::string &name, const std::string &data, const char *mode = "wb")
	{
		write_file(dir + name, data, mode);
		track(name);
		return dir + name;
	}

	void track(const std::string &name)
	{
		for (const std::string &n : made) {
			if (n == name)
				return;
		}

		made.push_back(name);
	}

	// The target is removed first because rename() on Windows fails when it exists. The old name
	// stays in the list, which does no harm, as deleting an absent file is ignored.
	void move(const std::string &from, const std::string &to)
	{
		remove((dir + to).c_str());
		ASSERT_EQ(0, rename((dir + from).c_str(), (dir + to).c_str()));
		track(to);
	}
};

using split = log_dir;

TEST_F(split, directory_is_the_longest_existing_prefix)
{
	struct split_case {
		std::string filename;
		int ret;
		std::string directory, format;
	};

	make_dir(dir + "sub");
	// Neither long directory exists. 258 - dir.size() letters and a separator bring the prefix to
	// 259 characters, which is still tried and then given up for dir; one letter more gives 260,
	// which fails at once.
	const std::string long_259 = dir + std::string(258 - dir.size(), 'a') + SEP;
	const std::string long_260 = dir + std::string(259 - dir.size(), 'a') + SEP;

	ASSERT_EQ(259u, long_259.size());
	const split_case cases[] = {
		{dir + "app_.*" + SEP + ".log", SUCCEED, dir, "app_.*" + SEP + ".log"},
		{dir + "sub" + SEP + "x.log", SUCCEED, dir + "sub" + SEP, "x.log"},
		{dir + "sub" + SEP, FAIL, "", ""},      /* the separator at the end cannot be split at */
		{"app.log", FAIL, "", ""},
		{"", FAIL, "", ""},
		{long_259 + "f", SUCCEED, dir, long_259.substr(dir.size()) + "f"},
		{long_260 + "f", FAIL, "", ""},         /* too long, before the shorter one is tried */
	};

	for (const split_case &c : cases) {
		char *directory = NULL, *format = NULL;

		SCOPED_TRACE(c.filename);
		ASSERT_EQ(c.ret, split_filename(c.filename.c_str(), &directory, &format));

		if (SUCCEED == c.ret) {
			EXPECT_EQ(c.directory, directory);
			EXPECT_EQ(c.format, format);
		} else {
			EXPECT_EQ(nullptr, directory);
			EXPECT_EQ(nullptr, format);
		}

		// Both strings belong to the caller after a success; after a failure they are NULL, which
		// free() accepts.
		free(directory);
		free(format);
	}

	// A NULL name has to be turned down before the output pointers are used, as they are NULL here
	// too.
	EXPECT_EQ(FAIL, split_filename(NULL, NULL, NULL));
	remove_dir(dir + "sub");
}

TEST(add_logfile, order_by_time_then_name_descending)
{
	log_file_entry *list = NULL;
	int capacity = 0, count = 0;
	nvn_file_status status = {NVN_FILE_REGULAR, 10, 0, 100, 0};

	add_logfile(&list, &capacity, &count, "a.log", &status);
	add_logfile(&list, &capacity, &count, "b.log", &status);
	add_logfile(&list, &capacity, &count, "a.log", &status);  /* already there */
	status.mtime = 200;
	add_logfile(&list, &capacity, &count, "c.log", &status);
	status.mtime = 50;
	add_logfile(&list, &capacity, &count, "z.log", &status);

	ASSERT_EQ(4, count);
	EXPECT_STREQ("z.log", list[0].filename);
	EXPECT_STREQ("b.log", list[1].filename);
	EXPECT_STREQ("a.log", list[2].filename);
	EXPECT_STREQ("c.log", list[3].filename);
	// -1 stands for a digest not computed yet, as opposed to 0, the digest of an empty file.
	EXPECT_EQ(-1, list[0].md5size);
	// Room is made for 64 entries at once, so capacity and count differ after the first addition.
	EXPECT_EQ(64, capacity);

	free_logfile_list(&list, &capacity, &count);
	EXPECT_EQ(nullptr, list);
	EXPECT_EQ(0, capacity);
}

using listing = log_dir;

TEST_F(listing, logrt_lists_matching_regular_files_not_older_than_mtime)
{
	// Times well in the past, in fixed steps, so the order does not depend on how fast the files
	// are written.
	const time_t t0 = time(NULL) - 1000;

	set_mtime(put("a.log", "a"), t0);
	set_mtime(put("b.log", std::string(100, 'b')), t0 + 10);
	set_mtime(put("c.log", std::string(10000, 'c')), t0 + 10);
	set_mtime(put("e.log", ""), t0 + 20);
	set_mtime(put("other.txt", "x"), t0 + 30);
	// The name matches the pattern, so only the check for a regular file keeps it out of the
	// lists.
	make_dir(dir + "d.log");

	struct list_case {
		int mtime;
		std::vector<std::string> names;
		std::vector<int> md5sizes;
	};
	// The time limit includes files of exactly that second: t0 + 10 keeps b.log and c.log, and t0
	// + 21 leaves out e.log of t0 + 20. The digest covers at most the first 512 bytes, hence 1,
	// 512, 100 and 0.
	const list_case cases[] = {
		{0, {"a.log", "c.log", "b.log", "e.log"}, {1, 512, 100, 0}},
		{static_cast<int>(t0 + 10), {"c.log", "b.log", "e.log"}, {512, 100, 0}},
		{static_cast<int>(t0 + 21), {}, {}},   /* none: no failure */
	};

	for (const list_case &c : cases) {
		log_file_entry *list = NULL;
		int capacity = 0, count = 0, identity_mode = -1;

		SCOPED_TRACE(c.mtime);
		ASSERT_EQ(SUCCEED, build_logfile_list(1, (dir + "[a-e]\\.log$").c_str(), &c.mtime, &list, &capacity,
		                                      &count, &identity_mode));
		ASSERT_EQ(c.names.size(), static_cast<size_t>(count));

		for (int i = 0; i < count; i++) {
			EXPECT_EQ(dir + c.names[i], list[i].filename);
			EXPECT_EQ(c.md5sizes[i], list[i].md5size);
		}

		// e.log is the newest match, so it is the last entry of each list that is not empty.
		if (!c.names.empty() && "e.log" == c.names.back()) {
			const unsigned char empty_md5[] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
			                                   0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};

			EXPECT_EQ(0, memcmp(empty_md5, list[count - 1].md5buf, NVN_MD5_SIZE));
		}

		/* The test directory is on an NTFS volume (Wine reports its drives so); the stand-in
		 * recognises files by inode the same way. */
		EXPECT_EQ(IDENTITY_NTFS, identity_mode);

		if (2 <= count) {
			EXPECT_NE(list[0].ino_lo, list[1].ino_lo);
			EXPECT_EQ(list[0].dev, list[1].dev);
		}

		free_logfile_list(&list, &capacity, &count);
	}

	remove_dir(dir + "d.log");
}

TEST_F(listing, failures)
{
	const int mtime = 0;
	const std::string no_dir = dir + "missing" + SEP + "x";
	const std::string bad_pattern = dir + "((";
	const std::string not_regular = dir.substr(0, dir.size() - 1);
	const std::string missing = dir + "missing.log";
	// The names are held by reference, which lets the loop below pick out no_dir by its address;
	// the strings have to outlive the table.
	const struct {
		int is_logrt;
		const std::string &filename;
	} cases[] = {
		{1, bad_pattern},
		{1, no_dir},       /* the nearest existing directory is dir: "missing/x" lists nothing */
		{0, not_regular},
		{0, missing},
	};

	for (const auto &c : cases) {
		log_file_entry *list = NULL;
		int capacity = 0, count = 0, identity_mode;
		int ret = build_logfile_list(c.is_logrt, c.filename.c_str(), &mtime, &list, &capacity, &count,
		                             &identity_mode);

		SCOPED_TRACE(c.filename);

		if (&c.filename == &no_dir) {
			EXPECT_EQ(SUCCEED, ret);
			EXPECT_EQ(0, count);
		} else {
			EXPECT_EQ(FAIL, ret);
			EXPECT_EQ(nullptr, list);
		}

		free_logfile_list(&list, &capacity, &count);
	}
}

// Fields without an argument are zero. The name is borrowed, so an entry must not be passed to
// free_logfile_list. Entries share inode 7 unless another is given, which makes them the same file
// by identity.
log_file_entry entry(const char *name, int mtime, uint64_t size, int md5size, unsigned char md5_first,
                     uint64_t ino = 7)
{
	log_file_entry e;

	memset(&e, 0, sizeof(e));
	e.filename = const_cast<char *>(name);
	e.mtime = mtime;
	e.size = size;
	e.md5size = md5size;
	e.md5buf[0] = md5_first;
	e.dev = 1;
	e.ino_lo = ino;

	return e;
}

// The result is 1 for the same file, 0 for another one and 2 for undecided. Equal size and digest
// with a newer time gives 2 on the first try and 0 once retry is set, so the doubt lasts one pass
// at most.
TEST(is_same_file, tests_in_order)
{
	struct same_case {
		log_file_entry old_entry, new_entry;
		int identity_mode, retry, expected;
	};
	const same_case cases[] = {
		{entry("o", 10, 100, 100, 1), entry("n", 10, 100, 100, 1), IDENTITY_NTFS, 0, 1},
		{entry("o", 10, 100, 100, 1), entry("n", 10, 100, 100, 1, 8), IDENTITY_NTFS, 0, 0},   /* index */
		{entry("o", 10, 100, 100, 1), entry("n", 10, 100, 100, 1, 8), IDENTITY_NONE, 0, 1},   /* not compared */
		{entry("o", 11, 100, 100, 1), entry("n", 10, 100, 100, 1), IDENTITY_NONE, 0, 0},      /* older */
		{entry("o", 10, 200, 200, 1), entry("n", 10, 100, 100, 1), IDENTITY_NONE, 0, 0},      /* shrank */
		{entry("o", 10, 100, 100, 1), entry("n", 11, 100, 100, 1), IDENTITY_NONE, 0, 2},      /* time only */
		{entry("o", 10, 100, 100, 1), entry("n", 11, 100, 100, 1), IDENTITY_NONE, 1, 0},
		{entry("o", 10, 100, 100, 1), entry("n", 10, 100, 100, 2), IDENTITY_NONE, 0, 0},      /* digest */
		{entry("o", 10, 100, -1, 1), entry("n", 10, 100, 100, 1), IDENTITY_NONE, 0, 0},
		{entry("o", 10, 0, 0, 1), entry("n", 11, 100, 100, 2), IDENTITY_NONE, 0, 1},          /* was empty */
		{entry("o", 10, 200, 200, 1), entry("n", 11, 300, 100, 1), IDENTITY_NONE, 0, 0},      /* md5size */
	};

	for (size_t i = 0; i < NVN_ARRAY_SIZE(cases); i++) {
		log_file_entry old_entry = cases[i].old_entry;

		SCOPED_TRACE(i);
		old_entry.retry = cases[i].retry;
		EXPECT_EQ(cases[i].expected, is_same_file(&old_entry, &cases[i].new_entry, cases[i].identity_mode));
	}
}

// The matrix has a row for each old file and a column for each new one, '1' where the two may be
// the same. For 3 old and 2 new, "111111" becomes rows 00, 10, 01: old 2 goes to new 1, old 1 to
// new 0, and old 0 is left without a partner.
TEST(resolve_old2new, one_to_one)
{
	struct resolve_case {
		int old_count, new_count;
		std::string matrix, expected;
	};
	const resolve_case cases[] = {
		{2, 2, "1001", "1001"},              /* unique: untouched */
		{2, 1, "11", "01"},                  /* more old: the newest old file wins */
		{1, 2, "11", "10"},
		{2, 2, "1101", "1001"},              /* the unique pair 1-1 is kept */
		{3, 2, "111111", "001001"},          /* newest old to newest new, then the next */
	};

	for (const resolve_case &c : cases) {
		std::string m = c.matrix;

		SCOPED_TRACE(c.matrix);
		resolve_old2new(&m[0], c.old_count, c.new_count);
		EXPECT_EQ(c.expected, m);
	}

	// In rows of three, "001100" has the mark of row 0 in column 2 and that of row 1 in column 0;
	// a row without a mark gives -1.
	EXPECT_EQ(2, mapped_new_index("001100", 3, 0));
	EXPECT_EQ(0, mapped_new_index("001100", 3, 1));
	EXPECT_EQ(-1, mapped_new_index("000", 3, 0));
}

/* One log check's state across passes. */
class check : public log_dir {
protected:
	uint64_t lastlogsize = 0;
	int mtime = 0, large_record = 0, identity_mode = 0, error_count = 0;
	unsigned char skip_existing = 0;
	// The list kept from the last pass, against which the next one recognises its files. The
	// fixture owns it and frees it in TearDown.
	log_file_entry *files = NULL;
	int files_num = 0;
	int lines_to_send = 1000, lines_to_analyze = 4000;

	agent_running_saved running;

	void SetUp() override
	{
		log_dir::SetUp();
		reset_store();
	}

	void TearDown() override
	{
		// Only the number of entries is kept between passes, so it serves as the capacity that the
		// freeing function asks for.
		int capacity = files_num;

		free_logfile_list(&files, &capacity, &files_num);
		log_dir::TearDown();
	}

	// Both budgets are set anew for each pass, the analyze budget to four times the send budget,
	// for example 280 for 70. File trouble does not fail the call; it shows in error_count.
	void pass(int is_logrt, const std::string &param, int send = 1000)
	{
		lines_to_send = send;
		lines_to_analyze = 4 * send;
		ASSERT_EQ(SUCCEED, process_logrt(is_logrt, param.c_str(), &lastlogsize, &mtime, &skip_existing,
		                                 &large_record, &identity_mode, &error_count, &files, &files_num, "",
		                                 NULL, 0, "", &lines_to_analyze, &lines_to_send, store_value, "server",
		                                 10051, "host", "logrt[]"));
	}

	// Puts back the newline that the reader strips, so the result compares directly with the text
	// written, and a lost, repeated or misplaced record shows up.
	std::string received() const
	{
		std::string text;

		for (const stored_value &s : stored)
			text += s.value + "\n";

		return text;
	}
};

TEST_F(check, skip_existing_starts_at_the_end_of_the_newest_file)
{
	const time_t t0 = time(NULL) - 100;

	set_mtime(put("app.log.2", lines("a", 1, 3)), t0);
	set_mtime(put("app.log.1", lines("b", 1, 3)), t0 + 1);
	set_mtime(put("app.log", lines("c", 1, 3)), t0 + 2);
	skip_existing = 1;

	pass(1, dir + "app\\.log.*");
	EXPECT_EQ("", received());
	ASSERT_EQ(3, files_num);
	EXPECT_EQ(1, files[0].seq);
	EXPECT_EQ(2, files[1].seq);
	// Files counted as skipped are marked as fully processed, so later passes do not return to
	// them.
	EXPECT_EQ(files[0].size, files[0].processed_size);
	// Three lines of 3 bytes: the position is 9, the end of app.log, and the next pass delivers
	// only what is appended after it.
	EXPECT_EQ(lines("c", 1, 3).size(), lastlogsize);
	EXPECT_EQ(0, skip_existing);

	put("app.log", "c4\n", "ab");
	pass(1, dir + "app\\.log.*");
	EXPECT_EQ("c4\n", received());
}

TEST_F(check, rename_rotation_reads_the_rest_of_the_old_file_first)
{
	put("app.log", lines("", 1, 100));

	pass(1, dir + "app\\.log.*", 70);
	EXPECT_EQ(lines("", 1, 70), received());

	/* The writer rotates: the file being read becomes app.log.1. */
	put("app.log", lines("", 101, 103), "ab");
	// The rename comes before the new file is written: the old file keeps its identity under
	// app.log.1, whereas writing first would truncate it.
	move("app.log", "app.log.1");
	put("app.log", lines("", 104, 110));

	pass(1, dir + "app\\.log.*");
	EXPECT_EQ(lines("", 1, 110), received());
	EXPECT_EQ(0, error_count);

	/* Values of the new file carry its position and time. */
	EXPECT_EQ(lines("", 104, 110).size(), stored.back().lastlogsize);
	EXPECT_NE(-1, stored.back().mtime);
}

TEST_F(check, copy_and_truncate_reads_the_new_start)
{
	const std::string path = put("app.log", lines("old", 1, 500));

	pass(0, path);
	ASSERT_EQ(500u, stored.size());

	// The file is rewritten in place, so its identity stays the same, but it shrinks from 3392 to
	// 111 bytes. That tells the pass to begin at 0 again.
	put("app.log", lines("new", 1, 20));
	pass(0, path);
	EXPECT_EQ(lines("old", 1, 500) + lines("new", 1, 20), received());
	EXPECT_EQ(lines("new", 1, 20).size(), lastlogsize);
	EXPECT_EQ(-1, stored.back().mtime);  /* log[] values carry no time */
}

TEST_F(check, replacement_of_equal_size_and_time_is_a_new_file)
{
	const time_t t0 = time(NULL) - 100;
	const std::string path = put("app.log", "first\n");

	set_mtime(path, t0);
	pass(0, path);

	// Identity, size (6 bytes) and time all match the old state; only the digest of the content
	// shows the replacement.
	put("app.log", "other\n");
	set_mtime(path, t0);
	pass(0, path);
	EXPECT_EQ("first\nother\n", received());
}

TEST_F(check, delete_and_create_reads_the_new_file_whole)
{
	const std::string param = dir + "app\\.log";

	put("app.log", lines("one", 1, 10));
	pass(1, param);

	remove((dir + "app.log").c_str());
	// The new file is larger than the old one, 291 bytes against 51, and a file system may give it
	// the freed inode again. Taking it for growth would lose the first 51 bytes.
	put("app.log", lines("two", 1, 50));
	pass(1, param);
	EXPECT_EQ(lines("one", 1, 10) + lines("two", 1, 50), received());
}

TEST_F(check, time_change_without_growth_is_decided_at_the_next_pass)
{
	const time_t t0 = time(NULL) - 100;
	const std::string path = put("app.log", "a\n");

	set_mtime(path, t0);
	pass(0, path);

	// The size stays 2 bytes while the time moves on, which could be a touched file or a rewritten
	// one. The pass reads nothing, counts an error and sets retry.
	set_mtime(path, t0 + 5);
	pass(0, path);
	EXPECT_EQ(1, error_count);
	EXPECT_EQ(1, files[0].retry);

	// The growth settles the question: it is the same file, so reading goes on at position 2 and
	// "a" is not sent twice.
	put("app.log", "b\n", "ab");
	pass(0, path);
	EXPECT_EQ("a\nb\n", received());
	EXPECT_EQ(0, files[0].retry);
}

TEST_F(check, clock_set_back_lowers_mtime)
{
	/* The agent's mtime becomes the current second and files older than it are left
	 * out: a file dated ahead of the clock but behind the agent's mtime is listed only
	 * when that is lowered, whatever second the pass runs in. */
	const time_t now = time(NULL);
	const std::string path = put("app.log", "a\n");

	set_mtime(path, now + 600);
	mtime = static_cast<int>(now) + 3600;
	pass(1, dir + "app\\.log");
	EXPECT_EQ("a\n", received());
	EXPECT_EQ(static_cast<int>(now) + 600, mtime);
}

TEST_F(check, no_matching_file_is_no_error)
{
	put("other.txt", "a\n");

	// An absent match is a normal state for logrt[], while a pattern that does not compile counts
	// as an error.
	pass(1, dir + "app\\.log");
	EXPECT_EQ(0, error_count);
	EXPECT_EQ(0, files_num);

	pass(1, dir + "((");
	EXPECT_EQ(1, error_count);
}

TEST_F(check, unfinished_record_waits_until_the_file_grows)
{
	const std::string path = put("app.log", "done\npart");

	pass(0, path);
	EXPECT_EQ("done\n", received());
	EXPECT_EQ(1, files[0].incomplete);

	// Nothing was added, so the flag has to survive this pass; the position remains 5, before
	// "part".
	pass(0, path);
	EXPECT_EQ(1, files[0].incomplete);

	put("app.log", "ial\n", "ab");
	pass(0, path);
	EXPECT_EQ("done\npartial\n", received());
	EXPECT_EQ(0, files[0].incomplete);
}

TEST_F(check, skip_on_an_empty_file_skips_what_comes_before_the_first_read)
{
	const std::string path = put("app.log", "");

	skip_existing = 1;
	pass(0, path);
	// There was nothing to skip yet, so the request stays open. The next pass finds "early", jumps
	// over it and only then clears the flag.
	EXPECT_EQ(1, skip_existing);

	put("app.log", "early\n", "ab");
	pass(0, path);
	EXPECT_EQ(0, skip_existing);

	put("app.log", "late\n", "ab");
	pass(0, path);
	EXPECT_EQ("late\n", received());
}

TEST_F(check, refused_values_keep_the_order_across_files)
{
	put("app.log", lines("", 1, 10));
	refuse_from = 5;
	pass(1, dir + "app\\.log.*");

	move("app.log", "app.log.1");
	put("app.log", lines("", 11, 20));
	pass(1, dir + "app\\.log.*");
	EXPECT_EQ(lines("", 1, 5), received());

	refuse_from = SIZE_MAX;
	pass(1, dir + "app\\.log.*");
	EXPECT_EQ(lines("", 1, 20), received());
}

}  // namespace

namespace {

/* A check that resumes from the server's position and time, with no kept list (after an
 * agent restart): the file read last goes on from the position and files begun since are
 * read whole. */
TEST_F(check, resumed_check_continues_the_file_read_last)
{
	const time_t t0 = time(NULL) - 100;
	const std::string older = lines("o", 1, 30), rotated = lines("r", 1, 30), current = lines("c", 1, 30);
	const uint64_t position = 100;
	const struct {
		const char *name;
		int older_age, rotated_age, current_age;  /* mtime - t0 of app.log.2, .1 and app.log */
		std::string current_data, expected;
	} cases[] = {
		/* Rotated while the agent was down, the rest written to app.log.1 first. */
		{"rotated", -10, 3, 5, current, rotated.substr(position) + current},
		/* Rotated in the second of the position: the file read last has that time. */
		{"rotated in that second", -10, 0, 5, "n1\n", rotated.substr(position) + "n1\n"},
		/* Behind the writer: the file read last was rotated away long before. */
		{"backlog", 0, 3, 5, current, older.substr(position) + rotated + current},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		set_mtime(put("app.log.2", older), t0 + c.older_age);
		set_mtime(put("app.log.1", rotated), t0 + c.rotated_age);
		set_mtime(put("app.log", c.current_data), t0 + c.current_age);
		stored.clear();
		lastlogsize = position;
		// Files older than this are left out, and the oldest of the rest is taken for the file
		// read last. With ages -10, 3 and 5 that is app.log.1; with 0, 3 and 5 it is app.log.2.
		mtime = static_cast<int>(t0);

		int capacity = files_num;
		// The list of the case before would let the pass recognise files, which a restarted agent
		// cannot do.
		free_logfile_list(&files, &capacity, &files_num);

		pass(1, dir + "app\\.log.*");
		EXPECT_EQ(c.expected, received());
	}
}

}  // namespace

namespace {

TEST_F(check, file_past_4_gib_is_read_at_its_position)
{
	// Beyond 4294967296, so an offset cut to 32 bits would land at 705032704, inside the hole.
	const int64_t hole = 5000000000LL;
	const std::string path = dir + "big.log";
	FILE *f = fopen(path.c_str(), "wb");

	ASSERT_NE(nullptr, f);
	// The file is not written through put(), so it has to be entered for removal here.
	track("big.log");
#ifdef _WIN32
	ASSERT_EQ(0, _fseeki64(f, hole, SEEK_SET));
#else
	ASSERT_EQ(0, fseeko(f, hole, SEEK_SET));
#endif
	fputs("\nlast line\n", f);
	fclose(f);

	// Just after the newline that follows the hole; "last line\n" adds 10 bytes, which gives hole
	// + 11.
	lastlogsize = static_cast<uint64_t>(hole) + 1;
	pass(0, path);
	EXPECT_EQ("last line\n", received());
	EXPECT_EQ(static_cast<uint64_t>(hole) + 11, lastlogsize);
}

TEST_F(check, file_gone_between_list_and_read_keeps_the_position)
{
	int incomplete = 0;

	lastlogsize = 42;
	lines_to_send = lines_to_analyze = 10;
	// Calls the reader directly to stand for a file that was listed and then vanished; the
	// position must survive for a later pass.
	EXPECT_EQ(FAIL, process_log((dir + "gone.log").c_str(), &lastlogsize, NULL, &skip_existing, &large_record,
	                            &incomplete, "", NULL, 0, "", &lines_to_analyze, &lines_to_send, store_value,
	                            "server", 10051, "host", "log[]"));
	EXPECT_EQ(42u, lastlogsize);

	put("app.log", "a\n");
	pass(0, dir + "gone.log");
	EXPECT_EQ(1, error_count);
	EXPECT_EQ(42u, lastlogsize);
}

}  // namespace

namespace {

/* A stop in a pass over a backlog of a million lines ends it after the record in hand: the
 * position and time are those of that record's file, the newer file is not touched, and
 * the next pass goes on with the record after it, nothing lost or read twice. */
TEST_F(check, stop_ends_the_pass_between_two_records)
{
	const time_t t0 = time(NULL) - 100;
	const std::string param = dir + "app\\.log.*";
	const std::string backlog = lines("", 1, 1000000);

	set_mtime(put("app.log.1", backlog), t0);
	set_mtime(put("app.log", lines("new", 1, 3)), t0 + 1);
	stop_at = 1000;

	pass(1, param, 2000000);
	ASSERT_EQ(1000u, stored.size());
	EXPECT_EQ(lines("", 1, 1000), received());
	EXPECT_EQ(lines("", 1, 1000).size(), lastlogsize);
	EXPECT_EQ(static_cast<int>(t0), mtime);
	EXPECT_EQ(0, error_count);

	agent_running_set(1);
	stored.clear();
	pass(1, param, 1000);
	EXPECT_EQ(lines("", 1001, 2000), received());
}

TEST_F(check, copy_and_truncate_continues_in_the_copy)
{
	const time_t t0 = time(NULL) - 100;
	const std::string param = dir + "app\\.log.*";

	set_mtime(put("app.log", lines("", 1, 10)), t0);
	// Four lines of 2 bytes put the position at 8 of the file's 21 bytes.
	pass(1, param, 4);
	EXPECT_EQ(lines("", 1, 4), received());

	/* The copy keeps the time of its original, as Windows' CopyFile does. */
	set_mtime(put("app.log.1", lines("", 1, 10)), t0);
	set_mtime(put("app.log", lines("", 11, 13)), t0 + 1);

	pass(1, param);
	EXPECT_EQ(lines("", 1, 13), received());
}

}  // namespace
