/* Agent configuration tests: ServerActive lists, the host name taken from an item,
 * PerfCounter lines, the start-up checks and one whole load of a settings file. */

#include "temp_path.h"
#include "norvane_agent/core/config.h"
#include "saved_settings.h"

#include "nvncommon/alias.h"
#include "nvnlog/log.h"
#include "nvnperf/fake_pdh.h"
#include "nvnperf/perfstat.h"
#include "nvnsysinfo/sysinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

/* exit(-1) as the parent sees it: the whole code on Windows, its low byte elsewhere. */
#ifdef _WIN32
const int FATAL_STATUS = -1;
#else
const int FATAL_STATUS = 255;
#endif

// Turns plain text into a regular expression that matches only that text, because EXPECT_EXIT
// reads its last argument as a pattern. Every character with a special meaning gets a backslash,
// so "[host]" becomes "\[host\]"; unescaped it would be a set of letters and match far too much.
std::string literal(const std::string &text)
{
	std::string re;

	for (char c : text) {
		if (NULL != strchr(".[]{}()\\*+?^$|", c))
			re += '\\';
		re += c;
	}

	return re;
}

typedef std::vector<std::pair<std::string, unsigned short>> server_list;

// Copies the global array into a vector, so that one EXPECT_EQ compares the number of entries,
// their order, the hosts and the ports together.
server_list servers()
{
	server_list out;

	for (int i = 0; i < active_server_count; i++)
		out.emplace_back(active_servers[i].host, active_servers[i].port);

	return out;
}

struct server_case {
	const char *text;
	server_list expected;
};

// An element without a port gets 10051. Brackets are taken off the host, and they are what lets an
// IPv6 address carry a port: "[::1]:20051" is host ::1 with port 20051, while a bare "::1" is a
// host as a whole.
TEST(ServerActive, ElementsInOrderWithDefaultPort)
{
	const server_case cases[] = {
		{"a,b:20051,[::1]", {{"a", 10051}, {"b", 20051}, {"::1", 10051}}},
		{"[::1]:20051", {{"::1", 20051}}},
		{"::1", {{"::1", 10051}}},
		{"fe80::1,[fe80::1]:10052", {{"fe80::1", 10051}, {"fe80::1", 10052}}},
		/* Host texts compare exactly: letter case makes another entry. */
		{"a,A", {{"a", 10051}, {"A", 10051}}},
		{"a,a:10052", {{"a", 10051}, {"a", 10052}}},
		/* Elements are taken as written: blanks stay, an empty element is an element. */
		{"a,", {{"a", 10051}, {"", 10051}}},
		{"a, b", {{"a", 10051}, {" b", 10051}}},
		{"host.example.com:65535", {{"host.example.com", 65535}}},
	};

	for (const server_case &c : cases) {
		SCOPED_TRACE(c.text);
		// The list is global and a host and port may stand in it once. An entry left from the case
		// before, such as a:10051, could count as a repeat and end the test program.
		free_active_servers();
		parse_server_active(c.text);
		EXPECT_EQ(c.expected, servers());
	}

	free_active_servers();
}

TEST(ServerActive, AddRefusesTheSameHostAndPort)
{
	free_active_servers();
	EXPECT_EQ(SUCCEED, add_active_server("srv", 10051));
	EXPECT_EQ(FAIL, add_active_server("srv", 10051));
	EXPECT_EQ(SUCCEED, add_active_server("srv", 10052));
	EXPECT_EQ(SUCCEED, add_active_server("SRV", 10051));
	// Four calls leave three entries: the refused one added nothing. The key is the pair of host
	// and port, and "SRV" is another host than "srv".
	EXPECT_EQ(3, active_server_count);
	free_active_servers();
}

struct bad_server_case {
	const char *text;
	const char *message;
};

