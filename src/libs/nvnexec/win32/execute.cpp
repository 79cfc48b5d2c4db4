/* Command execution on Windows: "cmd /C" started suspended inside a job object, its
 * standard output and standard error read from one pipe, the job ended afterwards. */
#include "nvnexec/execute.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"
#include "nvncommon/wide.h"

#include <windows.h>

namespace {

const DWORD PIPE_PIECE_SIZE = 4095;
const DWORD PIPE_POLL_MS = 20;
const size_t OUTPUT_INITIAL_CAPACITY = 4096;

/* A child created with inherited handles takes every inheritable handle of the agent.
 * The write end of a pipe is therefore made inheritable only under this lock, for the
 * moment its own command is created: a command started at the same time by another
 * thread would otherwise hold that pipe open and keep its reader waiting until the
 * time limit. */
SRWLOCK inherit_lock = SRWLOCK_INIT;

/* Reads the command's output until the pipe ends, the output would pass the limit,
 * or the time limit (measured from this call) passes. error is filled on FAIL and the
 * failure is logged here; *logged tells the caller so. */
int read_pipe_output(HANDLE pipe, char **output, size_t *capacity, size_t *length,
                     ULONGLONG limit_ms, char *error, size_t error_size, int *logged)
{
	ULONGLONG start = GetTickCount64();
	/* The limit applies to what the command wrote; a zero byte cuts only the stored text. */
	size_t total = 0;
	DWORD waiting = 0;
	char piece[PIPE_PIECE_SIZE];

	for (;;) {
		/* Fails once every writer has closed the pipe and everything has been read. */
		if (!PeekNamedPipe(pipe, NULL, 0, NULL, &waiting, NULL)) {
			waiting = 0;
			break;
		}

		if (total + waiting > NVN_EXECUTE_MAX_OUTPUT)
			break;

		if (0 != waiting) {
			DWORD got = 0;

			if (!ReadFile(pipe, piece, waiting < PIPE_PIECE_SIZE ? waiting : PIPE_PIECE_SIZE, &got, NULL)) {
				bounded_printf(error, error_size, "cannot read command output: %s",
				               nvn_system_error_text(GetLastError()));
				nvn_log(LOGLEVEL_ERROR, "%s", error);
				*logged = 1;
				return FAIL;
			}

			total += got;
			strbuf_append_n(output, capacity, length, piece, got);
			continue;
		}

		if (GetTickCount64() - start >= limit_ms)
			return TIMEOUT_ERROR;

		Sleep(PIPE_POLL_MS);
	}

	if (total + waiting <= NVN_EXECUTE_MAX_OUTPUT)
		return SUCCEED;

	bounded_printf(error, error_size, "command output exceeded limit of %d KB", 512);
	nvn_log(LOGLEVEL_ERROR, "%s", error);
	*logged = 1;
	return FAIL;
}

} // namespace

int nvn_execute(const char *command, char **output, char *error, size_t error_size, int timeout)
{
	SECURITY_ATTRIBUTES sa;
	STARTUPINFOW si;
	PROCESS_INFORMATION pi;
	HANDLE read_end = NULL, write_end = NULL, job = NULL;
	char *command_line = NULL;
	wchar_t *wide_command_line = NULL;
	size_t capacity = OUTPUT_INITIAL_CAPACITY, length = 0;
	ULONGLONG limit_ms = (ULONGLONG)(timeout > 0 ? timeout : 0) * 1000, start, elapsed;
	BOOL created;
	DWORD last_error;
	int ret = FAIL, logged = 0;

	if (0 != error_size)
		*error = '\0';

	free(*output);
	*output = (char *)NVN_MALLOC(NULL, capacity);
	**output = '\0';

	ZeroMemory(&pi, sizeof(pi));

	sa.nLength = sizeof(sa);
	sa.lpSecurityDescriptor = NULL;
	sa.bInheritHandle = FALSE;

	if (!CreatePipe(&read_end, &write_end, &sa, 0)) {
		bounded_printf(error, error_size, "unable to create a pipe: %s", nvn_system_error_text(GetLastError()));
		read_end = write_end = NULL;
		goto out;
	}

	sa.bInheritHandle = TRUE;

	if (NULL == (job = CreateJobObjectW(&sa, NULL))) {
		bounded_printf(error, error_size, "unable to create a job: %s", nvn_system_error_text(GetLastError()));
		goto out;
	}

	command_line = alloc_printf(NULL, "cmd /C \"%s\"", command);
	wide_command_line = utf8_to_wide(command_line);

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
		goto out;
	}

	created = CreateProcessW(NULL, wide_command_line, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &si, &pi);
	last_error = GetLastError();

	/* Only the command's copies of the write end may stay open, so that the pipe ends
	 * when its process tree has closed them. */
	CloseHandle(write_end);
	write_end = NULL;

	ReleaseSRWLockExclusive(&inherit_lock);

	if (!created) {
		ZeroMemory(&pi, sizeof(pi));
		bounded_printf(error, error_size, "unable to create process [%s]: %s", command_line,
		               nvn_system_error_text(last_error));
		goto out;
	}

	/* Joined while still suspended, so that nothing it starts can escape the job. */
	if (!AssignProcessToJobObject(job, pi.hProcess)) {
		bounded_printf(error, error_size, "unable to assign process [%s] to a job: %s", command_line,
		               nvn_system_error_text(GetLastError()));

		if (!TerminateProcess(pi.hProcess, 0)) {
			nvn_log(LOGLEVEL_ERROR, "failed to terminate [%s]: %s", command_line,
			        nvn_system_error_text(GetLastError()));
		}

		goto out;
	}

	if ((DWORD)-1 == ResumeThread(pi.hThread)) {
		bounded_printf(error, error_size, "unable to resume process [%s]: %s", command_line,
		               nvn_system_error_text(GetLastError()));
		goto out;
	}

	start = GetTickCount64();

	ret = read_pipe_output(read_end, output, &capacity, &length, limit_ms, error, error_size, &logged);

	/* Refused output needs no wait: the job is ended below in any case. */
	if (SUCCEED == ret) {
		elapsed = GetTickCount64() - start;

		if (elapsed < limit_ms && WAIT_TIMEOUT == WaitForSingleObject(pi.hProcess, (DWORD)(limit_ms - elapsed)))
			ret = TIMEOUT_ERROR;
	}
out:
	if (NULL != pi.hProcess)
		CloseHandle(pi.hProcess);

	if (NULL != pi.hThread)
		CloseHandle(pi.hThread);

	if (NULL != job) {
		/* Ends the command and everything it started that still runs. */
		if (!TerminateJobObject(job, 0)) {
			nvn_log(LOGLEVEL_ERROR, "failed to terminate job [%s]: %s", NULL != command_line ? command_line : command,
			        nvn_system_error_text(GetLastError()));
		}

		CloseHandle(job);
	}

	if (NULL != write_end)
		CloseHandle(write_end);

	if (NULL != read_end)
		CloseHandle(read_end);

	if (TIMEOUT_ERROR == ret)
		bounded_printf(error, error_size, "timeout while executing a shell script");
	else if (SUCCEED != ret && 0 == logged && 0 != error_size && '\0' != *error)
		nvn_log(LOGLEVEL_WARNING, "%s", error);

	if (SUCCEED != ret)
		NVN_FREE(*output);

	free(wide_command_line);
	free(command_line);

	return ret;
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
