/* Tests of the command-line scanner: option order, permutation of non-options, long
 * option matching, argument forms and the error messages. */
#include "nvncommon/getopt.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <string>
#include <vector>

namespace {

// Drives nvn_getopt_long over prepared argument lists and compares what a caller can see: the
// returned characters with their arguments, the final index, the rearranged vector and the
// standard-error text. scan() runs one list to its end and packs these into a scan_result, on
// which the table, ordering and restart tests build. Two other tests call the scanner step by step
// to look at nvn_optopt, the long index and flags. The scanner keeps its state in globals, so a
// scan starts by setting nvn_optind to 0, which makes it begin afresh.
const char agent_short[] = "c:hVpt:idsxm";

// The second field says whether an argument is taken: 0 for none, 1 for required, 2 for optional.
// The fourth is the character returned, which need not be the first letter: "stop" gives 'x' and
// "uninstall" gives 'd'. The row with a null name ends the table.
const long_option agent_long[] = {
	{"config", 1, NULL, 'c'},   {"help", 0, NULL, 'h'},    {"version", 0, NULL, 'V'},
	{"print", 0, NULL, 'p'},    {"test", 1, NULL, 't'},    {"install", 0, NULL, 'i'},
	{"uninstall", 0, NULL, 'd'}, {"start", 0, NULL, 's'},  {"stop", 0, NULL, 'x'},
	{"multiple-agents", 0, NULL, 'm'}, {NULL, 0, NULL, 0},
};

struct scan_result {
	std::string calls;   /* one token per call: the character, "=argument" if any; "!" for 0 */
	// Index of the first element the scanner left to the caller, counted in the rearranged vector
	// with the program name as 0.
	int optind;
	std::vector<std::string> argv;
	std::string errors;  /* standard-error lines without the program prefix */
};

/* The text of each standard-error line after the "program [thread]: " prefix. */
std::string strip_prefixes(const std::string &captured)
{
	std::string out;
	size_t start = 0;

	while (start < captured.size())
	{
		size_t end = captured.find('\n', start);
		std::string line = captured.substr(start, std::string::npos == end ? std::string::npos : end - start);
		size_t prefix = line.find("]: ");

		// Dropping a trailing '\r' lets the expected texts use plain "\n". The prefix offset found
		// above stays valid, because only the end of the line changes.
		if (!line.empty() && '\r' == line.back())
			line.pop_back();
		out += std::string::npos == prefix ? line : line.substr(prefix + 3);
		out += "\n";
		if (std::string::npos == end)
			break;
		start = end + 1;
	}

	return out;
}

// 0 and 1 are not printable, and a 0 would put a NUL inside the string. With agent_long, whose
// rows have no flag pointer, 0 marks an error.
std::string token(int ch)
{
	if (0 == ch)
		return "!";
	if (1 == ch)
		return "1";
	return std::string(1, (char)ch);
}

scan_result scan(std::vector<std::string> args, const char *optstring = agent_short,
                 const long_option *longs = agent_long)
{
	std::vector<char *> argv;
	scan_result r;
	int ch;

	// The program name goes in before any pointer is taken, because the insertion moves the
	// strings and may reallocate their storage. args is a copy, so the caller's list stays as it
	// was.
	args.insert(args.begin(), "agent");
	for (std::string &a : args)
		argv.push_back(&a[0]);
	argv.push_back(NULL);

	nvn_optind = 0;
	testing::internal::CaptureStderr();

	while (-1 != (ch = nvn_getopt_long((int)args.size(), argv.data(), optstring, longs, NULL)))
	{
		if (!r.calls.empty())
			r.calls += " ";
		r.calls += token(ch);
		if (NULL != nvn_optarg)
			r.calls += "=" + std::string(nvn_optarg);
		// Ends the loop should the scanner never return -1; the overlong text then fails the
		// caller's comparison.
		if (r.calls.size() > 1000)
			break;
	}

	r.errors = strip_prefixes(testing::internal::GetCapturedStderr());
	if ("\n" == r.errors)
		r.errors.clear();
	r.optind = nvn_optind;
	// Permutation moves the pointers in argv and not the strings in args, so the final order has
	// to be read from argv.
	for (size_t i = 1; i < args.size(); i++)
		r.argv.push_back(argv[i]);

	return r;
}

struct getopt_case {
	const char *name;
	std::vector<std::string> args;
	const char *calls;
	int optind;
	std::vector<std::string> final_argv;  /* after argv[0] */
	const char *errors;
};

// In "permuting keeps both orders", a -p b -c X c becomes -p -c X a b c: the options and the
// argument X fill 1 to 3, and the index ends at 4, on "a". A "--" is moved forward like an option
// but ends the scan, so in a -- -p the last element stays a non-option and the index is 2. "--st"
// fits both "start" and "stop" and is refused, while "--sto" fits only one. '#' separates a long
// name from its argument just as '=' does.
const getopt_case cases[] = {
	{"options only", {"-p", "-m"}, "p m", 3, {"-p", "-m"}, ""},
	{"permuting keeps both orders", {"a", "-p", "b", "-c", "X", "c"}, "p c=X", 4,
	 {"-p", "-c", "X", "a", "b", "c"}, ""},
	{"non-options first", {"a", "b", "-t", "agent.ping"}, "t=agent.ping", 3,
	 {"-t", "agent.ping", "a", "b"}, ""},
	{"lone dash is a non-option", {"-", "-p"}, "p", 2, {"-p", "-"}, ""},
	{"double dash ends options", {"-p", "--", "-c", "X"}, "p", 3, {"-p", "--", "-c", "X"}, ""},
	{"double dash after a non-option", {"a", "--", "-p"}, "", 2, {"--", "a", "-p"}, ""},
	{"abbreviation sto", {"--sto"}, "x", 2, {"--sto"}, ""},
	{"abbreviation m", {"--m"}, "m", 2, {"--m"}, ""},
	{"exact stop", {"--stop"}, "x", 2, {"--stop"}, ""},
	{"ambiguous st", {"--st", "-p"}, "! p", 3, {"--st", "-p"}, "nvn_option `--st' is ambiguous\n"},
	{"ambiguous names the whole element", {"--s=1"}, "!", 2, {"--s=1"}, "nvn_option `--s=1' is ambiguous\n"},
	{"argument to a flag", {"--help=yes"}, "!", 2, {"--help=yes"},
	 "nvn_option `--help' doesn't allow an argument\n"},
	{"empty argument to an abbreviated flag", {"--he#"}, "!", 2, {"--he#"},
	 "nvn_option `--help' doesn't allow an argument\n"},
	{"unknown long option", {"--bogus=1", "-p"}, "! p", 3, {"--bogus=1", "-p"},
	 "unrecognized nvn_option `--bogus=1'\n"},
	{"-c last", {"-p", "-c"}, "p !", 3, {"-p", "-c"}, "nvn_option requires an argument -- c\n"},
	{"--config last", {"--config"}, "!", 2, {"--config"}, "nvn_option `--config' requires an argument\n"},
	{"-cX", {"-cC:\\agent.conf"}, "c=C:\\agent.conf", 2, {"-cC:\\agent.conf"}, ""},
	{"-c X", {"-c", "C:\\agent.conf"}, "c=C:\\agent.conf", 3, {"-c", "C:\\agent.conf"}, ""},
	{"--config=X", {"--config=C:\\agent.conf"}, "c=C:\\agent.conf", 2, {"--config=C:\\agent.conf"}, ""},
	{"--config#X", {"--config#C:\\agent.conf"}, "c=C:\\agent.conf", 2, {"--config#C:\\agent.conf"}, ""},
	{"--config X", {"--config", "X"}, "c=X", 3, {"--config", "X"}, ""},
	{"abbreviated --conf=X", {"--conf=X"}, "c=X", 2, {"--conf=X"}, ""},
	{"empty inline argument takes the next", {"--config=", "X"}, "c=X", 3, {"--config=", "X"}, ""},
	{"argument taken whatever it looks like", {"-t", "-p", "--test", "--stop"}, "t=-p t=--stop", 5,
	 {"-t", "-p", "--test", "--stop"}, ""},
	{"cluster -pm", {"-pm"}, "p m", 2, {"-pm"}, ""},
	{"cluster ending in an argument", {"-pmcX"}, "p m c=X", 2, {"-pmcX"}, ""},
	{"unknown short option", {"-q", "-i"}, "! i", 3, {"-q", "-i"}, "illegal nvn_option -- q\n"},
	{"unknown inside a cluster", {"-pqm"}, "p ! m", 2, {"-pqm"}, "illegal nvn_option -- q\n"},
	{"colon is never an option", {"-:"}, "!", 2, {"-:"}, "illegal nvn_option -- :\n"},
	{"no arguments", {}, "", 1, {}, ""},
	{"only non-options", {"a", "b"}, "", 1, {"a", "b"}, ""},
};

class getopt_table : public testing::TestWithParam<getopt_case> {};

TEST_P(getopt_table, scans)
{
	const getopt_case &c = GetParam();
	scan_result r = scan(c.args);

	EXPECT_EQ(c.calls, r.calls);
	EXPECT_EQ(c.optind, r.optind);
	EXPECT_EQ(c.final_argv, r.argv);
	EXPECT_EQ(c.errors, r.errors);
}

// gtest wants unique test names made of letters, digits and underscores. "--config=X",
// "--config#X" and "--config X" all turn into "__config_X", so the index in front keeps them
// apart.
INSTANTIATE_TEST_SUITE_P(agent_options, getopt_table, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<getopt_case> &info) {
	                         std::string name = "case" + std::to_string(info.index) + "_";
	                         for (const char *p = info.param.name; '\0' != *p; p++)
		                         name += isalnum((unsigned char)*p) ? *p : '_';
	                         return name;
                         });

