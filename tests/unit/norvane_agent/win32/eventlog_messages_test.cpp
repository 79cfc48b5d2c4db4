/* Event messages rendered for real: message DLLs built with the tests, registered under
 * the event log key of the registry, loaded as data and formatted by the system; only
 * the records come from a fake log. */
#include "../eventlog_fixture.h"
#include "norvane_agent/eventlog/eventlog_os.h"
#include "norvane_agent/eventlog/eventlog_pass.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>

namespace {

using fake_eventlog::event;
using fake_eventlog::fallback;

const wchar_t LOG_KEY[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\NvnTestLog";

/* The folder of this test program, where the message DLLs are built, with its "\". */
std::wstring test_dir()
{
	wchar_t path[MAX_PATH];
	DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
	std::wstring dir(path, n);

	return dir.substr(0, dir.rfind(L'\\') + 1);
}

void set_value(HKEY key, const wchar_t *name, const std::wstring &value)
{
	ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, REG_EXPAND_SZ, (const BYTE *)value.c_str(),
			(DWORD)((value.size() + 1) * sizeof(wchar_t))));
}

/* The test log "NvnTestLog" with its sources; the message files are named through an
 * environment variable, as systems name theirs through %SystemRoot%. */
class messages : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		std::wstring dir = test_dir();
		std::ofstream(std::string(dir.begin(), dir.end()) + "nvn_not_a_dll.txt") << "plain text\n";
		SetEnvironmentVariableW(L"NVN_TEST_MESSAGES", dir.substr(0, dir.size() - 1).c_str());

		struct {
			const wchar_t *source, *event_files, *parameter_files;
		} sources[] = {
			{L"NvnTest", L"%NVN_TEST_MESSAGES%\\nvn_missing.dll;%NVN_TEST_MESSAGES%\\nvn_not_a_dll.txt;"
			             L"%NVN_TEST_MESSAGES%\\nvn_test_events.dll",
			 L"%NVN_TEST_MESSAGES%\\nvn_missing.dll;%NVN_TEST_MESSAGES%\\nvn_test_params.dll"},
			{L"NvnBroken", L"%NVN_TEST_MESSAGES%\\nvn_not_a_dll.txt;;%NVN_UNSET_VARIABLE%\\x.dll", nullptr},
			{L"NvnNoFiles", nullptr, nullptr},
		};

		for (const auto &s : sources) {
			HKEY key;
			std::wstring path = std::wstring(LOG_KEY) + L"\\" + s.source;

			ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS,
					NULL, &key, NULL));
			if (nullptr != s.event_files)
				set_value(key, L"EventMessageFile", s.event_files);
			if (nullptr != s.parameter_files)
				set_value(key, L"ParameterMessageFile", s.parameter_files);
			RegCloseKey(key);
		}
	}

	static void TearDownTestSuite()
	{
		RegDeleteTreeW(HKEY_LOCAL_MACHINE, LOG_KEY);
		RegDeleteKeyW(HKEY_LOCAL_MACHINE, LOG_KEY);
	}
};

TEST_F(messages, rendered_from_the_registered_files)
{
	std::vector<std::u16string> many;

	for (int i = 1; i <= 120; i++) {
		std::string s = "s" + std::to_string(i);
		many.push_back(std::u16string(s.begin(), s.end()));
	}

	const fake_eventlog::render_case cases[] = {
		{"inserts, after a missing file and one that is no DLL", u"NvnTest", 1000, {u"Spooler", u"running"},
		 1000, "Service Spooler entered the running state."},
		{"an insert the record does not carry shows its reference", u"NvnTest", 1000, {u"Spooler"}, 1000,
		 "Service Spooler entered the %2 state."},
		{"the full 32-bit ID finds the message", u"NvnTest", 0xC0000401, {u"E:"}, 1025,
		 "Volume E: is out of space."},
		{"a parameter message named by an insert", u"NvnTest", 1001, {u"%%17"}, 1001, "Disk C: failed"},
		{"parameter messages named in the text, an unknown one kept", u"NvnTest", 1002, {}, 1002,
		 "Volume D: is full, %%99 is unknown"},
		{"line breaks of the definition become blanks, %n stays", u"NvnTest", 1003, {}, 1003,
		 "First line wrapped here\r\nsecond line"},
		{"the 99th of 120 inserts", u"NvnTest", 1004, many, 1004, "Last insert s99."},
		{"an ID the file does not define", u"NvnTest", 4242, {u"x"}, 4242,
		 fake_eventlog::fallback(4242, "NvnTest") +
		 " The following information is part of the event: x"},
		{"only unusable files", u"NvnBroken", 1000, {}, 1000,
		 fake_eventlog::fallback(1000, "NvnBroken")},
		{"a source without message files", u"NvnNoFiles", 1000, {u"a", u"b"}, 1000,
		 fake_eventlog::fallback(1000, "NvnNoFiles") +
		 " The following information is part of the event: a; b"},
		{"an unregistered source", u"NvnUnknown", 1000, {}, 1000,
		 fake_eventlog::fallback(1000, "NvnUnknown")},
	};

	for (const auto &c : cases)
		fake_eventlog::expect_rendered(c, "NvnTestLog");
}

