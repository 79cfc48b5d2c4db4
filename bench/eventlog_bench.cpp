/* Event log benchmark: records from a fake log through process_eventlog, the filters of
 * an eventlog[] check and message rendering, in events per second.
 *
 *     tools/wine-run build/windows/bench/eventlog_bench.exe [records] [message DLL folder]
 *
 * On Windows it registers the tests' message DLLs (default: the tests folder of the
 * build) for its sources, under a log of its own named after its process, so that runs
 * side by side do not remove each other's keys; it also measures a source without
 * message files, that without the filters, and records of 50 sources mixed, some of
 * them sharing message files and some without any. Every row checks that it read every
 * record it was given with the message expected, says so, and the exit code is 1 when
 * one did not. Records are read in passes of a check, as the active checks read them,
 * and once more without (a tenth as many), each record loading its own files. */
#include "fake_eventlog.h"
#include "fake_eventlog_channel.h"
#include "norvane_agent/eventlog/eventlog_pass.h"
#include "nvncommon/clock.h"
#include "nvncommon/expression.h"
#include "nvncommon/str.h"
#include "nvncommon/wide.h"

#ifdef _WIN32
#	include <windows.h>
#endif

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

/* A busy check: a pass reads at most four times its lines per second times its refresh
 * interval, and the lines are at most 1000 a second. */
const long PASS_RECORDS = 1000;

struct row_result {
	long events, passed, expected;
	double seconds;
};

/* One check's worth of filtering, as the active checks apply it. */
bool passes(const fake_eventlog::result &r)
{
	uint16_t severity;
	const char *severity_text;
	char id[16];

	eventlog_severity(r.type, &severity, &severity_text);
	bounded_printf(id, sizeof(id), "%u", (unsigned)r.event_id);

	return SUCCEED == expression_match(NULL, 0, r.message.c_str(), "entered|failed|space|cannot",
			MATCH_CASE_SENSITIVE) &&
			SUCCEED == expression_match(NULL, 0, severity_text, "information|error|warning", MATCH_IGNORE_CASE) &&
			0 == r.source.compare(0, 3, "Nvn") &&
			SUCCEED == expression_match(NULL, 0, id, "^(100[0-9]|1025)$", MATCH_CASE_SENSITIVE);
}

/* The events of the log in turn, and the message each is rendered with by the tests'
 * message DLLs. */
const struct {
	uint32_t id;
	uint16_t type;
	std::vector<std::u16string> strings;
	const char *message;
} kinds[] = {
	{1000, 4, {u"Spooler", u"running"}, "Service Spooler entered the running state."},
	{1001, 1, {u"%%17"}, "Disk C: failed"},
	{0xC0000401, 2, {u"E:"}, "Volume E: is out of space."},
	{1002, 4, {}, "Volume D: is full, %%99 is unknown"},
};

/* A source of the benchmark's log; without message files its events get the fallback. */
struct bench_source {
	std::u16string name;
	bool has_files;
};

std::string utf8(const std::u16string &text)
{
	return std::string(text.begin(), text.end());
}

std::string expected_message(const bench_source &source, size_t kind)
{
	if (source.has_files)
		return kinds[kind].message;

	std::string message = fake_eventlog::fallback(kinds[kind].id & 0xFFFF, utf8(source.name).c_str());

	for (size_t i = 0; i < kinds[kind].strings.size(); i++)
		message += (0 == i ? " The following information is part of the event: " : "; ") +
				utf8(kinds[kind].strings[i]);

	return message;
}

/* Reads records of the given sources, in a fixed pseudo-random order when there are
 * several, from the first record to the last, in passes of pass_records (0: no pass). */
row_result run(const char *log_name, const std::vector<bench_source> &sources, long records, bool filter,
               long pass_records = PASS_RECORDS)
{
	fake_eventlog::log log;
	std::vector<std::string> expected;
	row_result result = {0, 0, 0, 0};
	uint32_t seed = 12345;

	log.oldest = 1;
	for (long i = 0; i < records; i++) {
		fake_eventlog::event e;
		size_t kind = (size_t)i % NVN_ARRAY_SIZE(kinds), s = 0;

		if (1 < sources.size()) {
			seed = seed * 1103515245 + 12345;
			s = (seed >> 16) % sources.size();
		}

		e.source = sources[s].name;
		e.event_id = kinds[kind].id;
		e.type = kinds[kind].type;
		e.strings = kinds[kind].strings;
		log.append(e);
		expected.push_back(expected_message(sources[s], kind));
	}

	fake_eventlog::current() = &log;
	eventlog_use_reader(&fake_eventlog::reader);

	uint64_t lastlogsize = 0;
	eventlog_pass *pass = NULL;
	double start = time_now_seconds();

	for (;;) {
		if (0 < pass_records && 0 == result.events % pass_records) {
			eventlog_pass_end(pass);
			pass = eventlog_pass_begin();
		}

		fake_eventlog::result r = fake_eventlog::next(log_name, &lastlogsize, 0, pass);

		if (SUCCEED != r.ret || !r.got)
			break;

		if (lastlogsize - 1 < expected.size() && expected[lastlogsize - 1] == r.message)
			result.expected++;

		result.events++;
		if (!filter || passes(r))
			result.passed++;
	}

	eventlog_pass_end(pass);
	result.seconds = time_now_seconds() - start;
	eventlog_use_reader(NULL);
	fake_eventlog::current() = nullptr;

	return result;
}

