/* The Windows service: the dispatcher with its console fallback, the service's main
 * function and control handler, and the install, uninstall, start and stop tasks. */
#include "norvane_agent/service.h"
#include "norvane_agent/threads.h"
#include "nvncommon/settings.h"
#include "nvncommon/str.h"
#include "nvncommon/version.h"
#include "nvnexec/execute.h"
#include "nvnlog/log.h"
#include "nvncommon/wide.h"

#include <windows.h>
#include <errno.h>
#include <stdlib.h>
#include <wchar.h>

#define SERVICE_DESCRIPTION_TEXT L"Provides system monitoring"
#define EVENT_SOURCE_KEY L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\%s"
#define PATH_UNITS 260          /* a path of at most 259 units and its zero */
#define COMMAND_LINE_UNITS 520  /* the service command line: at most 519 units */

static SERVICE_STATUS service_status;
static SERVICE_STATUS_HANDLE service_status_handle;

static void report_status(DWORD state, DWORD wait_hint)
{
	service_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
	service_status.dwCurrentState = state;
	service_status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
	service_status.dwWin32ExitCode = 0;
	service_status.dwServiceSpecificExitCode = 0;
	service_status.dwCheckPoint = 0;
	service_status.dwWaitHint = wait_hint;
	SetServiceStatus(service_status_handle, &service_status);
}

static void WINAPI service_control(DWORD control)
{
	if (SERVICE_CONTROL_STOP != control && SERVICE_CONTROL_SHUTDOWN != control) {
		report_status(SERVICE_RUNNING, 0);
		return;
	}

	nvn_log(LOGLEVEL_ALWAYS, NVN_PRODUCT_NAME " shutdown requested");
	report_status(SERVICE_STOP_PENDING, 4000);

	agent_running = 0;
	nvn_execute_end_all();
	Sleep(1000);

	log_agent_stopped();
	report_status(SERVICE_STOPPED, 0);
}

static void WINAPI service_body(DWORD argc, LPWSTR *argv)
{
	wchar_t *name = utf8_to_wide(service_name);

	service_status_handle = RegisterServiceCtrlHandlerW(name, service_control);
	free(name);

	report_status(SERVICE_START_PENDING, 2000);
	report_status(SERVICE_RUNNING, 0);

	agent_entry();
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
	int length = _snwprintf(buffer, units, L"\"%ls\" %ls--config \"%ls\"", exe_wide,
			multiple_agents ? L"--multiple-agents " : L"", config_wide);

	buffer[units - 1] = L'\0';
	return 0 <= length && (size_t)length < units ? SUCCEED : FAIL;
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

static void event_source_key(wchar_t *key, size_t units)
{
	wchar_t *source = utf8_to_wide(event_source_name);

	_snwprintf(key, units, EVENT_SOURCE_KEY, source);
	key[units - 1] = L'\0';
	free(source);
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

	event_source_key(key_name, NVN_ARRAY_SIZE(key_name));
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

	event_source_key(key_name, NVN_ARRAY_SIZE(key_name));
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
