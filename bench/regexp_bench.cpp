/* Regular expression benchmark (not a test): how soon the budget gives up patterns too
 * complex to compile or to search, with the peak memory of a process doing only that; the
 * cost of searching one long line by its length; and the cost of the budgeted search of an
 * ordinary pattern against the plain POSIX search. Run through bench/regexp_bench.sh. */
#include "nvncommon/regexp.h"

#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

double ms_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string repeat(const std::string &part, int times)
{
	std::string text;

	for (int i = 0; i < times; i++)
		text += part;

	return text;
}

std::string random_ab(size_t size)
{
	unsigned seed = 1;
	std::string text;

	for (size_t i = 0; i < size; i++) {
		seed = seed * 1103515245u + 12345u;
		text += (seed >> 16) & 1 ? 'a' : 'b';
	}

	return text;
}

/* Compiles and searches once; "refused" when the compilation was, "given up" when the
 * search was. */
const char *attempt(const std::string &pattern, const std::string &text, double *ms)
{
	auto start = std::chrono::steady_clock::now();
	nvn_regexp *re = nvn_regexp_compile(pattern.c_str(), REG_EXTENDED | REG_NEWLINE, NULL, 0);
	const char *outcome = "refused";

	if (NULL != re) {
		int rc = nvn_regexp_find(re, text.c_str(), NULL, NULL);

		outcome = 0 == rc ? "matched" : REG_NOMATCH == rc ? "no match" : "given up";
		nvn_regexp_free(re);
	}

	*ms = ms_since(start);
	return outcome;
}

/* In a child process of its own, so that its peak resident size is the case's alone. */
void give_up_case(const char *what, const std::string &pattern, const std::string &text, long baseline_kb)
{
	int pipe_fds[2];

	if (0 != pipe(pipe_fds))
		return;

	pid_t pid = fork();

	if (0 == pid) {
		double ms;
		const char *outcome = attempt(pattern, text, &ms);
		char line[128];
		int n = snprintf(line, sizeof(line), "%s %.1f", outcome, ms);

		if (write(pipe_fds[1], line, (size_t)n)) {
		}
		_exit(0);
	}

	close(pipe_fds[1]);
	char line[128] = "";
	ssize_t n = read(pipe_fds[0], line, sizeof(line) - 1);
	close(pipe_fds[0]);
	line[0 < n ? n : 0] = '\0';

	int status;
	struct rusage usage;

	wait4(pid, &status, 0, &usage);

	char outcome[64] = "?";
	double ms = 0;

	sscanf(line, "%63[a-z ] %lf", outcome, &ms);
	printf("  %-40s %-9s %8.1f ms %7.1f MB\n", what, outcome, ms, (double)(usage.ru_maxrss - baseline_kb) / 1024);
	fflush(stdout);
}

long baseline_rss_kb(void)
{
	pid_t pid = fork();

	if (0 == pid)
		_exit(0);

	int status;
	struct rusage usage;

	wait4(pid, &status, 0, &usage);
	return usage.ru_maxrss;
}

}  // namespace

int main()
{
	std::string as(1000, 'a');
	struct {
		const char *what;
		std::string pattern, text;
	} cases[] = {
		{"a and 16 +", "a" + repeat("+", 16), "aaa"},
		{"a and 22 +", "a" + repeat("+", 22), "aaa"},
		{"a and 11 ?+", "a" + repeat("?+", 11), "aaa"},
		{"18 nested groups with +", repeat("(", 18) + "a" + repeat(")+", 18), "aaa"},
		{"20 nested groups with +", repeat("(", 20) + "a" + repeat(")+", 20), "aaa"},
		{"(a{1,200}){1,200}", "(a{1,200}){1,200}", "aaa"},
		{"((a{1,100}){1,100}){1,100}", "((a{1,100}){1,100}){1,100}", "aaa"},
		{"a{1,32767}", "a{1,32767}", "aaa"},
		{"(a?){1000}", "(a?){1000}", as},
		{"30000 nested groups", repeat("(", 30000) + "a" + repeat(")", 30000), "a"},
		{"(|)(\\1\\1)*", "(|)(\\1\\1)*", "aaaa"},
		{"(a*)*\\1x, 1000 a", "(a*)*\\1x", as},
		{"(()\\2a)*b, 1000 a", "(()\\2a)*b", as},
		{"((a*)\\2)*x, 1000 a", "((a*)\\2)*x", as},
		{"[ab]*a[ab]{50}c, 800 random a/b", "[ab]*a[ab]{50}c", random_ab(800)},
		{"a.*x, 65536 a", "a.*x", std::string(65536, 'a')},
	};
	long baseline = baseline_rss_kb();

	printf("giving up (time to the answer; peak resident size above a process that does nothing):\n");
	for (const auto &c : cases)
		give_up_case(c.what, c.pattern, c.text, baseline);

	printf("one long line searched without a match, by its length:\n");
	const char *line_patterns[] = {"a.*x", "a[^x]*x", "(a|b)*c", "ERROR.*timeout", "(a*)*\\1x"};
	for (const char *pattern : line_patterns) {
		for (size_t size : {1000, 4000, 16000, 65536, 262144}) {
			std::string text(size, 'a');
			double ms;
			const char *outcome = attempt(pattern, text, &ms);

			printf("  %-16s %7zu bytes  %-9s %8.1f ms\n", pattern, size, outcome, ms);
		}
	}

	printf("ordinary searches, budgeted against plain regexec (same compiled code):\n");
	std::string page;
	while (page.size() < 1000000)
		page += "<tr><td>2026-12-22 10:00:01</td><td>worker-7 served request id=1234 in 12 ms</td></tr>\n";
	const char *page_patterns[] = {"timeout", "id=[0-9]+ in 9[0-9]{3} ms", "^<tr><td>[^<]*</td><td>fail"};
	for (const char *pattern : page_patterns) {
		regex_t plain;
		regmatch_t match;
		nvn_regexp *re = nvn_regexp_compile(pattern, REG_EXTENDED | REG_NEWLINE, NULL, 0);
		const int rounds = 20;

		regcomp(&plain, pattern, REG_EXTENDED | REG_NEWLINE);
		auto start = std::chrono::steady_clock::now();
		for (int i = 0; i < rounds; i++)
			regexec(&plain, page.c_str(), 1, &match, 0);
		double plain_ms = ms_since(start) / rounds;

		start = std::chrono::steady_clock::now();
		for (int i = 0; i < rounds; i++)
			nvn_regexp_find(re, page.c_str(), NULL, NULL);
		double budget_ms = ms_since(start) / rounds;

		printf("  %-32s %zu bytes  regexec %7.2f ms  budgeted %7.2f ms\n", pattern, page.size(), plain_ms,
		       budget_ms);
		regfree(&plain);
		nvn_regexp_free(re);
	}

	return 0;
}
