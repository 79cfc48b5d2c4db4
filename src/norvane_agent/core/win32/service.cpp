/* The Windows service: the dispatcher with its console fallback, the service's main
 * function and control handler, and the install, uninstall, start and stop tasks. */
#include "norvane_agent/core/service.h"
#include "norvane_agent/core/threads.h"
#include "norvane_agent/base/settings.h"
#include "nvncommon/str.h"
#include "nvncommon/version.h"
#include "nvnlog/log.h"
#include "nvncommon/wide.h"

#include <windows.h>
#include <errno.h>
#include <stdlib.h>
#include <wchar.h>

#define SERVICE_DESCRIPTION_TEXT L"Provides system monitoring"
#define EVENT_SOURCE_KEY L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\%ls"
#define PATH_UNITS 260          /* a path of at most 259 units and its zero */
#define COMMAND_LINE_UNITS 520  /* the service command line: at most 519 units */

/* The status record is written by the control handler (a stop asked for) and by the
 * service's own thread (started, stopped): one at a time, so that what is reported is
 * always one whole record. */
static SRWLOCK status_lock = SRWLOCK_INIT;
static SERVICE_STATUS service_status;
static SERVICE_STATUS_HANDLE service_status_handle;

/* Reports the record as it is; the caller holds status_lock. */
static int report_locked(void)
{
	if (!SetServiceStatus(service_status_handle, &service_status)) {
		nvn_log(LOGLEVEL_ERROR, "SetServiceStatus() failed: %s", nvn_system_error_text(GetLastError()));
		return FAIL;
	}

	return SUCCEED;
}

static void set_state_locked(DWORD state, DWORD wait_hint)
{
	service_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
	service_status.dwCurrentState = state;
	service_status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
	service_status.dwWin32ExitCode = 0;
	service_status.dwServiceSpecificExitCode = 0;
	service_status.dwCheckPoint = 0;
	service_status.dwWaitHint = wait_hint;
}

/* A service that is stopping is not reported running again: a stop may come before
 * its start has been reported done. */
static int report_status(DWORD state, DWORD wait_hint)
{
	AcquireSRWLockExclusive(&status_lock);

	if (SERVICE_STOP_PENDING != service_status.dwCurrentState || SERVICE_STOPPED == state)
		set_state_locked(state, wait_hint);

	int ret = report_locked();

	ReleaseSRWLockExclusive(&status_lock);

	return ret;
}

/* Set by the service's thread once the agent has stopped, and by the control handler
 * once it has answered a stop. */
static HANDLE agent_stopped, stop_answered;

/* The longest the control handler waits for the agent's threads before it answers a
 * stop, whatever Timeout is: the service manager gives a handler 30 s and fails the stop
 * request after them. Every step of the threads ends on a stop, so they end within
 * milliseconds; one that does not (a name being resolved) is waited for by the
 * service's own thread, under the wait hint. */
#define STOP_ANSWER_LIMIT_MS 5000

/* Runs on the dispatcher's thread, whose answer the service manager waits for. A stop
 * is reported pending at once; the answer then waits for the agent's threads to end
 * (milliseconds, at most STOP_ANSWER_LIMIT_MS), so that a caller that does not poll, as
 * an installer that removes the service right after, finds it stopped. The service's own
 * thread reports it stopped, after this answer, so that the process cannot end before
 * the answer has been sent. Any other control, and a stop already asked for, is answered
 * with the state as it is. */
static void WINAPI service_control(DWORD control)
{
	AcquireSRWLockExclusive(&status_lock);

	DWORD state = service_status.dwCurrentState;
	bool stop = (SERVICE_CONTROL_STOP == control || SERVICE_CONTROL_SHUTDOWN == control) &&
			SERVICE_STOP_PENDING != state && SERVICE_STOPPED != state;

	if (stop) {
		nvn_log(LOGLEVEL_ALWAYS, NVN_PRODUCT_NAME " shutdown requested");
		set_state_locked(SERVICE_STOP_PENDING, agent_stop_limit_ms());
	}

	report_locked();

	ReleaseSRWLockExclusive(&status_lock);

	if (!stop)
		return;

	agent_request_stop();
	WaitForSingleObject(agent_stopped, STOP_ANSWER_LIMIT_MS);
	SetEvent(stop_answered);
}

