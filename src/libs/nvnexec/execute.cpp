/* Command execution, the part every platform shares: the output cap, the time limit and
 * its text, the result and its log line, and the list of commands being waited for,
 * whose process trees a stop ends. The platform half starts, reads and ends the tree. */
#include "nvnexec/execute.h"
#include "nvnexec/execute_os.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"

#include <string.h>

#include <chrono>
#include <mutex>

namespace {

const size_t OUTPUT_PIECE_SIZE = 4095;
const unsigned OUTPUT_POLL_MS = 20;
const size_t OUTPUT_INITIAL_CAPACITY = 4096;

/* The commands nvn_execute is waiting for. Once the agent stops, a command that starts
 * is ended at once: nothing would wait for it any more. */
std::mutex running_lock;
exec_process **running = NULL;
size_t running_count = 0, running_capacity = 0;
bool stopping = false;

void track(exec_process *process)
{
	std::lock_guard<std::mutex> guard(running_lock);

	if (stopping) {
		exec_end_tree(process);
		return;
	}

	if (running_count == running_capacity) {
		running_capacity = 0 == running_capacity ? 8 : 2 * running_capacity;
		running = (exec_process **)NVN_REALLOC(running, running_capacity * sizeof(exec_process *));
	}

	running[running_count++] = process;
}

void untrack(exec_process *process)
{
	std::lock_guard<std::mutex> guard(running_lock);

	for (size_t i = 0; i < running_count; i++) {
		if (running[i] == process) {
			running[i] = running[--running_count];
			break;
		}
	}
}

uint64_t milliseconds_since(std::chrono::steady_clock::time_point start)
{
	return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
			start).count();
}

/* Reads the command's output until the whole tree has closed the pipe, the output
 * would pass the cap, or the time limit (measured from this call) passes. error is
 * filled on FAIL and the failure is logged here; *logged tells the caller so. */
int read_output(exec_process *process, char **output, size_t *capacity, size_t *length, uint64_t limit_ms,
                char *error, size_t error_size, int *logged)
{
	auto start = std::chrono::steady_clock::now();
	/* The cap applies to what the command wrote; a zero byte cuts only the stored text. */
	size_t total = 0;
	char piece[OUTPUT_PIECE_SIZE];

	for (;;) {
		uint64_t elapsed = milliseconds_since(start);
		size_t got = 0;
		int rc;

		if (elapsed >= limit_ms)
			return TIMEOUT_ERROR;

		unsigned wait_ms = limit_ms - elapsed < OUTPUT_POLL_MS ? (unsigned)(limit_ms - elapsed) : OUTPUT_POLL_MS;

		if (EXEC_OUTPUT_END == (rc = exec_read(process, piece, sizeof(piece), wait_ms, &got, error, error_size)))
			return SUCCEED;

		if (FAIL == rc) {
			nvn_log(LOGLEVEL_ERROR, "%s", error);
			*logged = 1;
			return FAIL;
		}

		if (total + got > NVN_EXECUTE_MAX_OUTPUT) {
			bounded_printf(error, error_size, "command output exceeded limit of %d KB", 512);
			nvn_log(LOGLEVEL_ERROR, "%s", error);
			*logged = 1;
			return FAIL;
		}

		total += got;
		strbuf_append_n(output, capacity, length, piece, got);
	}
}

} // namespace

int nvn_execute(const char *command, char **output, char *error, size_t error_size, int timeout)
{
	size_t capacity = OUTPUT_INITIAL_CAPACITY, length = 0;
	uint64_t limit_ms = (uint64_t)(timeout > 0 ? timeout : 0) * 1000;
	exec_process *process;
	int ret = FAIL, logged = 0;

	if (0 != error_size)
		*error = '\0';

	free(*output);
	*output = (char *)NVN_MALLOC(NULL, capacity);
	**output = '\0';

	if (NULL != (process = exec_start(command, error, error_size))) {
		auto start = std::chrono::steady_clock::now();

		track(process);
		ret = read_output(process, output, &capacity, &length, limit_ms, error, error_size, &logged);

		/* Refused output needs no wait: the tree is ended below in any case. */
		if (SUCCEED == ret) {
			uint64_t elapsed = milliseconds_since(start);

			ret = exec_wait(process, elapsed < limit_ms ? limit_ms - elapsed : 0, error, error_size);
		}

		untrack(process);
		/* Ends the command and everything it started that still runs. */
		exec_end_tree(process);
		exec_release(process);
	}

	if (TIMEOUT_ERROR == ret)
		bounded_printf(error, error_size, "timeout while executing a shell script");
	else if (SUCCEED != ret && 0 == logged && 0 != error_size && '\0' != *error)
		nvn_log(LOGLEVEL_WARNING, "%s", error);

	if (SUCCEED != ret)
		NVN_FREE(*output);

	return ret;
}

void nvn_execute_end_all(void)
{
	std::lock_guard<std::mutex> guard(running_lock);

	stopping = true;

	for (size_t i = 0; i < running_count; i++)
		exec_end_tree(running[i]);
}