// These errors end the program with status 1, not with FATAL_STATUS as the other start-up errors
// here do. A repeat is found after the default port is filled in, so "a,a:10051" is one, and ","
// holds two empty hosts on port 10051. The message quotes the element as it was written.
TEST(ServerActive, BadOrRepeatedElementsEndTheProgram)
{
	const bad_server_case cases[] = {
		{"a,a:10051", "error parsing a \"ServerActive\" option: address \"a:10051\" specified more than once"},
		{"a,a", "error parsing a \"ServerActive\" option: address \"a\" specified more than once"},
		{"[::1],::1", "error parsing a \"ServerActive\" option: address \"::1\" specified more than once"},
		{",", "error parsing a \"ServerActive\" option: address \"\" specified more than once"},
		{"a,host:", "error parsing a \"ServerActive\" option: address \"host:\" is invalid"},
		{"[host]", "error parsing a \"ServerActive\" option: address \"[host]\" is invalid"},
		{"1.2.3.4:99999", "error parsing a \"ServerActive\" option: address \"1.2.3.4:99999\" is invalid"},
		{"[::1]x", "error parsing a \"ServerActive\" option: address \"[::1]x\" is invalid"},
	};

	for (const bad_server_case &c : cases) {
		SCOPED_TRACE(c.text);
		free_active_servers();
		// The parser runs in a child process, so its exit does not end the test program and the
		// entries it added before the bad element never reach the parent's list.
		EXPECT_EXIT(parse_server_active(c.text), ::testing::ExitedWithCode(1), literal(c.message));
	}
}

/* An item whose value is longer than a host name may be. */
int long_name_item(const char *key, const char *params, unsigned flags, item_result *result)
{
	// Six characters more than the 64 that LongItemValueIsCutTo64 expects to be left.
	result_set_string(result, std::string(70, 'h').c_str());
	return ITEM_OK;
}

// Fails without setting a value or an error text, so there is nothing a host name could be taken
// from.
int failing_item(const char *key, const char *params, unsigned flags, item_result *result)
{
	return ITEM_FAIL;
}

/* The first line of a text value is the host name. */
int text_item(const char *key, const char *params, unsigned flags, item_result *result)
{
	result_set_text(result, "first line\nsecond line");
	return ITEM_OK;
}

// Each test starts with no host name and no item name set, and with three test items in the metric
// registry. A test then calls resolve and looks at config_hostname and at the log text that comes
// back.
class Hostname : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Comes before the rows are added, since they go into this registry.
		// DefaultItemIsSystemHostname also needs system.hostname to be found in it.
		metric_registry_init();

		const metric_row rows[] = {
			{"test.longname", 0, long_name_item, NULL, NULL},
			{"test.fail", 0, failing_item, NULL, NULL},
			{"test.text", 0, text_item, NULL, NULL},
		};

		for (const metric_row &row : rows)
			metric_registry_add(&row);

		// A name left from an earlier test would win over the item, as
		// ConfiguredNameWinsAndIsNeverCut shows, and the item would not be asked.
		NVN_FREE(config_hostname);
		NVN_FREE(config_hostname_item);
	}

	void TearDown() override
	{
		NVN_FREE(config_hostname);
		NVN_FREE(config_hostname_item);
		metric_registry_free();
	}

	// Runs resolve_hostname with standard error captured and returns what was logged. With a null
	// item config_hostname_item is left as it is, which is null after SetUp, so the default gets
	// chosen.
	std::string resolve(const char *item)
	{
		if (NULL != item)
			config_hostname_item = NVN_STRDUP(config_hostname_item, item);

		::testing::internal::CaptureStderr();
		resolve_hostname();
		// Fetching the text also ends the capture, which lets a test call resolve a second time;
		// only one capture of standard error can be open at a time.
		return ::testing::internal::GetCapturedStderr();
	}
};

TEST_F(Hostname, LongItemValueIsCutTo64)
{
	std::string err = resolve("test.longname");

	// Stops the test on null, because the comparison with a std::string below would read through
	// the pointer.
	ASSERT_NE(nullptr, config_hostname);
	EXPECT_EQ(std::string(64, 'h'), config_hostname);
	EXPECT_NE(std::string::npos, err.find("hostname truncated to [" + std::string(64, 'h') + "])")) << err;
}

TEST_F(Hostname, FailingItemLeavesHostnameUnset)
{
	std::string err = resolve("test.fail");

	EXPECT_EQ(nullptr, config_hostname);
	EXPECT_NE(std::string::npos, err.find("failed to get system hostname from [test.fail])")) << err;

	// An item the registry does not know has to end like one that fails: no host name, and no end
	// of the program.
	err = resolve("no.such.item");
	EXPECT_EQ(nullptr, config_hostname);
}

TEST_F(Hostname, TextValueGivesItsFirstLine)
{
	resolve("test.text");
	ASSERT_NE(nullptr, config_hostname);
	EXPECT_STREQ("first line", config_hostname);
}

TEST_F(Hostname, DefaultItemIsSystemHostname)
{
	resolve(NULL);
	// The resolver writes the default into the setting itself. Of the name only its presence is
	// checked, since it depends on the machine.
	EXPECT_STREQ("system.hostname", config_hostname_item);
	ASSERT_NE(nullptr, config_hostname);
	EXPECT_NE('\0', *config_hostname);
}