static void WINAPI service_body(DWORD argc, LPWSTR *argv)
{
	wchar_t *name = utf8_to_wide(service_name);

	/* Without the events or a handle nothing can be reported, not even a stop: the
	 * process ends, and the service manager sees its start fail. */
	if (NULL == (agent_stopped = CreateEventW(NULL, TRUE, FALSE, NULL)) ||
			NULL == (stop_answered = CreateEventW(NULL, TRUE, FALSE, NULL))) {
		DWORD error = GetLastError();

		agent_log_open();
		nvn_log(LOGLEVEL_CRITICAL, "CreateEvent() failed: %s", nvn_system_error_text(error));
		exit(NVN_EXIT_FATAL);
	}

	service_status_handle = RegisterServiceCtrlHandlerW(name, service_control);
	free(name);

	if (NULL == service_status_handle) {
		DWORD error = GetLastError();

		agent_log_open();
		nvn_log(LOGLEVEL_CRITICAL, "RegisterServiceCtrlHandler() failed: %s", nvn_system_error_text(error));
		exit(NVN_EXIT_FATAL);
	}

	report_status(SERVICE_START_PENDING, 2000);
	report_status(SERVICE_RUNNING, 0);

	agent_entry();

	SetEvent(agent_stopped);

	AcquireSRWLockExclusive(&status_lock);
	bool asked = SERVICE_STOP_PENDING == service_status.dwCurrentState;
	ReleaseSRWLockExclusive(&status_lock);

	/* The handler is past its wait by now, or within STOP_ANSWER_LIMIT_MS of it. */
	if (asked)
		WaitForSingleObject(stop_answered, STOP_ANSWER_LIMIT_MS);

	/* The dispatcher returns once the service is stopped, and the process ends with it:
	 * nothing may be left to do after this. When it cannot be reported, the process
	 * ends here instead, for the service manager to see the service stopped. */
	if (SUCCEED != report_status(SERVICE_STOPPED, 0))
		exit(0);
}

int service_dispatch(void)
{
	wchar_t *name = utf8_to_wide(service_name);
	SERVICE_TABLE_ENTRYW table[] = {{name, service_body}, {NULL, NULL}};
	BOOL started = StartServiceCtrlDispatcherW(table);
	DWORD error = started ? 0 : GetLastError();

	free(name);
	if (started)
		return SUCCEED;

	if (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT == error) {
		nvn_print_error("\n\n\t!!!ATTENTION!!! " NVN_PRODUCT_NAME " started as a console application. !!!ATTENTION!!!\n");
		agent_entry();
		return SUCCEED;
	}

	nvn_print_error("StartServiceCtrlDispatcher() failed: %s", nvn_system_error_text(error));
	return FAIL;
}

/* An ANSI path (as argv holds it) made absolute in UTF-16 by the C runtime. */
static int absolute_path_wide(const char *path, wchar_t *buffer, size_t units)
{
	wchar_t *wide = ansi_to_wide(path);
	int ret = (NULL != _wfullpath(buffer, wide, units)) ? SUCCEED : FAIL;

	free(wide);
	return ret;
}

static int service_command_line(const char *path, int multiple_agents, wchar_t *buffer, size_t units)
{
	char exe_path[MAX_PATH * 4];
	wchar_t exe_wide[PATH_UNITS], config_wide[PATH_UNITS];

	/* The service control manager starts exactly the file named, so the suffix that a
	 * command prompt adds by itself must be there. */
	if (NULL == strstr(path, ".exe"))
		bounded_printf(exe_path, sizeof(exe_path), "%s.exe", path);
	else
		bounded_copy(exe_path, path, sizeof(exe_path));

	if (SUCCEED != absolute_path_wide(exe_path, exe_wide, PATH_UNITS) ||
			SUCCEED != absolute_path_wide(config_file, config_wide, PATH_UNITS))
		return FAIL;

	/* Two long paths may not fit together: a cut command line would name no program. */
	return bounded_wprintf_fit(buffer, units, L"\"%ls\" %ls--config \"%ls\"", exe_wide,
			multiple_agents ? L"--multiple-agents " : L"", config_wide);
}

