/* The native half of command execution: "/bin/sh -c" in a process group of its own,
 * standard output and standard error read from one pipe, the group killed afterwards;
 * and commands started detached. */
#include "nvnexec/execute.h"
#include "nvnexec/execute_os.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

struct exec_process {
	pid_t pid;
	int read_end;
	bool reaped;
};

namespace {

const std::chrono::milliseconds REAP_POLL(20);

/* Between fork and exec only async-signal-safe calls. */
void exec_shell(const char *command)
{
	execl("/bin/sh", "sh", "-c", command, (char *)NULL);
	_exit(127);
}

bool reap(exec_process *p, int flags)
{
	int status;
	pid_t done;

	while (-1 == (done = waitpid(p->pid, &status, flags)) && EINTR == errno)
		;

	if (done == p->pid || -1 == done)
		p->reaped = true;

	return p->reaped;
}

} // namespace

exec_process *exec_start(const char *command, char *error, size_t error_size)
{
	int fds[2];
	pid_t pid;

	/* Close-on-exec, so that a command started by another thread does not keep this pipe open. */
	if (-1 == pipe2(fds, O_CLOEXEC)) {
		bounded_printf(error, error_size, "unable to create a pipe: %s", nvn_errno_text(errno));
		return NULL;
	}

	if (-1 == (pid = fork())) {
		bounded_printf(error, error_size, "unable to create process [%s]: %s", command, nvn_errno_text(errno));
		close(fds[0]);
		close(fds[1]);
		return NULL;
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

	exec_process *p = (exec_process *)NVN_MALLOC(NULL, sizeof(exec_process));

	p->pid = pid;
	p->read_end = fds[0];
	p->reaped = false;

	return p;
}

int exec_read(exec_process *p, char *buffer, size_t size, unsigned wait_ms, size_t *got, char *error,
              size_t error_size)
{
	struct pollfd pfd = {p->read_end, POLLIN, 0};

	*got = 0;

	if (0 >= poll(&pfd, 1, (int)wait_ms))
		return SUCCEED;

	ssize_t n = read(p->read_end, buffer, size);

	if (-1 == n) {
		if (EINTR == errno)
			return SUCCEED;

		bounded_printf(error, error_size, "cannot read command output: %s", nvn_errno_text(errno));
		return FAIL;
	}

	if (0 == n)
		return EXEC_OUTPUT_END;

	*got = (size_t)n;

	return SUCCEED;
}

int exec_wait(exec_process *p, uint64_t wait_ms, char *, size_t)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);

	while (!reap(p, WNOHANG)) {
		if (std::chrono::steady_clock::now() >= deadline)
			return TIMEOUT_ERROR;

		std::this_thread::sleep_for(REAP_POLL);
	}

	return SUCCEED;
}

void exec_end_tree(exec_process *p)
{
	if (-1 == kill(-p->pid, SIGKILL) && ESRCH != errno)
		nvn_log(LOGLEVEL_ERROR, "failed to terminate process group %d: %s", (int)p->pid, nvn_errno_text(errno));
}

void exec_release(exec_process *p)
{
	if (!p->reaped)
		reap(p, 0);

	close(p->read_end);
	free(p);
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