TEST(getopt, error_state_and_silence)
{
	std::vector<std::string> args = {"agent", "-q", "--help=1", "-c"};
	std::vector<char *> argv;

	for (std::string &a : args)
		argv.push_back(&a[0]);

	nvn_optind = 0;
	// Silences the messages only: errors still return 0 and leave the offending character in
	// nvn_optopt, for a long option its fourth field, hence 'h' for "--help=1".
	nvn_opterr = 0;
	testing::internal::CaptureStderr();
	EXPECT_EQ(0, nvn_getopt_long(4, argv.data(), agent_short, agent_long, NULL));
	EXPECT_EQ('q', nvn_optopt);
	EXPECT_EQ(0, nvn_getopt_long(4, argv.data(), agent_short, agent_long, NULL));
	EXPECT_EQ('h', nvn_optopt);
	EXPECT_EQ(0, nvn_getopt_long(4, argv.data(), agent_short, agent_long, NULL));
	EXPECT_EQ('c', nvn_optopt);
	EXPECT_EQ(-1, nvn_getopt_long(4, argv.data(), agent_short, agent_long, NULL));
	EXPECT_EQ("", testing::internal::GetCapturedStderr());
	// The switch is global, so it must be on again before another test expects messages.
	nvn_opterr = 1;
}

