/* The Windows half of command execution: "cmd /C" started suspended inside a job object,
 * its standard output and standard error read from one pipe, the job ended afterwards;
 * and commands started detached. */
#include "nvnexec/execute.h"
#include "nvnexec/execute_os.h"
#include "nvncommon/str.h"
#include "nvncommon/wide.h"
#include "nvnlog/log.h"

#include <windows.h>

#include <wchar.h>

struct exec_process {
	HANDLE job;
	HANDLE process;
	HANDLE read_end;
	char *command_line;
};

namespace {

/* CreateProcessW takes at most 32,767 characters with the terminator: a longer line is
 * refused here instead of reaching the system, which cuts or rejects it unpredictably. */
const size_t COMMAND_LINE_MAX_UNITS = 32767;

/* A child created with inherited handles takes every inheritable handle of the agent.
 * The write end of a pipe is therefore made inheritable only under this lock, for the
 * moment its own command is created: a command started at the same time by another
 * thread would otherwise hold that pipe open and keep its reader waiting until the
 * time limit. */
SRWLOCK inherit_lock = SRWLOCK_INIT;

void close_handle(HANDLE *handle)
{
	if (NULL != *handle) {
		CloseHandle(*handle);
		*handle = NULL;
	}
}

/* Creates the suspended process in the job with the pipe's write end as its output. */
int create_in_job(exec_process *p, const wchar_t *command_line, HANDLE write_end, char *error, size_t error_size)
{
	STARTUPINFOW si;
	PROCESS_INFORMATION pi;
	BOOL created;
	DWORD last_error;
	int ret = FAIL;

	ZeroMemory(&si, sizeof(si));
	si.cb = sizeof(si);
	si.dwFlags = STARTF_USESTDHANDLES;
	si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
	si.hStdOutput = write_end;
	si.hStdError = write_end;

	AcquireSRWLockExclusive(&inherit_lock);

	if (!SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
		ReleaseSRWLockExclusive(&inherit_lock);
		bounded_printf(error, error_size, "unable to create a pipe: %s", nvn_system_error_text(GetLastError()));
		return FAIL;
	}

	created = CreateProcessW(NULL, (wchar_t *)command_line, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &si,
			&pi);
	last_error = GetLastError();
	SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);

	ReleaseSRWLockExclusive(&inherit_lock);

	if (!created) {
		bounded_printf(error, error_size, "unable to create process [%s]: %s", p->command_line,
		               nvn_system_error_text(last_error));
		return FAIL;
	}

	/* Joined while still suspended, so that nothing it starts can escape the job. */
	if (!AssignProcessToJobObject(p->job, pi.hProcess)) {
		bounded_printf(error, error_size, "unable to assign process [%s] to a job: %s", p->command_line,
		               nvn_system_error_text(GetLastError()));

		if (!TerminateProcess(pi.hProcess, 0)) {
			nvn_log(LOGLEVEL_ERROR, "failed to terminate [%s]: %s", p->command_line,
			        nvn_system_error_text(GetLastError()));
		}
	} else if ((DWORD)-1 == ResumeThread(pi.hThread)) {
		bounded_printf(error, error_size, "unable to resume process [%s]: %s", p->command_line,
		               nvn_system_error_text(GetLastError()));
	} else {
		ret = SUCCEED;
	}

	CloseHandle(pi.hThread);
	p->process = pi.hProcess;

	return ret;
}

} // namespace

