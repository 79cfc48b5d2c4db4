/* Log output: the level filter, file lines and their prefix, rotation to ".old",
 * standard error, and the error texts. */
#include "temp_path.h"
#include "nvnlog/log.h"
#include "nvncommon/str.h"
#include "nvncommon/clock.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Drives the log through its public calls and checks what reaches the file, its ".old" backup or
// captured standard error. The log's target, level and size limit outlive a single test, so the
// fixture gives each of its tests a fresh directory and the limit 1, then resets the log and
// deletes the directory. Small helpers split a file into lines and strip the prefix, so tests can
// compare bare messages. The tests at the end stand outside the fixture: they watch the program
// exit when a log cannot be opened, and check the error texts and their per-thread buffers.
const uint64_t MEBIBYTE = 1048576;

/* Every line of the file, with the text mode's CR LF read as LF. */
std::vector<std::string> read_lines(const fs::path &path)
{
	// Binary mode hands over the bytes as written, so the carriage return is dropped by hand
	// below. A file that cannot be opened yields no lines, not an error.
	std::ifstream in(path, std::ios::binary);
	std::vector<std::string> lines;
	std::string line;

	while (std::getline(in, line)) {
		// Calling back() on an empty string is undefined, so emptiness is tested first.
		if (!line.empty() && '\r' == line.back())
			line.pop_back();
		lines.push_back(line);
	}

	return lines;
}

/* The message after the "tid:date:time.ms " prefix, or the whole line when there is none. */
std::string message_of(const std::string &line)
{
	// Leading blanks are allowed because short thread ids are padded on the left.
	static const std::regex prefix("^ *[0-9]+:[0-9]{8}:[0-9]{6}\\.[0-9]{3} ");
	std::smatch m;

	return std::regex_search(line, m, prefix) ? m.suffix().str() : line;
}

std::vector<std::string> messages_of(const fs::path &path)
{
	std::vector<std::string> messages;

	for (const auto &line : read_lines(path))
		messages.push_back(message_of(line));

	return messages;
}

/* A file of exactly size bytes ending in a line break, so that log lines follow on lines of their own. */
void write_filler(const fs::path &path, uint64_t size, char c)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);

	// The line break counts towards the size, so size 1 writes a lone line break. Size must be at
	// least 1: 0 - 1 would wrap to a huge unsigned number.
	out << std::string(static_cast<size_t>(size - 1), c) << '\n';
}

// The id is that of the calling thread, so build the expected line on the thread that logged it.
std::string console_line(const std::string &text)
{
	return std::string(program_name) + " [" + std::to_string(nvn_thread_id()) + "]: " + text + "\n";
}

class log_test : public testing::Test {
protected:
	fs::path dir;
	fs::path log;

	void SetUp() override
	{
		timespec_pair t;

		// The clock reading joins the test name in the directory name, so that a repeated run does
		// not meet files left by an earlier one.
		time_now_precise(&t);
		dir = fs::u8path(test_temp_path("nvnlog_" +
				std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
				std::to_string(t.sec) + "_" + std::to_string(t.ns)));
		fs::create_directories(dir);
		log = dir / "agent.log";
		// With the value 1 the rotation tests below expect the switch just past 1048576 bytes.
		log_file_size_limit = 1;
	}

	void TearDown() override
	{
		nvn_log_reset();
		// A test may have changed the limit; it is put back for whatever runs next in this
		// process.
		log_file_size_limit = 1;
		// The error_code overload reports instead of throwing, so a directory that cannot be
		// deleted does not fail the test.
		std::error_code ignored;
		fs::remove_all(dir, ignored);
	}

	// ASSERT_EQ needs a void function, and on failure it returns from this helper alone.
	void open_file_log(int level)
	{
		ASSERT_EQ(SUCCEED, nvn_log_open(LOGTYPE_FILE, level, log.string().c_str()));
	}
};