TEST_F(Hostname, ConfiguredNameWinsAndIsNeverCut)
{
	// One character over 64, so a cut would show. A configured name that is too long is left for
	// check_agent_config to refuse.
	std::string configured(65, 'c');

	config_hostname = NVN_STRDUP(NULL, configured.c_str());

	std::string err = resolve("test.longname");

	EXPECT_EQ(configured, config_hostname);
	EXPECT_NE(std::string::npos, err.find("both Hostname and HostnameItem defined, using [" + configured + "]"))
			<< err;
}

struct check_case {
	const char *hostname; /* null: none */
	int start_agents;
	// How many active servers check_in_child adds; the refused cases run with an empty list and
	// have 0 here.
	int servers;
	const char *message;
};

// In the first four rows three listeners are on, so the host name alone can be the reason for the
// refusal. The last row has a good name but neither listeners nor active servers, which leaves the
// agent nothing to do.
TEST(StartupChecks, UselessConfigurationsEndTheProgram)
{
	const check_case cases[] = {
		{NULL, 3, 0, "hostname is not defined"},
		{"", 3, 0, "invalid host name: []"},
		{"bad/name", 3, 0, "invalid host name: [bad/name]"},
		{"65 characters aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
				3, 0, "invalid host name: [65 characters aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa]"},
		{"host", 0, 0, "either active or passive checks must be enabled"},
	};

	saved_settings settings;

	for (const check_case &c : cases) {
		SCOPED_TRACE(c.message);
		NVN_FREE(config_hostname);
		// Null and the empty string are different cases: null keeps the name unset and gives
		// "hostname is not defined", while "" is a name that is set and invalid.
		if (NULL != c.hostname)
			config_hostname = NVN_STRDUP(NULL, c.hostname);
		config_start_agents = c.start_agents;
		free_active_servers();
		EXPECT_EXIT(check_agent_config(), ::testing::ExitedWithCode(FATAL_STATUS), literal(c.message));
	}
}

/* A refusal ends the process, so each configuration is checked in a child that must
 * come back from the check and end with status 0. */
[[noreturn]] void check_in_child(const char *hostname, int start_agents, int servers)
{
	config_hostname = NVN_STRDUP(NULL, hostname);
	config_start_agents = start_agents;
	free_active_servers();
	// The ports count up from 10051 because add_active_server refuses the same host and port
	// twice: two servers become srv:10051 and srv:10052.
	for (int i = 0; i < servers; i++)
		add_active_server("srv", (unsigned short)(10051 + i));
	check_agent_config();
	// Reached only when the check returns. A refusal has already ended the child with another
	// status, so status 0 proves that the configuration passed.
	exit(0);
}

TEST(StartupChecks, UsableConfigurationsPass)
{
	const check_case cases[] = {
		{"my host_01.example", 0, 1, "active checks only"},
		{"my host_01.example", 3, 0, "passive checks only"},
		{"h", 3, 2, "both"},
	};

	for (const check_case &c : cases) {
		SCOPED_TRACE(c.message);
		// The empty pattern matches any output; only the exit status decides.
		EXPECT_EXIT(check_in_child(c.hostname, c.start_agents, c.servers), ::testing::ExitedWithCode(0), "");
	}
}

/* The counters the PerfCounter tests find, and the names of the indexes they use. */
class perf_counter_lines : public ::testing::Test {
protected:
	fake_pdh pdh;

	void SetUp() override
	{
		// The two names behind the line "queue,\2\44,1": index 2 gives System and index 44 gives
		// Processor Queue Length, which together make the path of a counter added below.
		pdh.names[2] = L"System";
		pdh.names[44] = L"Processor Queue Length";
		pdh.add(L"\\Processor(_Total)\\% Processor Time", {{1, 0, 0}});
		// The blank at the end belongs to the counter's name. The "disk" line relies on it: the
		// blank before its path is dropped, the one after it is kept.
		pdh.add(L"\\PhysicalDisk(_Total)\\Avg. Disk Queue Length ", {{1, 0, 0}});
		pdh.add(L"\\System\\Processor Queue Length", {{1, 0, 0}});
		pdh.add(L"\\System\\Processes", {{1, 0, 0}});
		init_perf_collector();
	}

	void TearDown() override
	{
		free_perf_collector();
		// Each counter name is also entered as an alias. Names left here would clash in the next
		// test, where a duplicate alias ends the program.
		alias_free_all();
	}
};