TEST(getopt, long_index_flags_and_exact_match)
{
	// Neither start value is an expected result, so a missing write to flag or index shows up.
	int flag = 0, index = 7;
	const long_option longs[] = {
		{"ab", 0, NULL, 'a'}, {"abc", 0, NULL, 'b'}, {"set", 0, &flag, 'S'}, {"opt", 2, NULL, 'o'},
		{NULL, 0, NULL, 0},
	};
	std::vector<std::string> args = {"agent", "--ab", "--abc", "--set", "--opt", "--opt=v", "-a"};
	std::vector<char *> argv;

	for (std::string &a : args)
		argv.push_back(&a[0]);

	nvn_optind = 0;
	/* "ab" is a prefix of "abc" too, but a whole-name match wins at once. */
	EXPECT_EQ('a', nvn_getopt_long(7, argv.data(), "a", longs, &index));
	EXPECT_EQ(0, index);
	EXPECT_EQ('b', nvn_getopt_long(7, argv.data(), "a", longs, &index));
	EXPECT_EQ(1, index);
	EXPECT_EQ(0, nvn_getopt_long(7, argv.data(), "a", longs, &index));
	EXPECT_EQ(2, index);
	EXPECT_EQ('S', flag);
	EXPECT_EQ('o', nvn_getopt_long(7, argv.data(), "a", longs, &index));
	// An optional argument counts only when attached: the bare "--opt" leaves the following
	// "--opt=v" to be scanned as an option of its own.
	EXPECT_EQ(NULL, nvn_optarg);
	EXPECT_EQ('o', nvn_getopt_long(7, argv.data(), "a", longs, &index));
	EXPECT_STREQ("v", nvn_optarg);
	EXPECT_EQ('a', nvn_getopt_long(7, argv.data(), "a", longs, &index));
	// A short option has no row in the long table, which -1 reports.
	EXPECT_EQ(-1, index);
	EXPECT_EQ(-1, nvn_getopt_long(7, argv.data(), "a", longs, &index));
	EXPECT_EQ(7, nvn_optind);
}

TEST(getopt, orderings_and_colon_prefix)
{
	/* "+" stops at the first non-option, "-" hands non-options back as option 1, and a
	 * leading ":" turns a missing argument into ':'. */
	scan_result in_order = scan({"-p", "a", "-m"}, "+pm");
	EXPECT_EQ("p", in_order.calls);
	// "a" at index 2 stops the scan, so "-m" behind it is never reported.
	EXPECT_EQ(2, in_order.optind);

	scan_result returned = scan({"a", "-p", "b"}, "-pm");
	EXPECT_EQ("1=a p 1=b", returned.calls);
	EXPECT_EQ(4, returned.optind);

	scan_result colon = scan({"-c"}, ":c:");
	EXPECT_EQ(":", colon.calls);
	// The ':' prefix changes only the return value; the message is still written.
	EXPECT_EQ("nvn_option requires an argument -- c\n", colon.errors);
	colon = scan({"--config"}, ":c:");
	EXPECT_EQ(":", colon.calls);

	scan_result optional = scan({"-ovalue", "-o", "x"}, "o::");
	EXPECT_EQ("o=value o", optional.calls);
	EXPECT_EQ(3, optional.optind);
	EXPECT_EQ((std::vector<std::string>{"-ovalue", "-o", "x"}), optional.argv);
}

TEST(getopt, restart_scans_again)
{
	scan_result first = scan({"a", "-p", "-cX"});
	// The first scan leaves -p -cX a. Scanning that order again has nothing to move, so calls and
	// vector must repeat, with the index on "a" at 3.
	scan_result second = scan(first.argv);

	EXPECT_EQ("p c=X", first.calls);
	EXPECT_EQ(first.calls, second.calls);
	EXPECT_EQ(first.argv, second.argv);
	EXPECT_EQ(3, second.optind);
}

}  // namespace