void log_every_level(void)
{
	// The message sent with LOGLEVEL_NONE appears in none of the expected lists, whatever level is
	// configured.
	const int levels[] = {LOGLEVEL_NONE, LOGLEVEL_CRITICAL, LOGLEVEL_ERROR, LOGLEVEL_WARNING, LOGLEVEL_DEBUG,
			LOGLEVEL_ALWAYS};

	for (int level : levels)
		nvn_log(level, "level %d", level);
}

TEST_F(log_test, file_level_filter)
{
	// With level 3 the messages 1, 2 and 3 pass and 4 is dropped, yet 127 passes too:
	// LOGLEVEL_ALWAYS is exempt from the comparison.
	struct {
		int configured;
		std::vector<std::string> expected;
	} cases[] = {
		{1, {"level 1", "level 127"}},
		{3, {"level 1", "level 2", "level 3", "level 127"}},
		{4, {"level 1", "level 2", "level 3", "level 4", "level 127"}},
	};

	for (const auto &c : cases) {
		// The log appends, so the previous case's lines must go first. On the first pass there is
		// no file, which fs::remove accepts.
		fs::remove(log);
		open_file_log(c.configured);
		log_every_level();
		EXPECT_EQ(c.expected, messages_of(log)) << "DebugLevel " << c.configured;
		nvn_log_reset();
	}
}

TEST_F(log_test, level_zero_lets_only_always_through_to_standard_error)
{
	ASSERT_EQ(SUCCEED, nvn_log_open(LOGTYPE_FILE, LOGLEVEL_NONE, log.string().c_str()));

	testing::internal::CaptureStderr();
	log_every_level();
	EXPECT_EQ(console_line("level 127"), testing::internal::GetCapturedStderr());
	// At level zero even the message that gets through must not create the file.
	EXPECT_FALSE(fs::exists(log));
}

TEST_F(log_test, file_line_prefix)
{
	open_file_log(LOGLEVEL_WARNING);
	time_t now = time(NULL);
	nvn_log(LOGLEVEL_WARNING, "hello %d", 42);

	long other_id = 0;
	// The second thread notes its own id, because the prefix must name the thread that logs and
	// not the one that opened the log. Joining before the file is read fixes the line order and
	// makes other_id readable here.
	std::thread other([&other_id] {
		other_id = nvn_thread_id();
		nvn_log(LOGLEVEL_ERROR, "from another thread");
	});
	other.join();

	std::vector<std::string> lines = read_lines(log);
	ASSERT_EQ(2u, lines.size());

	// Groups: 1 is the padded id, 2 its digits, 3 to 5 the date, 6 to 8 the time, 9 the
	// milliseconds and 10 the message.
	static const std::regex format("^( *([0-9]+)):([0-9]{4})([0-9]{2})([0-9]{2}):([0-9]{2})([0-9]{2})([0-9]{2})"
			"\\.([0-9]{3}) (.*)$");
	std::smatch m;

	ASSERT_TRUE(std::regex_match(lines[0], m, format)) << lines[0];
	EXPECT_LE(6u, m[1].length());
	// Padding goes up to six characters and no further: 1234 becomes "  1234", while 1234567 takes
	// seven and starts with a digit.
	EXPECT_TRUE(m[1].length() == 6 || m[1].str()[0] != ' ');
	EXPECT_EQ(std::to_string(nvn_thread_id()), m[2].str());

	struct tm local = *localtime(&now);
	EXPECT_EQ(local.tm_year + 1900, std::stoi(m[3].str()));
	// The pattern alone would accept 99 as a month or a minute, hence the upper bounds.
	EXPECT_GE(12, std::stoi(m[4].str()));
	EXPECT_GE(59, std::stoi(m[7].str()));
	EXPECT_EQ("hello 42", m[10].str());

	ASSERT_TRUE(std::regex_match(lines[1], m, format)) << lines[1];
	EXPECT_EQ(std::to_string(other_id), m[2].str());
	EXPECT_EQ("from another thread", m[10].str());
}

