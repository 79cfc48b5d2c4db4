/* Command execution for the native build: "/bin/sh -c" in a process group of its own,
 * standard output and standard error read from one pipe, the group killed afterwards. */
#include "nvnexec/execute.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

const size_t PIPE_PIECE_SIZE = 4095;
const int PIPE_POLL_MS = 20;
const size_t OUTPUT_INITIAL_CAPACITY = 4096;

uint64_t clock_ms(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

/* Same contract as the Windows reader: until the pipe ends, the output would pass
 * the limit, or the time limit passes. */
int read_pipe_output(int fd, char **output, size_t *capacity, size_t *length, uint64_t limit_ms,
                     char *error, size_t error_size, int *logged)
{
	uint64_t start = clock_ms();
	size_t total = 0;
	char piece[PIPE_PIECE_SIZE];

	for (;;) {
		struct pollfd pfd = {fd, POLLIN, 0};
		uint64_t elapsed = clock_ms() - start;
		int rc;

		if (elapsed >= limit_ms)
			return TIMEOUT_ERROR;

		rc = poll(&pfd, 1, PIPE_POLL_MS);

		if (-1 == rc && EINTR == errno)
			continue;

		if (0 >= rc)
			continue;

		ssize_t got = read(fd, piece, sizeof(piece));

		if (-1 == got) {
			if (EINTR == errno)
				continue;

			bounded_printf(error, error_size, "cannot read command output: %s", nvn_errno_text(errno));
			nvn_log(LOGLEVEL_ERROR, "%s", error);
			*logged = 1;
			return FAIL;
		}

		if (0 == got)
			return SUCCEED;

		if (total + (size_t)got > NVN_EXECUTE_MAX_OUTPUT) {
			bounded_printf(error, error_size, "command output exceeded limit of %d KB", 512);
			nvn_log(LOGLEVEL_ERROR, "%s", error);
			*logged = 1;
			return FAIL;
		}

		total += (size_t)got;
		strbuf_append_n(output, capacity, length, piece, (size_t)got);
	}
}

/* Between fork and exec only async-signal-safe calls. */
void exec_shell(const char *command)
{
	execl("/bin/sh", "sh", "-c", command, (char *)NULL);
	_exit(127);
}

} // namespace

int nvn_execute(const char *command, char **output, char *error, size_t error_size, int timeout)
{
	int fds[2] = {-1, -1}, ret = FAIL, logged = 0, status = 0;
	size_t capacity = OUTPUT_INITIAL_CAPACITY, length = 0;
	uint64_t limit_ms = (uint64_t)(timeout > 0 ? timeout : 0) * 1000, start;
	pid_t pid;

	if (0 != error_size)
		*error = '\0';

	free(*output);
	*output = (char *)NVN_MALLOC(NULL, capacity);
	**output = '\0';

	/* Close-on-exec, so that a command started by another thread does not keep this pipe open. */
	if (-1 == pipe2(fds, O_CLOEXEC)) {
		bounded_printf(error, error_size, "unable to create a pipe: %s", nvn_errno_text(errno));
		goto out;
	}

	if (-1 == (pid = fork())) {
		bounded_printf(error, error_size, "unable to create process [%s]: %s", command, nvn_errno_text(errno));
		goto out;
	}

	if (0 == pid) {
		setpgid(0, 0);
		/* Run without standard handles, the agent may get the pipe on a standard slot,
		 * where dup2 onto itself would leave close-on-exec set and lose the output. */
		if (STDOUT_FILENO == fds[1] || STDERR_FILENO == fds[1])
			fcntl(fds[1], F_SETFD, 0);
		dup2(fds[1], STDOUT_FILENO);
		dup2(fds[1], STDERR_FILENO);
		exec_shell(command);
	}

	/* Set on both sides so that the group exists whichever runs first. */
	setpgid(pid, pid);
	close(fds[1]);
	fds[1] = -1;

	start = clock_ms();
	ret = read_pipe_output(fds[0], output, &capacity, &length, limit_ms, error, error_size, &logged);

	if (SUCCEED == ret) {
		for (;;) {
			pid_t done = waitpid(pid, &status, WNOHANG);

			if (done == pid || (-1 == done && EINTR != errno))
				break;

			if (clock_ms() - start >= limit_ms) {
				ret = TIMEOUT_ERROR;
				break;
			}

			usleep(PIPE_POLL_MS * 1000);
		}
	}

	kill(-pid, SIGKILL);
	while (-1 == waitpid(pid, &status, 0) && EINTR == errno)
		;
out:
	if (-1 != fds[0])
		close(fds[0]);

	if (-1 != fds[1])
		close(fds[1]);

	if (TIMEOUT_ERROR == ret)
		bounded_printf(error, error_size, "timeout while executing a shell script");
	else if (SUCCEED != ret && 0 == logged && 0 != error_size && '\0' != *error)
		nvn_log(LOGLEVEL_WARNING, "%s", error);

	if (SUCCEED != ret)
		NVN_FREE(*output);

	return ret;
}

int nvn_execute_nowait(const char *command)
{
	pid_t pid;
	int status = 0;

	nvn_log(LOGLEVEL_DEBUG, "%s(): executing [%s]", "nvn_execute_nowait", command);

	if (-1 == (pid = fork())) {
		nvn_log(LOGLEVEL_WARNING, "failed to create process for [%s]: %s", command, nvn_errno_text(errno));
		return FAIL;
	}

	/* The intermediate child leaves at once, so the command is adopted by init and
	 * leaves no zombie behind. */
	if (0 == pid) {
		pid_t grandchild = fork();

		if (0 == grandchild) {
			setsid();
			exec_shell(command);
		}

		_exit(-1 == grandchild ? 1 : 0);
	}

	while (-1 == waitpid(pid, &status, 0) && EINTR == errno)
		;

	if (!WIFEXITED(status) || 0 != WEXITSTATUS(status)) {
		nvn_log(LOGLEVEL_WARNING, "failed to create process for [%s]: %s", command, "fork failed");
		return FAIL;
	}

	return SUCCEED;
}