static SC_HANDLE scm_connect(void)
{
	SC_HANDLE manager = OpenSCManagerW(NULL, NULL, GENERIC_WRITE);

	if (NULL == manager)
		nvn_print_error("ERROR: cannot connect to Service Manager: %s", nvn_system_error_text(GetLastError()));
	return manager;
}

static SC_HANDLE scm_open_agent_service(SC_HANDLE manager, DWORD access)
{
	wchar_t *name = utf8_to_wide(service_name);
	SC_HANDLE service = OpenServiceW(manager, name, access);

	if (NULL == service)
		nvn_print_error("ERROR: cannot open service [%s]: %s", service_name, nvn_system_error_text(GetLastError()));
	free(name);
	return service;
}

/* A cut key would name another source: FAIL with the reason printed. */
static int event_source_key(wchar_t *key, size_t units)
{
	wchar_t *source = utf8_to_wide(event_source_name);
	int ret = bounded_wprintf_fit(key, units, EVENT_SOURCE_KEY, source);

	free(source);
	if (SUCCEED != ret)
		nvn_print_error("event source name [%s] is too long for its registry key", event_source_name);
	return ret;
}

int event_source_write_values(void *key, const wchar_t *message_file)
{
	DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
	LONG rc;

	rc = RegSetValueExW((HKEY)key, L"TypesSupported", 0, REG_DWORD, (const BYTE *)&types, sizeof(types));
	if (ERROR_SUCCESS == rc) {
		rc = RegSetValueExW((HKEY)key, L"EventMessageFile", 0, REG_EXPAND_SZ, (const BYTE *)message_file,
				(DWORD)((wcslen(message_file) + 1) * sizeof(wchar_t)));
	}

	if (ERROR_SUCCESS != rc) {
		nvn_print_error("unable to register event source [%s]: %s", event_source_name, nvn_system_error_text(rc));
		return FAIL;
	}

	return SUCCEED;
}

static int event_source_register(const char *path)
{
	wchar_t key_name[256], exe_wide[PATH_UNITS];
	HKEY key;
	LONG rc;
	int ret;

	/* Without the program's path the event log could show none of the agent's messages. */
	if (SUCCEED != absolute_path_wide(path, exe_wide, PATH_UNITS)) {
		nvn_print_error("unable to register event source [%s]: cannot make [%s] an absolute path: %s",
				event_source_name, path, nvn_errno_text(errno));
		return FAIL;
	}

	if (SUCCEED != event_source_key(key_name, NVN_ARRAY_SIZE(key_name)))
		return FAIL;

	rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_name, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
			NULL, &key, NULL);
	if (ERROR_SUCCESS != rc) {
		nvn_print_error("unable to create registry key: %s", nvn_system_error_text(rc));
		return FAIL;
	}

	ret = event_source_write_values(key, exe_wide);
	RegCloseKey(key);

	/* A source without its message file is worse than none: it is not left behind. */
	if (SUCCEED != ret) {
		RegDeleteKeyW(HKEY_LOCAL_MACHINE, key_name);
		return FAIL;
	}

	nvn_print_error("event source [%s] installed successfully", event_source_name);
	return SUCCEED;
}

static void event_source_unregister(void)
{
	wchar_t key_name[256];
	LONG rc;

	if (SUCCEED != event_source_key(key_name, NVN_ARRAY_SIZE(key_name)))
		return;

	rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, key_name);
	if (ERROR_SUCCESS == rc)
		nvn_print_error("event source [%s] uninstalled successfully", event_source_name);
	else
		nvn_print_error("unable to uninstall event source [%s]: %s", event_source_name, nvn_system_error_text(rc));
}