TEST_F(log_test, rotates_only_past_the_limit_and_replaces_the_backup)
{
	fs::path backup = dir / "agent.log.old";

	// The file starts at exactly the limit, so "first" must still be appended to it. That append
	// takes it past the limit, and "second" then triggers the rotation.
	write_filler(log, MEBIBYTE, 'x');
	write_filler(backup, 10, 'o');
	open_file_log(LOGLEVEL_WARNING);

	nvn_log(LOGLEVEL_WARNING, "first");
	EXPECT_EQ(10u, fs::file_size(backup)) << "a file of exactly the limit was rotated";
	// Noted before the next call, since the rotation moves this file away and the backup must then
	// have this very size.
	uint64_t grown = fs::file_size(log);
	EXPECT_LT(MEBIBYTE, grown);

	nvn_log(LOGLEVEL_WARNING, "second");
	ASSERT_TRUE(fs::exists(backup));
	EXPECT_EQ(grown, fs::file_size(backup)) << "the older backup was not replaced";
	EXPECT_EQ("first", message_of(read_lines(backup).back()));
	EXPECT_EQ(std::vector<std::string>{"second"}, messages_of(log));
}

TEST_F(log_test, limit_zero_never_rotates)
{
	log_file_size_limit = 0;
	// Twice the size at which the fixture's default limit would already have rotated.
	write_filler(log, 2 * MEBIBYTE, 'x');
	open_file_log(LOGLEVEL_WARNING);

	nvn_log(LOGLEVEL_WARNING, "still appended");
	EXPECT_FALSE(fs::exists(dir / "agent.log.old"));
	EXPECT_LT(2 * MEBIBYTE, fs::file_size(log));
	EXPECT_EQ("still appended", message_of(read_lines(log).back()));
}

TEST_F(log_test, failed_rename_truncates_and_explains)
{
	/* A directory that is not empty can be neither removed nor replaced by a file. */
	fs::path backup = dir / "agent.log.old";
	fs::create_directories(backup);
	write_filler(backup / "keep", 1, 'k');
	// One byte past the limit, so the very first message attempts the rename.
	write_filler(log, MEBIBYTE + 1, 'x');
	open_file_log(LOGLEVEL_WARNING);

	nvn_log(LOGLEVEL_WARNING, "after the failure");

	std::vector<std::string> messages = messages_of(log);
	std::string path = log.string(), backup_path = path + ".old";

	// The filler line is gone, which shows the truncation. What remains is the rename error, the
	// notice and the message itself, in that order.
	ASSERT_EQ(3u, messages.size());
	// Only the beginning is compared, because the system's error text follows the bracket.
	EXPECT_EQ(0u, messages[0].find("cannot rename log file \"" + path + "\" to \"" + backup_path + "\": ["))
			<< messages[0];
	EXPECT_EQ("Logfile \"" + path + "\" size reached configured limit LogFileSize. Renaming the logfile to \"" +
			backup_path + "\" and starting a new logfile failed. The logfile was truncated and started from beginning.",
			messages[1]);
	EXPECT_EQ("after the failure", messages[2]);
	EXPECT_TRUE(fs::exists(backup / "keep"));
}

TEST_F(log_test, removed_log_file_is_created_again_and_long_lines_stay_whole)
{
	open_file_log(LOGLEVEL_WARNING);
	nvn_log(LOGLEVEL_WARNING, "one");
	// The next message has to reach a new file under the same path; a stream kept open from before
	// could go on writing to the deleted one.
	fs::remove(log);

	// Longer than the 65535 characters at which the console test below expects a cut; in the file
	// nothing may be missing.
	std::string long_text(70000, 'L');
	nvn_log(LOGLEVEL_WARNING, "%s", long_text.c_str());
	EXPECT_EQ(std::vector<std::string>{long_text}, messages_of(log));
}