TEST_F(messages, parameter_references)
{
	std::wstring dir = test_dir();
	void *module = load_message_file((std::string(dir.begin(), dir.end()) + "nvn_test_params.dll").c_str());

	ASSERT_NE(nullptr, module);

	const struct {
		const char *text, *expanded;
	} cases[] = {
		{"%%17", "C:"},
		{"Disk %%17 and %%18.", "Disk C: and D:."},
		{"%%17%%18", "C:D:"},
		{"%%%17", "%C:"},
		{"%%0017", "C:"},
		{"%% 17", "%% 17"},
		{"100%%", "100%%"},
		{"%%19 is not defined", "%%19 is not defined"},
		{"%%4294967313", "%%4294967313"},
		{"", ""},
	};

	for (const auto &c : cases) {
		char *text = NVN_STRDUP(NULL, c.text);

		expand_parameter_messages(&text, module);
		EXPECT_STREQ(c.expanded, text) << c.text;
		free(text);
	}

	free_message_file(module);
}

TEST_F(messages, only_logs_with_a_registry_key_are_opened)
{
	fake_eventlog::log log;
	fake_eventlog::use_log use(log);
	fake_eventlog::captured_log captured;
	uint64_t lastlogsize = 0;

	log.fill(1, 3);
	EXPECT_EQ(SUCCEED, fake_eventlog::next("NvnTestLog", &lastlogsize).ret);
	EXPECT_EQ(FAIL, fake_eventlog::next("NvnNoSuchLog", &lastlogsize).ret);
	EXPECT_EQ(1, log.opens);
	/* A name without a key is read as a channel, which this system does not have. */
	EXPECT_NE(std::string::npos, captured.text().find("cannot open eventlog 'NvnNoSuchLog': [0x")) << captured.text();
}

/* A log of its own for the tests of passes, which change its keys and files. */
const wchar_t PASS_LOG_KEY[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\NvnPassLog";

void register_pass_source(const std::wstring &source, const std::wstring &event_files)
{
	HKEY key;
	std::wstring path = std::wstring(PASS_LOG_KEY) + L"\\" + source;

	ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL,
			&key, NULL));
	set_value(key, L"EventMessageFile", event_files);
	set_value(key, L"ParameterMessageFile", test_dir() + L"nvn_test_params.dll");
	RegCloseKey(key);
}

std::wstring pass_copy(int n)
{
	std::string path = test_temp_path("pass_events" + std::to_string(n) + ".dll");

	return std::wstring(path.begin(), path.end());
}

const char RENDERED[] = "Service Spooler entered the running state.";

struct pass_log {
	fake_eventlog::log log;

	pass_log()
	{
		log.fill(1, 0);
	}

	~pass_log()
	{
		RegDeleteTreeW(HKEY_LOCAL_MACHINE, PASS_LOG_KEY);
		RegDeleteKeyW(HKEY_LOCAL_MACHINE, PASS_LOG_KEY);
	}

	/* The message of a new record of the source read in the pass (null: one of its own). */
	std::string read(eventlog_pass *pass, const std::u16string &source, uint64_t *lastlogsize, int *ret = nullptr)
	{
		event e;

		e.source = source;
		e.strings = {u"Spooler", u"running"};
		log.append(e);

		auto r = fake_eventlog::next("NvnPassLog", lastlogsize, 0, pass);

		if (nullptr != ret)
			*ret = r.ret;

		return r.message;
	}
};

/* A pass keeps what it looked up until it ends: a source registered anew, a message file
 * replaced and a log removed are seen by the next pass only. */