int agent_service_install(const char *path, int multiple_agents)
{
	SC_HANDLE manager, service;
	wchar_t command_line[COMMAND_LINE_UNITS];
	wchar_t *name;
	SERVICE_DESCRIPTIONW description;

	if (NULL == (manager = scm_connect()))
		return FAIL;

	if (SUCCEED != service_command_line(path, multiple_agents, command_line, COMMAND_LINE_UNITS)) {
		nvn_print_error("ERROR: cannot create service [%s]: %s", service_name,
				nvn_system_error_text(ERROR_BAD_PATHNAME));
		CloseServiceHandle(manager);
		return FAIL;
	}

	name = utf8_to_wide(service_name);
	service = CreateServiceW(manager, name, name, GENERIC_READ, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
			SERVICE_ERROR_NORMAL, command_line, NULL, NULL, NULL, NULL, NULL);
	free(name);

	if (NULL == service) {
		DWORD error = GetLastError();

		if (ERROR_SERVICE_EXISTS == error)
			nvn_print_error("ERROR: service [%s] already exists", service_name);
		else
			nvn_print_error("ERROR: cannot create service [%s]: %s", service_name, nvn_system_error_text(error));
		CloseServiceHandle(manager);
		return FAIL;
	}

	nvn_print_error("service [%s] installed successfully", service_name);
	CloseServiceHandle(service);

	if (NULL != (service = scm_open_agent_service(manager, SERVICE_CHANGE_CONFIG))) {
		description.lpDescription = (wchar_t *)SERVICE_DESCRIPTION_TEXT;
		if (0 == ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description))
			nvn_print_error("service description update failed: %s", nvn_system_error_text(GetLastError()));
		CloseServiceHandle(service);
	}
	CloseServiceHandle(manager);

	return event_source_register(path);
}

int agent_service_uninstall(void)
{
	SC_HANDLE manager, service;
	int ret = SUCCEED;

	if (NULL == (manager = scm_connect()))
		return FAIL;

	if (NULL == (service = scm_open_agent_service(manager, DELETE))) {
		CloseServiceHandle(manager);
		return FAIL;
	}

	if (0 != DeleteService(service)) {
		nvn_print_error("service [%s] uninstalled successfully", service_name);
	} else {
		nvn_print_error("ERROR: cannot remove service [%s]: %s", service_name,
				nvn_system_error_text(GetLastError()));
		ret = FAIL;
	}
	CloseServiceHandle(service);
	CloseServiceHandle(manager);

	if (SUCCEED == ret)
		event_source_unregister();
	return ret;
}

int agent_service_start(void)
{
	SC_HANDLE manager, service;
	int ret = SUCCEED;

	if (NULL == (manager = scm_connect()))
		return FAIL;

	if (NULL == (service = scm_open_agent_service(manager, SERVICE_START))) {
		CloseServiceHandle(manager);
		return FAIL;
	}

	if (0 != StartServiceW(service, 0, NULL)) {
		nvn_print_error("service [%s] started successfully", service_name);
	} else {
		nvn_print_error("ERROR: cannot start service [%s]: %s", service_name,
				nvn_system_error_text(GetLastError()));
		ret = FAIL;
	}
	CloseServiceHandle(service);
	CloseServiceHandle(manager);
	return ret;
}

int agent_service_stop(void)
{
	SC_HANDLE manager, service;
	SERVICE_STATUS status;
	int ret = SUCCEED;

	if (NULL == (manager = scm_connect()))
		return FAIL;

	if (NULL == (service = scm_open_agent_service(manager, SERVICE_STOP))) {
		CloseServiceHandle(manager);
		return FAIL;
	}

	if (0 != ControlService(service, SERVICE_CONTROL_STOP, &status)) {
		nvn_print_error("service [%s] stopped successfully", service_name);
	} else {
		nvn_print_error("ERROR: cannot stop service [%s]: %s", service_name,
				nvn_system_error_text(GetLastError()));
		ret = FAIL;
	}
	CloseServiceHandle(service);
	CloseServiceHandle(manager);
	return ret;
}