TEST_F(log_test, concurrent_lines_are_whole_and_none_is_lost_in_rotation)
{
	// With a six-digit thread id a line takes about 157 bytes, so 12000 lines make some 1.8 MiB.
	// The total must stay between one and two limits: below, nothing rotates; above, a second
	// rotation would replace the backup and lose its lines.
	const int threads = 8, lines_per_thread = 1500;
	std::string padding(120, 'p');
	std::vector<std::thread> workers;

	open_file_log(LOGLEVEL_WARNING);

	for (int i = 0; i < threads; i++) {
		// The thread number is captured by value because i changes while the threads run; padding
		// can be a reference since it outlives the joins.
		workers.emplace_back([i, &padding] {
			for (int n = 0; n < lines_per_thread; n++)
				nvn_log(LOGLEVEL_WARNING, "t%d n%d %s", i, n, padding.c_str());
		});
	}

	for (auto &w : workers)
		w.join();

	// The backup holds the older lines, so reading it first and appending the current file
	// restores the order of writing.
	std::vector<std::string> lines = read_lines(dir / "agent.log.old");
	std::vector<std::string> current = read_lines(log);
	EXPECT_FALSE(lines.empty()) << "about 1.2 MiB of lines should have rotated once";
	lines.insert(lines.end(), current.begin(), current.end());
	ASSERT_EQ(static_cast<size_t>(threads * lines_per_thread), lines.size());

	static const std::regex whole("^ *[0-9]+:[0-9]{8}:[0-9]{6}\\.[0-9]{3} t[0-9] n[0-9]+ p{120}$");
	// Lines of different threads may mix freely, but within one thread the numbers must rise by
	// one.
	std::vector<int> next(threads, 0);

	for (const auto &line : lines) {
		ASSERT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
		int t = 0, n = 0;
		ASSERT_EQ(2, sscanf(message_of(line).c_str(), "t%d n%d", &t, &n));
		EXPECT_EQ(next[t], n) << "thread " << t;
		// Continuing from the number seen makes a gap count once: after 0, 1, 3 only the 3 is
		// reported.
		next[t] = n + 1;
	}
}

TEST_F(log_test, console_formats_by_level)
{
	struct {
		int level;
		const char *expected;
	} cases[] = {
		{LOGLEVEL_CRITICAL, "ERROR: text"},
		{LOGLEVEL_ERROR, "Error: text"},
		{LOGLEVEL_WARNING, "Warning: text"},
		{LOGLEVEL_ALWAYS, "text"},
	};

	// No log is opened for these rows, so they also check that messages go to standard error by
	// default.
	for (const auto &c : cases) {
		testing::internal::CaptureStderr();
		nvn_log(c.level, "%s", "text");
		EXPECT_EQ(console_line(c.expected), testing::internal::GetCapturedStderr());
	}

	/* Before the log is opened the level is 3: debug lines are dropped. */
	testing::internal::CaptureStderr();
	nvn_log(LOGLEVEL_DEBUG, "hidden");
	nvn_log(LOGLEVEL_NONE, "hidden");
	EXPECT_EQ("", testing::internal::GetCapturedStderr());

	ASSERT_EQ(SUCCEED, nvn_log_open(LOGTYPE_CONSOLE, LOGLEVEL_DEBUG, NULL));
	testing::internal::CaptureStderr();
	nvn_log(LOGLEVEL_DEBUG, "%s", "text");
	EXPECT_EQ(console_line("DEBUG: text"), testing::internal::GetCapturedStderr());
}

TEST_F(log_test, console_cuts_long_messages)
{
	std::string long_text(70000, 'C');

	testing::internal::CaptureStderr();
	nvn_log(LOGLEVEL_ALWAYS, "%s", long_text.c_str());
	// The limit covers the message alone: the program name, thread id and line break come on top
	// of it.
	EXPECT_EQ(console_line(long_text.substr(0, 65535)), testing::internal::GetCapturedStderr());
}