TEST(eventlog_pass, keeps_what_it_found_until_it_ends)
{
	pass_log p;
	fake_eventlog::use_log use(p.log);
	uint64_t lastlogsize = 0;
	std::wstring copy = pass_copy(0);
	int ret;

	ASSERT_TRUE(CopyFileW((test_dir() + L"nvn_test_events.dll").c_str(), copy.c_str(), FALSE));
	register_pass_source(L"NvnPass", copy);

	eventlog_pass *pass = eventlog_pass_begin();
	EXPECT_EQ(RENDERED, p.read(pass, u"NvnPass", &lastlogsize));
	register_pass_source(L"NvnPass", test_dir() + L"nvn_missing.dll");
	EXPECT_EQ(RENDERED, p.read(pass, u"NvnPass", &lastlogsize));
	eventlog_pass_end(pass);

	EXPECT_EQ(fallback(1000, "NvnPass") + " The following information is part of the event: Spooler; running",
			p.read(nullptr, u"NvnPass", &lastlogsize)) << "outside a pass each record looks its source up";

	/* Released at the end of its pass, the file can be replaced: by one that does not
	 * define the event. */
	register_pass_source(L"NvnPass", copy);
	pass = eventlog_pass_begin();
	EXPECT_EQ(RENDERED, p.read(pass, u"NvnPass", &lastlogsize));
	eventlog_pass_end(pass);
	ASSERT_TRUE(CopyFileW((test_dir() + L"nvn_test_params.dll").c_str(), copy.c_str(), FALSE));
	pass = eventlog_pass_begin();
	EXPECT_EQ(fallback(1000, "NvnPass") + " The following information is part of the event: Spooler; running",
			p.read(pass, u"NvnPass", &lastlogsize));

	RegDeleteTreeW(HKEY_LOCAL_MACHINE, PASS_LOG_KEY);
	RegDeleteKeyW(HKEY_LOCAL_MACHINE, PASS_LOG_KEY);
	p.read(pass, u"NvnPass", &lastlogsize, &ret);
	EXPECT_EQ(SUCCEED, ret) << "the log's key was found in this pass";
	eventlog_pass_end(pass);

	pass = eventlog_pass_begin();
	p.read(pass, u"NvnPass", &lastlogsize, &ret);
	EXPECT_EQ(FAIL, ret);
	eventlog_pass_end(pass);

	DeleteFileW(copy.c_str());
}

/* More message files than a pass keeps loaded, in turn and twice over: each record is
 * rendered from its own, whether still loaded or loaded again, and every one is released
 * at the end of the pass. */
TEST(eventlog_pass, more_message_files_than_it_keeps)
{
	const int COPIES = 40;
	pass_log p;
	fake_eventlog::use_log use(p.log);
	uint64_t lastlogsize = 0;

	for (int i = 0; i < COPIES; i++) {
		std::wstring source = L"NvnCopy" + std::to_wstring(i);

		/* Every fifth copy cannot render the event: it is the parameter DLL. */
		std::wstring from = test_dir() + (4 == i % 5 ? L"nvn_test_params.dll" : L"nvn_test_events.dll");

		ASSERT_TRUE(CopyFileW(from.c_str(), pass_copy(i).c_str(), FALSE));
		register_pass_source(source, pass_copy(i));
	}

	eventlog_pass *pass = eventlog_pass_begin();

	for (int round = 0; round < 2; round++) {
		for (int i = 0; i < COPIES; i++) {
			std::string source = "NvnCopy" + std::to_string(i);
			std::u16string wide(source.begin(), source.end());

			EXPECT_EQ(4 == i % 5 ? fallback(1000, source.c_str()) +
					" The following information is part of the event: Spooler; running" : RENDERED,
					p.read(pass, wide, &lastlogsize)) << source;
		}
	}

	eventlog_pass_end(pass);

	/* A file still loaded could not be overwritten. */
	for (int i = 0; i < COPIES; i++) {
		EXPECT_TRUE(CopyFileW((test_dir() + L"nvn_test_params.dll").c_str(), pass_copy(i).c_str(), FALSE)) << i;
		DeleteFileW(pass_copy(i).c_str());
	}
}

/* The system's own reader under Wine: the logs exist but hold no record. */
TEST(eventlog, system_reader_opens_the_application_log)
{
	uint64_t lastlogsize = 0;
	auto r = fake_eventlog::next("Application", &lastlogsize, 1);

	EXPECT_EQ(SUCCEED, r.ret);
	EXPECT_FALSE(r.got);
}

}
