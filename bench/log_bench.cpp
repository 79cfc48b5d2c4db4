/* Log reading benchmark (not a test): a log[] check with a regular-expression filter over
 * one file, read to its end, and one logrt[] pass over a directory of many files; prints
 * lines per second and the time of each pass. Run through bench/log_bench.sh. */
#include "norvane_agent/logfiles/logfiles.h"

#include <chrono>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

long long matched;

int count_value(const char *, unsigned short, const char *, const char *, const char *, uint64_t *, int *,
                uint32_t *, const char *, unsigned short *, uint32_t *, unsigned char)
{
	matched++;
	return SUCCEED;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct check_state {
	uint64_t lastlogsize = 0;
	int mtime = 0, large_record = 0, identity_mode = 0, error_count = 0;
	unsigned char skip_existing = 0;
	log_file_entry *files = NULL;
	int files_num = 0;
};

/* One pass with budgets large enough to read everything; the records examined. */
long long run_pass(check_state &s, int is_logrt, const char *param, const char *pattern)
{
	int lines_to_analyze = INT_MAX, lines_to_send = INT_MAX;

	process_logrt(is_logrt, param, &s.lastlogsize, &s.mtime, &s.skip_existing, &s.large_record,
	              &s.identity_mode, &s.error_count, &s.files, &s.files_num, "", NULL, 0, pattern,
	              &lines_to_analyze, &lines_to_send, count_value, "bench", 10051, "host", "key");

	return static_cast<long long>(INT_MAX) - lines_to_analyze;
}

void free_state(check_state &s)
{
	int capacity = s.files_num;

	free_logfile_list(&s.files, &capacity, &s.files_num);
}

}  // namespace

int main(int argc, char **argv)
{
	if (4 == argc && 0 == strcmp(argv[1], "file")) {
		check_state s;
		auto start = std::chrono::steady_clock::now();
		long long lines = run_pass(s, 0, argv[2], argv[3]);
		double elapsed = seconds_since(start);

		printf("log[] file: %lld lines, %lld matched, %.3f s, %.0f lines/s\n", lines, matched, elapsed,
		       lines / elapsed);
		free_state(s);
		return 0;
	}

	if (4 == argc && 0 == strcmp(argv[1], "dir")) {
		check_state s;
		s.skip_existing = 1;

		for (int pass = 1; pass <= 2; pass++) {
			auto start = std::chrono::steady_clock::now();

			run_pass(s, 1, argv[2], argv[3]);
			printf("logrt[] pass %d over %d files: %.3f s\n", pass, s.files_num, seconds_since(start));
		}

		free_state(s);
		return 0;
	}

	fprintf(stderr, "usage: %s file PATH PATTERN | dir DIR/FORMAT PATTERN\n", argv[0]);
	return 2;
}