TEST_F(log_test, print_error_prefix_and_long_text)
{
	std::string long_text(10000, 'E');

	testing::internal::CaptureStderr();
	nvn_print_error("code %d: %s", 7, "text");
	nvn_print_error("%s", long_text.c_str());
	// Both calls fall into one capture, so this also checks their order, a line break after each,
	// and that 10000 characters are not cut.
	EXPECT_EQ(console_line("code 7: text") + console_line(long_text), testing::internal::GetCapturedStderr());
}

TEST_F(log_test, file_log_without_path_uses_the_system_log)
{
	ASSERT_EQ(SUCCEED, nvn_log_open(LOGTYPE_FILE, LOGLEVEL_WARNING, ""));
	testing::internal::CaptureStderr();
	nvn_log(LOGLEVEL_WARNING, "to the system log");
	// Fetching the text ends the capture, so it is done once, ahead of the platform branches.
	std::string err = testing::internal::GetCapturedStderr();
#if defined(_WIN32)
	EXPECT_EQ("", err); /* an event, not a console line */
#else
	EXPECT_EQ(console_line("to the system log"), err); /* the event stand-in, without "Warning: " */
#endif
	EXPECT_FALSE(fs::exists(log));
}

#if defined(_WIN32)
// An exit status of -1 stays whole on Windows, while POSIX systems pass on its low eight bits,
// 255.
const int FATAL_STATUS = -1;
#else
const int FATAL_STATUS = 255;
#endif

/* Not a fixture test: a fresh death-test child would create a directory it never removes. */
TEST(log_open_death, opening_failures_end_the_program)
{
	// In this style the child runs the test program afresh up to the EXPECT_EXIT statement,
	// instead of continuing from a fork.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	fs::path nowhere = fs::u8path(test_temp_path("nvnlog_no_such_directory")) / "sub";
	// The 2048-character name alone is meant to exceed the path limit, so the length error must
	// come before any attempt to open.
	std::string long_path = (nowhere / std::string(2048, 'a')).string();
	std::string missing = (nowhere / "agent.log").string();

	EXPECT_EXIT(nvn_log_open(LOGTYPE_FILE, LOGLEVEL_WARNING, long_path.c_str()),
			testing::ExitedWithCode(FATAL_STATUS), "too long path for logfile");
	// Here the parent directory is absent, which gives error 2, ENOENT, in the message.
	EXPECT_EXIT(nvn_log_open(LOGTYPE_FILE, LOGLEVEL_WARNING, missing.c_str()),
			testing::ExitedWithCode(FATAL_STATUS), "unable to open log file \\[.*agent\\.log\\]: \\[2\\] ");
}

TEST(error_text, errno_text_format_and_thread_buffers)
{
	char description[256];
	const char *text = nvn_errno_text(ENOENT);

	ASSERT_EQ(0, strncmp("[2] ", text, 4)) << text;
	EXPECT_LT(4u, strlen(text));
	// A copy is kept because text points into a buffer that a later call could overwrite;
	// comparing the two at the end shows that the other thread did not.
	bounded_copy(description, text, sizeof(description));

	const char *other = NULL;
	std::string other_copy;
	std::thread t([&] {
		other = nvn_errno_text(EINVAL);
		// Copied inside the thread, as its buffer may be gone once the thread ends. After the join
		// only the pointer value is compared.
		other_copy = other;
	});
	t.join();

	EXPECT_NE(other, text) << "the threads share one buffer";
	EXPECT_STREQ(description, text);
	EXPECT_EQ(0u, other_copy.find("[" + std::to_string(EINVAL) + "] "));
}

TEST(error_text, system_text_has_code_and_no_line_break)
{
	std::string text = nvn_system_error_text(2);

	EXPECT_EQ(0u, text.find("[0x00000002] ")) << text;
	// The prefix "[0x00000002] " is 13 characters long, so some description must follow it.
	EXPECT_LT(13u, text.size()) << text;
	// Windows ends its system messages with CR LF, which would break a log line in two.
	EXPECT_EQ(std::string::npos, text.find_first_of("\r\n")) << text;
	EXPECT_NE(' ', text.back());
}

}
