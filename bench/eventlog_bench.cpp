/* Event log benchmark: records from a fake log through process_eventlog, the filters of
 * an eventlog[] check and message rendering, in events per second.
 *
 *     tools/wine-run build/windows/bench/eventlog_bench.exe [records] [message DLL folder]
 *
 * On Windows it registers the tests' message DLLs (default: the tests folder of the
 * build) for its source; it also measures a source without message files, and that
 * without the filters, so that the cost of loading the files per record and of the
 * filters shows apart. */
#include "fake_eventlog.h"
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

namespace {

const char LOG_NAME[] = "NvnBenchLog";

struct pass_result {
	long events, passed;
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

pass_result run(const std::u16string &source, long records, bool filter)
{
	const struct {
		uint32_t id;
		uint16_t type;
		std::vector<std::u16string> strings;
	} kinds[] = {
		{1000, 4, {u"Spooler", u"running"}},
		{1001, 1, {u"%%17"}},
		{0xC0000401, 2, {u"E:"}},
		{1002, 4, {}},
	};
	fake_eventlog::log log;
	pass_result result = {0, 0, 0};

	log.oldest = 1;
	for (long i = 0; i < records; i++) {
		fake_eventlog::event e;
		const auto &k = kinds[i % NVN_ARRAY_SIZE(kinds)];

		e.source = source;
		e.event_id = k.id;
		e.type = k.type;
		e.strings = k.strings;
		log.append(e);
	}

	fake_eventlog::current() = &log;
	eventlog_use_reader(&fake_eventlog::reader);

	uint64_t lastlogsize = 0;
	double start = time_now_seconds();

	for (;;) {
		fake_eventlog::result r = fake_eventlog::next(LOG_NAME, &lastlogsize);

		if (SUCCEED != r.ret || !r.got)
			break;

		result.events++;
		if (!filter || passes(r))
			result.passed++;
	}

	result.seconds = time_now_seconds() - start;
	eventlog_use_reader(NULL);
	fake_eventlog::current() = nullptr;

	return result;
}

void report(const char *what, const pass_result &r)
{
	printf("%-44s %8ld events %8ld passed %8.3f s %10.0f events/s\n", what, r.events, r.passed, r.seconds,
			0 < r.seconds ? r.events / r.seconds : 0.0);
}

#ifdef _WIN32
const wchar_t BENCH_KEY[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\NvnBenchLog";

bool register_source(const std::wstring &dir)
{
	HKEY key;
	std::wstring events = dir + L"\\nvn_test_events.dll", params = dir + L"\\nvn_test_params.dll";

	if (INVALID_FILE_ATTRIBUTES == GetFileAttributesW(events.c_str())) {
		fprintf(stderr, "no message DLL at %ls\n", events.c_str());
		return false;
	}

	if (ERROR_SUCCESS != RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(BENCH_KEY) + L"\\NvnBench").c_str(), 0,
			NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL)) {
		fprintf(stderr, "cannot create the registry key of the benchmark's source\n");
		return false;
	}

	RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, (const BYTE *)events.c_str(),
			(DWORD)((events.size() + 1) * sizeof(wchar_t)));
	RegSetValueExW(key, L"ParameterMessageFile", 0, REG_EXPAND_SZ, (const BYTE *)params.c_str(),
			(DWORD)((params.size() + 1) * sizeof(wchar_t)));
	RegCloseKey(key);

	return true;
}

std::wstring default_dir(void)
{
	wchar_t path[MAX_PATH];
	std::wstring exe(path, GetModuleFileNameW(NULL, path, MAX_PATH));
	std::wstring bin = exe.substr(0, exe.rfind(L'\\'));

	return bin.substr(0, bin.rfind(L'\\')) + L"\\tests";
}
#endif

}

int main(int argc, char **argv)
{
	long records = 1 < argc ? atol(argv[1]) : 100000;

	if (records <= 0) {
		fprintf(stderr, "usage: %s [records] [message DLL folder]\n", argv[0]);
		return 1;
	}

#ifdef _WIN32
	std::wstring dir = default_dir();

	if (2 < argc) {
		wchar_t *wide = utf8_to_wide(argv[2]);
		dir = wide;
		free(wide);
	}

	if (!register_source(dir))
		return 1;

	report("message DLLs, filtered", run(u"NvnBench", records, true));
#endif
	report("no message file (fallback text), filtered", run(u"NvnNoMessages", records, true));
	report("no message file, no filter", run(u"NvnNoMessages", records, false));

#ifdef _WIN32
	RegDeleteTreeW(HKEY_LOCAL_MACHINE, BENCH_KEY);
	RegDeleteKeyW(HKEY_LOCAL_MACHINE, BENCH_KEY);
#endif

	return 0;
}
