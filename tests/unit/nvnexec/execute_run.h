/* The execution tests' harness, shared by both systems' tests: one command run through
 * nvn_execute with its result, output, error text and time taken. */
#ifndef NVN_TESTS_EXECUTE_RUN_H
#define NVN_TESTS_EXECUTE_RUN_H

#include "nvnexec/execute.h"

#include <stdint.h>
#include <stdlib.h>

#include <chrono>
#include <string>

inline uint64_t now_ms()
{
	return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
			std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct run_outcome {
	int ret;
	bool has_output;
	std::string output;
	std::string error;
	uint64_t elapsed_ms;
};

inline run_outcome run(const std::string &command, int timeout = 10)
{
	char *output = NULL, error[2048] = "not cleared";
	uint64_t start = now_ms();
	run_outcome r;

	r.ret = nvn_execute(command.c_str(), &output, error, sizeof(error), timeout);
	r.elapsed_ms = now_ms() - start;
	r.has_output = NULL != output;
	r.output = NULL != output ? output : "";
	r.error = error;
	free(output);
	return r;
}

#endif
