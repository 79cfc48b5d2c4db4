/* Collector pass benchmark (not a test): 100 sampled counters over the tests' fake
 * counter library, 100,000 passes; prints the time of one pass and the allocations the
 * passes made (the goal is none). Run through bench/collector_bench.py --native. */
#include "nvnperf/fake_pdh.h"
#include "nvnperf/perfstat.h"

#include <chrono>
#include <stdio.h>
#include <string>

/* Every allocation of the process goes through these while counting is on. */
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *p, size_t size);

namespace {

volatile bool counting = false;
volatile long allocations = 0;

} // namespace

extern "C" void *malloc(size_t size)
{
	if (counting)
		allocations++;
	return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size)
{
	if (counting)
		allocations++;
	return __libc_calloc(count, size);
}

extern "C" void *realloc(void *p, size_t size)
{
	if (counting)
		allocations++;
	return __libc_realloc(p, size);
}

int main(int argc, char **argv)
{
	const int counters = 100;
	const int passes = argc > 1 ? atoi(argv[1]) : 100000;
	fake_pdh pdh;

	init_perf_collector();

	for (int i = 0; i < counters; i++) {
		std::wstring path = L"\\Bench(" + std::to_wstring(i) + L")\\Value";
		std::string utf8 = "\\Bench(" + std::to_string(i) + ")\\Value";
		std::vector<fake_sample> samples;

		for (int s = 0; s < 64; s++)
			samples.push_back({(double)(i + s), 0, 0});

		pdh.add(path, samples, 0 == i % 2);
		if (NULL == add_perf_counter(NULL, utf8.c_str(), 1 + (i * 9) % 900)) {
			fprintf(stderr, "cannot add %s\n", utf8.c_str());
			return 1;
		}
	}

	/* The first passes settle every entry into its ready state. */
	collect_perfstat();
	collect_perfstat();

	/* The count must see the program's own allocations, or its zero proves nothing. */
	counting = true;
	free(NVN_STRDUP(NULL, "probe"));
	counting = false;
	if (1 != allocations) {
		fprintf(stderr, "allocations are not counted\n");
		return 2;
	}
	allocations = 0;

	auto start = std::chrono::steady_clock::now();

	counting = true;
	for (int p = 0; p < passes; p++)
		collect_perfstat();
	counting = false;

	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

	printf("collector pass over %d counters: %.2f us per pass (%d passes), %ld allocations in the passes\n",
			counters, seconds * 1e6 / passes, passes, (long)allocations);

	free_perf_collector();

	return 0 == allocations ? 0 : 1;
}