/* A channel through the fake: its events rendered as XML and taken apart, messages
 * from the provider's metadata for three events of four and the event data for the
 * fourth, with the check's filters, in passes of a busy check's size (each a query of
 * its own). */
row_result run_channel(long records)
{
	const std::string gone = "The description for Event ID (1002) in Source (NvnGone) cannot be found. The local"
			" computer may not have the necessary registry information or message DLL files to display messages"
			" from a remote computer. The following information is part of the event: Volume D: cannot be found";
	const struct {
		unsigned event_id, level;
		const char *provider, *message;
		std::vector<std::string> data;
		std::string expected;
	} channel_kinds[] = {
		{1000, 4, "NvnBench", "Service Spooler entered the running state.", {"Spooler", "running"},
		 "Service Spooler entered the running state."},
		{1001, 2, "NvnBench", "Disk C: failed", {"C:"}, "Disk C: failed"},
		{1025, 3, "NvnBench", "Volume E: is out of space.", {"E:"}, "Volume E: is out of space."},
		{1002, 4, "NvnGone", "", {"Volume D: cannot be found"}, gone},
	};
	fake_channel::channel channel;
	row_result result = {0, 0, 0, 0};

	channel.fill(1, 0);
	channel.providers = {"NvnBench"};
	for (long i = 0; i < records; i++) {
		fake_channel::event e;
		const auto &k = channel_kinds[i % NVN_ARRAY_SIZE(channel_kinds)];

		e.event_id = k.event_id;
		e.level = k.level;
		e.provider = k.provider;
		e.message = k.message;
		e.data = k.data;
		channel.append(e);
	}

	fake_channel::use_channel use(channel);
	uint64_t lastlogsize = 0;
	eventlog_pass *pass = NULL;
	double start = time_now_seconds();

	for (;;) {
		if (0 == result.events % PASS_RECORDS) {
			eventlog_pass_end(pass);
			pass = eventlog_pass_begin();
		}

		fake_eventlog::result r = fake_eventlog::next("Nvn-Bench/Operational", &lastlogsize, 0, pass);

		if (SUCCEED != r.ret || !r.got)
			break;

		if (0 < lastlogsize && lastlogsize <= (uint64_t)records &&
				channel_kinds[(lastlogsize - 1) % NVN_ARRAY_SIZE(channel_kinds)].expected == r.message) {
			result.expected++;
		}

		result.events++;
		/* The source test of the classic rows asks for a prefix both providers have. */
		if (passes(r))
			result.passed++;
	}

	eventlog_pass_end(pass);
	result.seconds = time_now_seconds() - start;

	return result;
}

/* False when the row did not read every record with its expected message. */
bool report(const char *what, long records, const row_result &r)
{
	bool whole = r.events == records && r.expected == records;

	printf("%-44s %8ld events %8ld passed %8.3f s %10.0f events/s  %s\n", what, r.events, r.passed, r.seconds,
			0 < r.seconds ? r.events / r.seconds : 0.0, whole ? "all read as expected" : "INCOMPLETE");

	if (!whole) {
		printf("    %ld of %ld records read, %ld with the expected message\n", r.events, records, r.expected);
	}

	return whole;
}

#ifdef _WIN32
const wchar_t EVENTLOG_KEY[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\";

/* Sets the source's message files; none when events is empty. */
bool register_source(const std::wstring &log_key, const std::u16string &source, const std::wstring &events,
                     const std::wstring &params)
{
	std::wstring path = log_key + L"\\" + std::wstring(source.begin(), source.end());
	HKEY key;
	bool ok = true;

	if (ERROR_SUCCESS != RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key,
			NULL)) {
		fprintf(stderr, "cannot create the registry key %ls\n", path.c_str());
		return false;
	}

	if (!events.empty()) {
		ok = ERROR_SUCCESS == RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
				(const BYTE *)events.c_str(), (DWORD)((events.size() + 1) * sizeof(wchar_t))) &&
				ERROR_SUCCESS == RegSetValueExW(key, L"ParameterMessageFile", 0, REG_EXPAND_SZ,
				(const BYTE *)params.c_str(), (DWORD)((params.size() + 1) * sizeof(wchar_t)));
	}

	RegCloseKey(key);

	if (!ok)
		fprintf(stderr, "cannot set the message files of %ls\n", path.c_str());

	return ok;
}