exec_process *exec_start(const char *command, char *error, size_t error_size)
{
	SECURITY_ATTRIBUTES sa;
	HANDLE write_end = NULL;
	wchar_t *wide_command_line = NULL;
	exec_process *p = (exec_process *)NVN_CALLOC(NULL, 1, sizeof(exec_process));
	int ret = FAIL;

	p->command_line = alloc_printf(NULL, "cmd /C \"%s\"", command);
	wide_command_line = utf8_to_wide(p->command_line);

	size_t units = wcslen(wide_command_line);

	if (COMMAND_LINE_MAX_UNITS <= units) {
		bounded_printf(error, error_size, "cannot execute a command line of %zu characters: Windows takes at most %zu",
		               units, COMMAND_LINE_MAX_UNITS - 1);
		goto out;
	}

	sa.nLength = sizeof(sa);
	sa.lpSecurityDescriptor = NULL;
	sa.bInheritHandle = FALSE;

	if (!CreatePipe(&p->read_end, &write_end, &sa, 0)) {
		bounded_printf(error, error_size, "unable to create a pipe: %s", nvn_system_error_text(GetLastError()));
		p->read_end = write_end = NULL;
		goto out;
	}

	if (NULL == (p->job = CreateJobObjectW(NULL, NULL))) {
		bounded_printf(error, error_size, "unable to create a job: %s", nvn_system_error_text(GetLastError()));
		goto out;
	}

	ret = create_in_job(p, wide_command_line, write_end, error, error_size);
out:
	/* Only the command's copies of the write end may stay open, so that the pipe ends
	 * when its process tree has closed them. */
	close_handle(&write_end);
	free(wide_command_line);

	if (SUCCEED != ret) {
		exec_end_tree(p);
		exec_release(p);
		return NULL;
	}

	return p;
}

int exec_read(exec_process *p, char *buffer, size_t size, unsigned wait_ms, size_t *got, char *error,
              size_t error_size)
{
	DWORD waiting = 0, n = 0;

	*got = 0;

	/* A broken pipe is the end: every writer has closed it and everything has been read.
	 * Any other failure says nothing of the command's output, which would be cut. */
	if (!PeekNamedPipe(p->read_end, NULL, 0, NULL, &waiting, NULL)) {
		DWORD peek_error = GetLastError();

		if (ERROR_BROKEN_PIPE == peek_error)
			return EXEC_OUTPUT_END;

		bounded_printf(error, error_size, "cannot read command output: %s", nvn_system_error_text(peek_error));
		return FAIL;
	}

	if (0 == waiting) {
		Sleep(wait_ms);
		return SUCCEED;
	}

	if (!ReadFile(p->read_end, buffer, waiting < size ? waiting : (DWORD)size, &n, NULL)) {
		bounded_printf(error, error_size, "cannot read command output: %s", nvn_system_error_text(GetLastError()));
		return FAIL;
	}

	*got = n;

	return SUCCEED;
}

int exec_wait(exec_process *p, uint64_t wait_ms, char *error, size_t error_size)
{
	DWORD ms = wait_ms < INFINITE ? (DWORD)wait_ms : INFINITE - 1;

	switch (WaitForSingleObject(p->process, ms)) {
	case WAIT_OBJECT_0:
		return SUCCEED;
	case WAIT_TIMEOUT:
		return TIMEOUT_ERROR;
	default:
		/* The command's end is not known: its output may be incomplete. */
		bounded_printf(error, error_size, "cannot wait for process [%s]: %s", p->command_line,
		               nvn_system_error_text(GetLastError()));
		return FAIL;
	}
}

void exec_end_tree(exec_process *p)
{
	if (NULL != p->job && !TerminateJobObject(p->job, 0)) {
		nvn_log(LOGLEVEL_ERROR, "failed to terminate job [%s]: %s", p->command_line,
		        nvn_system_error_text(GetLastError()));
	}
}

void exec_release(exec_process *p)
{
	close_handle(&p->process);
	close_handle(&p->job);
	close_handle(&p->read_end);
	free(p->command_line);
	free(p);
}

int nvn_execute_nowait(const char *command)
{
	STARTUPINFOW si;
	PROCESS_INFORMATION pi;
	char *command_line;
	wchar_t *wide_command_line;
	int ret = SUCCEED;

	command_line = alloc_printf(NULL, "cmd /C \"%s\"", command);
	wide_command_line = utf8_to_wide(command_line);

	nvn_log(LOGLEVEL_DEBUG, "%s(): executing [%s]", "nvn_execute_nowait", command_line);

	GetStartupInfoW(&si);

	/* No handles are inherited: the command runs on detached from the agent. */
	if (!CreateProcessW(NULL, wide_command_line, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
		nvn_log(LOGLEVEL_WARNING, "failed to create process for [%s]: %s", command_line,
		        nvn_system_error_text(GetLastError()));
		ret = FAIL;
	}
	else {
		CloseHandle(pi.hProcess);
		CloseHandle(pi.hThread);
	}

	free(wide_command_line);
	free(command_line);

	return ret;
}