// Gives the key an alias stands for. The buffer starts as null with capacity 0, is allocated by
// alias_resolve and is freed here once its text is copied.
std::string resolved(const char *name)
{
	char *out = NULL;
	size_t capacity = 0, length = 0;

	alias_resolve(name, &out, &capacity, &length);
	std::string s(out);
	free(out);
	return s;
}

TEST_F(perf_counter_lines, LinesBecomeNamedCounters)
{
	struct perf_case {
		const char *line;
		const char *name;
		const char *path;
		int interval;
	};
	const perf_case cases[] = {
		{"cpu,\"\\Processor(_Total)\\% Processor Time\",60", "cpu", "\\Processor(_Total)\\% Processor Time", 60},
		{"disk, \\PhysicalDisk(_Total)\\Avg. Disk Queue Length ,900", "disk",
				"\\PhysicalDisk(_Total)\\Avg. Disk Queue Length ", 900},
		/* Indexes become names before the counter is added. */
		{"queue,\\2\\44,1", "queue", "\\System\\Processor Queue Length", 1},
		{"v\xc3\xa1rakoz\xc3\xa1s,\\System\\Processes,30", "v\xc3\xa1rakoz\xc3\xa1s", "\\System\\Processes", 30},
		/* A name used before gives the first counter back, unchanged. */
		{"cpu,\\System\\Processes,5", "cpu", "\\Processor(_Total)\\% Processor Time", 60},
	};

	// One element more than there are cases: the array starts out all null, and the last null
	// marks the end of the list.
	char *lines[NVN_ARRAY_SIZE(cases) + 1] = {};

	for (size_t i = 0; i < NVN_ARRAY_SIZE(cases); i++)
		lines[i] = (char *)cases[i].line;

	apply_perf_counter_lines(lines);

	int entries = 0;

	for (perf_counter_entry *e = perf_counter_list; NULL != e; e = e->next)
		entries++;
	// Five lines make four counters, since the second "cpu" line adds none.
	EXPECT_EQ(4, entries);

	for (const perf_case &c : cases) {
		SCOPED_TRACE(c.line);

		// The fifth row looks up "cpu" again and has to find the path and the interval 60 of the
		// first row, not its own line's interval 5.
		perf_counter_entry *entry = find_perf_counter(c.name, NULL, 0);

		ASSERT_NE(nullptr, entry);
		EXPECT_STREQ(c.path, entry->counterpath);
		EXPECT_EQ(c.interval, entry->interval);
		EXPECT_EQ(COUNTER_ADDED, entry->state);
		// The alias leads from the plain name to the item that reads the counter: "cpu" resolves
		// to "__UserPerfCounter[cpu]".
		EXPECT_EQ(std::string("__UserPerfCounter[") + c.name + "]", resolved(c.name));
	}
}

TEST_F(perf_counter_lines, BadLinesEndTheProgram)
{
	struct bad_perf_case {
		std::string line;
		const char *reason;
	};
	// The prefix "\System\" has 8 characters, so with PDH_MAX_COUNTER_PATH - 9 letters the path is
	// one short of that limit. It leaves just enough room for the terminating zero; path_2048 is
	// one character longer.
	const std::string path_2047 = "\\System\\" + std::string(PDH_MAX_COUNTER_PATH - 9, 'p');
	const std::string path_2048 = path_2047 + "p";
	// The reasons show how far a line gets. An interval of eight digits already fails to parse,
	// while 0, 901 and "abc" are only refused when the counter is added. With the 1 and 900
	// accepted in LinesBecomeNamedCounters, the usable range is 1 to 900. An opening quote without
	// its partner spoils the field it stands in.
	const bad_perf_case cases[] = {
		{"cpu,x", "cannot parse interval"},
		{"cpu,x,12345678", "cannot parse interval"},
		{"a,b,c,d", "required parameter missing"},
		{"\"a,b,60", "cannot parse key"},
		{"a,\"b,60", "cannot parse counter path"},
		{"a,System\\Processes,60", "invalid counter path"},
		{"a,\\System,60", "invalid counter path"},
		{"a,\\Nothing\\Here,60", "cannot add counter"},
		{"a,\\System\\Processes,0", "cannot add counter"},
		{"a,\\System\\Processes,901", "cannot add counter"},
		{"a,\\System\\Processes,abc", "cannot add counter"},
		/* 2,047 bytes fit the path buffer (and name no counter); 2,048 do not. */
		{"a," + path_2047 + ",60", "cannot add counter"},
		{"a," + path_2048 + ",60", "cannot parse counter path"},
	};

	ASSERT_EQ((size_t)PDH_MAX_COUNTER_PATH, path_2048.size());

	for (const bad_perf_case &c : cases) {
		// Two of the lines are over 2,000 characters long, so the trace shows only their
		// beginning.
		SCOPED_TRACE(c.line.substr(0, 80));

		// A usable line goes first, so the program has to get past it and then name the bad line,
		// not the first one, in its message.
		char *lines[] = {(char *)"ok,\\System\\Processes,60", (char *)c.line.c_str(), NULL};

		EXPECT_EXIT(apply_perf_counter_lines(lines), ::testing::ExitedWithCode(FATAL_STATUS),
				literal(std::string("PerfCounter '") + c.line + "' FAILED: " + c.reason));
	}
}