std::wstring default_dir(void)
{
	wchar_t path[MAX_PATH];
	std::wstring exe(path, GetModuleFileNameW(NULL, path, MAX_PATH));
	std::wstring bin = exe.substr(0, exe.rfind(L'\\'));

	return bin.substr(0, bin.rfind(L'\\')) + L"\\tests";
}

/* The benchmark's files and keys, removed again at the end. */
struct bench_setup {
	std::wstring log_key, copies;
	std::vector<std::wstring> files;

	~bench_setup()
	{
		RegDeleteTreeW(HKEY_LOCAL_MACHINE, log_key.c_str());
		RegDeleteKeyW(HKEY_LOCAL_MACHINE, log_key.c_str());
		for (const auto &f : files)
			DeleteFileW(f.c_str());
		RemoveDirectoryW(copies.c_str());
	}
};

/* 50 sources: every fifth without message files, the others two by two on 20 copies of
 * the events DLL, all on one parameter DLL, as many sources share a system's files. */
bool register_mixed(bench_setup &setup, const std::wstring &events, const std::wstring &params,
                    std::vector<bench_source> &sources)
{
	wchar_t temp[MAX_PATH];
	DWORD n = GetTempPathW(MAX_PATH, temp);

	if (0 == n || MAX_PATH < n) {
		fprintf(stderr, "cannot find the temporary folder\n");
		return false;
	}

	setup.copies = std::wstring(temp) + L"nvn_eventlog_bench_" + std::to_wstring(GetCurrentProcessId());

	if (!CreateDirectoryW(setup.copies.c_str(), NULL)) {
		fprintf(stderr, "cannot create %ls\n", setup.copies.c_str());
		return false;
	}

	for (int i = 0, copy = 0; i < 50; i++) {
		std::string name = "NvnMixed" + std::to_string(i);
		bench_source s = {std::u16string(name.begin(), name.end()), 4 != i % 5};
		std::wstring file;

		if (s.has_files) {
			int k = copy++;

			file = setup.copies + L"\\events" + std::to_wstring(k / 2) + L".dll";

			/* The second source of a copy finds the file there already. */
			if (0 == k % 2) {
				if (!CopyFileW(events.c_str(), file.c_str(), TRUE)) {
					fprintf(stderr, "cannot copy %ls to %ls\n", events.c_str(), file.c_str());
					return false;
				}

				setup.files.push_back(file);
			}
		}

		if (!register_source(setup.log_key, s.name, file, params))
			return false;

		sources.push_back(s);
	}

	return true;
}
#endif

}

int main(int argc, char **argv)
{
	long records = 1 < argc ? atol(argv[1]) : 100000;
	bool whole = true;

	if (records <= 0) {
		fprintf(stderr, "usage: %s [records] [message DLL folder]\n", argv[0]);
		return 1;
	}

#ifdef _WIN32
	std::string log_name = "NvnBenchLog" + std::to_string(GetCurrentProcessId());
	bench_setup setup;
	std::wstring dir = default_dir();
	std::vector<bench_source> mixed;

	if (2 < argc) {
		wchar_t *wide = utf8_to_wide(argv[2]);
		dir = wide;
		free(wide);
	}

	std::wstring events = dir + L"\\nvn_test_events.dll", params = dir + L"\\nvn_test_params.dll";

	setup.log_key = EVENTLOG_KEY + std::wstring(log_name.begin(), log_name.end());

	if (INVALID_FILE_ATTRIBUTES == GetFileAttributesW(events.c_str())) {
		fprintf(stderr, "no message DLL at %ls\n", events.c_str());
		return 1;
	}

	/* NvnNoMessages has no key: its lookup fails, as for a source nobody registered. */
	if (!register_source(setup.log_key, u"NvnBench", events, params) || !register_mixed(setup, events, params, mixed))
		return 1;

	whole &= report("message DLLs, filtered", records, run(log_name.c_str(), {{u"NvnBench", true}}, records, true));
#else
	std::string log_name = "NvnBenchLog";
#endif
	whole &= report("no message file (fallback text), filtered", records,
			run(log_name.c_str(), {{u"NvnNoMessages", false}}, records, true));
	whole &= report("no message file, no filter", records,
			run(log_name.c_str(), {{u"NvnNoMessages", false}}, records, false));
	whole &= report("channel (fake reader), filtered", records, run_channel(records));
#ifdef _WIN32
	whole &= report("50 sources mixed, 20 message DLLs, filtered", records,
			run(log_name.c_str(), mixed, records, true));

	long reference = 10 <= records ? records / 10 : records;

	whole &= report("message DLLs, filtered, no pass (reference)", reference,
			run(log_name.c_str(), {{u"NvnBench", true}}, reference, true, 0));
#endif

	return whole ? 0 : 1;
}