/* A PerfCounter name is an alias: an Alias line with the same name stops the start. */
TEST_F(perf_counter_lines, NameTakenByAliasLine)
{
	char *lines[] = {(char *)"procs,\\System\\Processes,60", NULL};

	// Runs in the test process itself, so that the child started by the next statement already has
	// the alias "procs".
	apply_perf_counter_lines(lines);
	EXPECT_EXIT(alias_add("procs", "agent.ping"), ::testing::ExitedWithCode(FATAL_STATUS),
			literal("failed to add Alias \"procs\": duplicate name"));
}

/* A settings file of its own for each load; the settings, the lists and the log's size
 * limit that a load fills are put back when the test ends, whichever assertion ends it. */
class LoadAgentConfig : public ::testing::Test {
protected:
	saved_settings settings;
	int saved_log_file_size_limit = log_file_size_limit;
	std::filesystem::path dir;

	/* Writes the file and makes it the one to load. */
	void write_config(const char *name, const std::string &text)
	{
		dir = std::filesystem::u8path(test_temp_path(name));
		std::filesystem::create_directories(dir);

		std::filesystem::path path = dir / "agent.conf";

		std::ofstream(path, std::ios::binary) << text;
		NVN_FREE(config_file);
		config_file = NVN_STRDUP(NULL, path.u8string().c_str());
	}

	void TearDown() override
	{
		free_config_lists();
		free_active_servers();
		log_file_size_limit = saved_log_file_size_limit;

		std::error_code ec;

		std::filesystem::remove_all(dir, ec);
	}
};

/* One full load with requirement 1, as -t does it: settings, lists and derived values. */
TEST_F(LoadAgentConfig, FileFillsTheSettings)
{
	write_config("agent_config_load", "Server=127.0.0.1\n"
			"ServerActive=srv1,srv2:20051\n"
			"Hostname=configured\n"
			"LogFileSize=7\n"
			"ListenPort=32767\n"
			"Timeout=30\n"
			"Alias=a:agent.ping\n"
			"UserParameter=u,echo 1\n"
			"UserParameter=v,echo 2\n"
			"PerfCounter=cpu,\\1\\2,60\n");
	free_active_servers();

	load_agent_config(1);

	EXPECT_STREQ("127.0.0.1", config_server);
	EXPECT_STREQ("configured", config_hostname);
	EXPECT_EQ(7, config_log_file_size);
	EXPECT_EQ(7, log_file_size_limit);
	EXPECT_EQ(32767, config_listen_port);
	EXPECT_EQ(30, config_timeout);
	EXPECT_EQ((server_list{{"srv1", 10051}, {"srv2", 20051}}), servers());
	ASSERT_NE(nullptr, config_user_parameters);
	ASSERT_NE(nullptr, config_user_parameters[1]);
	EXPECT_STREQ("v,echo 2", config_user_parameters[1]);
	EXPECT_EQ(nullptr, config_user_parameters[2]);
	ASSERT_NE(nullptr, config_aliases[0]);
	EXPECT_STREQ("a:agent.ping", config_aliases[0]);
	ASSERT_NE(nullptr, config_perf_counters[0]);
	EXPECT_STREQ("cpu,\\1\\2,60", config_perf_counters[0]);

	free_config_lists();
	EXPECT_EQ(nullptr, config_aliases);
}

/* A strict load without listeners needs no Server: active checks alone are a usable
 * configuration. */
TEST_F(LoadAgentConfig, ActiveOnlyNeedsNoServer)
{
	write_config("agent_config_active_only", "StartAgents=0\nServerActive=srv\nHostname=h\n");
	free_active_servers();
	NVN_FREE(config_server);

	load_agent_config(0);

	EXPECT_EQ(nullptr, config_server);
	EXPECT_EQ(0, config_start_agents);
	EXPECT_EQ((server_list{{"srv", 10051}}), servers());
}

}
