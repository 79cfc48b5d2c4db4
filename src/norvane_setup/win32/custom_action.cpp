/* The installer's custom actions: the configuration file is written here, not by the
 * file table, so that an upgrade keeps what the administrator edited, an uninstall
 * removes only a file the installer wrote unchanged, and a failed install undoes both. */
#include "nvnconf/cfg_edit.h"
#include "nvncommon/hash.h"
#include "nvncommon/str.h"
#include "nvncommon/version.h"
#include "nvnlog/log.h"
#include "nvncommon/wide.h"

#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char config_name[] = "norvane_agentd.conf";
const char sample_name[] = "norvane_agentd.conf.sample";
/* The state of an install in progress, for its rollback: "new" or "kept <digest>". */
const char state_suffix[] = ".install-state";
const char backup_suffix[] = ".install-backup";
const wchar_t digest_value[] = L"ConfigDigest";

#define NVN_WIDE_(text) L##text
#define NVN_WIDE(text) NVN_WIDE_(text)

/* The properties an administrator may pass, in the order of the action data, and the
 * configuration parameter each sets. */
const struct {
	const char *property;
	const char *parameter;
} settable[] = {
	{"SERVER",       "Server"},
	{"SERVERACTIVE", "ServerActive"},
	{"HOSTNAME",     "Hostname"},
	{"LISTENPORT",   "ListenPort"},
	{"LOGFILE",      "LogFile"},
};
const size_t settable_count = sizeof(settable) / sizeof(settable[0]);

/* Without SERVER, a new configuration lets the local machine ask it. */
const char default_server[] = "127.0.0.1";

MSIHANDLE install_handle;

void report(const char *format, ...) NVN_PRINTF(1, 2);

/* Lines in the installer's log (msiexec /l*v); nothing is shown to the user. */
void report(const char *format, ...)
{
	va_list args;

	va_start(args, format);
	char *text = alloc_vprintf(NULL, format, args);
	va_end(args);

	wchar_t *wide = utf8_to_wide(text);
	MSIHANDLE record = MsiCreateRecord(1);

	MsiRecordSetStringW(record, 0, L"Norvane setup: [1]");
	MsiRecordSetStringW(record, 1, wide);
	MsiProcessMessage(install_handle, INSTALLMESSAGE_INFO, record);
	MsiCloseHandle(record);
	free(wide);
	free(text);
}

/* The deferred action's data: the fields the package joined with "|". */
char *action_data(void)
{
	DWORD units = 0;
	wchar_t empty[1] = L"";

	MsiGetPropertyW(install_handle, L"CustomActionData", empty, &units);
	wchar_t *data = (wchar_t *)NVN_MALLOC(NULL, (units + 1) * sizeof(wchar_t));
	units++;
	if (ERROR_SUCCESS != MsiGetPropertyW(install_handle, L"CustomActionData", data, &units))
		data[0] = L'\0';
	char *text = wide_to_utf8(data);
	free(data);
	return text;
}

/* Splits text at "|" in place; returns the number of fields found (at most max). */
size_t split_fields(char *text, char **fields, size_t max)
{
	size_t count = 0;

	for (char *p = text; count < max; count++) {
		fields[count] = p;
		if (NULL == (p = strchr(p, '|')))
			return count + 1;
		*p++ = '\0';
	}
	return count;
}

wchar_t *path_in(const char *dir, const char *name, const char *suffix)
{
	size_t length = strlen(dir);
	const char *separator = 0 < length && '\\' != dir[length - 1] ? "\\" : "";
	char *path = alloc_printf(NULL, "%s%s%s%s", dir, separator, name, suffix);
	wchar_t *wide = utf8_to_wide(path);

	free(path);
	return wide;
}

/* The whole file as a text, or null when it cannot be read (absent among them). */
char *read_file(const wchar_t *path)
{
	FILE *file = _wfopen(path, L"rb");
	char *text = NULL;
	size_t capacity = 0, length = 0;
	char block[4096];
	size_t n;

	if (NULL == file)
		return NULL;
	strbuf_append(&text, &capacity, &length, "");
	while (0 < (n = fread(block, 1, sizeof(block), file)))
		strbuf_append_n(&text, &capacity, &length, block, n);
	if (ferror(file)) {
		free(text);
		text = NULL;
	}
	fclose(file);
	return text;
}

int write_file(const wchar_t *path, const char *text)
{
	FILE *file = _wfopen(path, L"wb");
	size_t length = strlen(text);
	int ok;

	if (NULL == file)
		return FAIL;
	ok = fwrite(text, 1, length, file) == length;
	ok = 0 == fclose(file) && ok;
	return ok ? SUCCEED : FAIL;
}

int file_exists(const wchar_t *path)
{
	return INVALID_FILE_ATTRIBUTES != GetFileAttributesW(path);
}

/* It only tells whether the file changed since the installer wrote it, it guards nothing. */
void content_digest(const char *text, char *digest, size_t size)
{
	bounded_printf(digest, size, "%016llx", (unsigned long long)nvn_hash64(text, strlen(text)));
}

/* Where the installer keeps what it knows of the configuration. */
const wchar_t *product_key(void)
{
	return L"SOFTWARE\\" NVN_WIDE(NVN_MANUFACTURER) L"\\" NVN_WIDE(NVN_PRODUCT_NAME);
}

/* The digest the installer last stored, in digest (empty when there is none). */
void stored_digest(char *digest, size_t size)
{
	wchar_t value[64];
	DWORD bytes = sizeof(value) - sizeof(wchar_t), type;
	HKEY key;

	digest[0] = '\0';
	if (ERROR_SUCCESS != RegOpenKeyExW(HKEY_LOCAL_MACHINE, product_key(), 0,
	                                   KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key))
		return;
	if (ERROR_SUCCESS == RegQueryValueExW(key, digest_value, NULL, &type, (BYTE *)value, &bytes) &&
	    REG_SZ == type) {
		value[bytes / sizeof(wchar_t)] = L'\0';
		wide_to_utf8_buffer(value, digest, size);
	}
	RegCloseKey(key);
}

/* Stores digest, or removes the value (and the key once empty) when digest is empty. */
void store_digest(const char *digest)
{
	HKEY key;
	LONG rc;

	if ('\0' == *digest) {
		if (ERROR_SUCCESS == RegOpenKeyExW(HKEY_LOCAL_MACHINE, product_key(), 0,
		                                   KEY_SET_VALUE | KEY_WOW64_64KEY, &key)) {
			RegDeleteValueW(key, digest_value);
			RegCloseKey(key);
		}
		RegDeleteKeyExW(HKEY_LOCAL_MACHINE, product_key(), KEY_WOW64_64KEY, 0);
		/* The maker's key goes too once no other product of it is left there. */
		RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\" NVN_WIDE(NVN_MANUFACTURER), KEY_WOW64_64KEY, 0);
		return;
	}
	rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, product_key(), 0, NULL, 0,
	                     KEY_SET_VALUE | KEY_WOW64_64KEY, NULL, &key, NULL);
	if (ERROR_SUCCESS != rc) {
		report("cannot create registry key: %s", nvn_system_error_text((unsigned long)rc));
		return;
	}
	wchar_t *wide = utf8_to_wide(digest);
	rc = RegSetValueExW(key, digest_value, 0, REG_SZ, (const BYTE *)wide,
	                    (DWORD)((wcslen(wide) + 1) * sizeof(wchar_t)));
	if (ERROR_SUCCESS != rc)
		report("cannot store the configuration digest: %s", nvn_system_error_text((unsigned long)rc));
	free(wide);
	RegCloseKey(key);
}

/* Creates or updates the configuration and leaves what its rollback needs. */
UINT write_config(char **fields, size_t count)
{
	wchar_t *config = path_in(fields[0], config_name, "");
	wchar_t *sample = path_in(fields[0], sample_name, "");
	wchar_t *state = path_in(fields[0], config_name, state_suffix);
	wchar_t *backup = path_in(fields[0], config_name, backup_suffix);
	char previous[64], now[64], *state_text = NULL, *text = NULL;
	UINT rc = ERROR_INSTALL_FAILURE;
	int created = 0, ours = 0;

	for (size_t i = 1; i < count; i++) {
		if (SUCCEED != cfg_check_value(fields[i])) {
			report("%s must not hold a line break", settable[i - 1].property);
			goto out;
		}
	}

	stored_digest(previous, sizeof(previous));
	if (NULL != (text = read_file(config))) {
		content_digest(text, now, sizeof(now));
		ours = '\0' != previous[0] && 0 == strcmp(previous, now);
		if (!CopyFileW(config, backup, FALSE)) {
			report("cannot back up the configuration: %s", nvn_system_error_text(GetLastError()));
			goto out;
		}
		state_text = alloc_printf(NULL, "kept %s", previous);
	} else if (file_exists(config)) {
		report("cannot read the configuration: %s", nvn_system_error_text(GetLastError()));
		goto out;
	} else if (NULL == (text = read_file(sample))) {
		report("cannot read the sample configuration: %s", nvn_system_error_text(GetLastError()));
		goto out;
	} else {
		created = ours = 1;
		state_text = NVN_STRDUP(NULL, "new");
	}

	/* The state goes first: a rollback then always knows what to undo. */
	if (SUCCEED != write_file(state, state_text)) {
		report("cannot write the install state: %s", nvn_system_error_text(GetLastError()));
		goto out;
	}

	for (size_t i = 1; i < count && i <= settable_count; i++) {
		const char *value = fields[i];

		if ('\0' == *value && created && 0 == strcmp(settable[i - 1].property, "SERVER"))
			value = default_server;
		if ('\0' == *value)
			continue;
		char *changed = cfg_set_parameter(text, settable[i - 1].parameter, value);
		free(text);
		text = changed;
	}

	if (SUCCEED != write_file(config, text)) {
		report("cannot write the configuration: %s", nvn_system_error_text(GetLastError()));
		goto out;
	}
	/* A file the administrator edited stays theirs: its digest is not renewed. */
	if (ours) {
		content_digest(text, now, sizeof(now));
		store_digest(now);
	}
	report("configuration %s", created ? "created" : "kept");
	rc = ERROR_SUCCESS;
out:
	free(text);
	free(state_text);
	free(config);
	free(sample);
	free(state);
	free(backup);
	return rc;
}

/* Undoes write_config from its state: a new file goes, a kept one comes back. */
void rollback_config(const char *dir)
{
	wchar_t *config = path_in(dir, config_name, "");
	wchar_t *state = path_in(dir, config_name, state_suffix);
	wchar_t *backup = path_in(dir, config_name, backup_suffix);
	char *text = read_file(state);

	if (NULL == text)
		goto out;
	if (0 == strcmp(text, "new")) {
		DeleteFileW(config);
		store_digest("");
	} else if (0 == strncmp(text, "kept ", 5)) {
		if (!MoveFileExW(backup, config, MOVEFILE_REPLACE_EXISTING))
			report("cannot restore the configuration: %s", nvn_system_error_text(GetLastError()));
		store_digest(text + 5);
	}
	DeleteFileW(state);
	DeleteFileW(backup);
	report("configuration restored");
out:
	free(text);
	free(config);
	free(state);
	free(backup);
}

void commit_config(const char *dir)
{
	wchar_t *state = path_in(dir, config_name, state_suffix);
	wchar_t *backup = path_in(dir, config_name, backup_suffix);

	DeleteFileW(state);
	DeleteFileW(backup);
	free(state);
	free(backup);
}

/* At uninstall: the file goes only when it is still as the installer wrote it. */
void remove_config(const char *dir)
{
	wchar_t *config = path_in(dir, config_name, "");
	char stored[64], now[64];
	char *text = read_file(config);

	stored_digest(stored, sizeof(stored));
	if (NULL != text) {
		content_digest(text, now, sizeof(now));
		if ('\0' != stored[0] && 0 == strcmp(stored, now)) {
			DeleteFileW(config);
			report("configuration removed");
		} else
			report("configuration edited by the administrator: left in place");
	}
	store_digest("");
	free(text);
	free(config);
}

typedef UINT (*config_action)(char **fields, size_t count);

UINT run_action(MSIHANDLE handle, config_action action)
{
	char *fields[1 + sizeof(settable) / sizeof(settable[0])];
	char *data;
	UINT rc;

	install_handle = handle;
	data = action_data();
	size_t count = split_fields(data, fields, sizeof(fields) / sizeof(fields[0]));
	rc = '\0' == fields[0][0] ? ERROR_INSTALL_FAILURE : action(fields, count);
	free(data);
	return rc;
}

UINT rollback_action(char **fields, size_t count)
{
	rollback_config(fields[0]);
	return ERROR_SUCCESS;
}

UINT commit_action(char **fields, size_t count)
{
	commit_config(fields[0]);
	return ERROR_SUCCESS;
}

UINT remove_action(char **fields, size_t count)
{
	remove_config(fields[0]);
	return ERROR_SUCCESS;
}

} // namespace

/* The entry points the package's CustomAction table names. */
extern "C" __declspec(dllexport) UINT __stdcall WriteConfig(MSIHANDLE handle)
{
	return run_action(handle, write_config);
}

extern "C" __declspec(dllexport) UINT __stdcall RollbackConfig(MSIHANDLE handle)
{
	return run_action(handle, rollback_action);
}

extern "C" __declspec(dllexport) UINT __stdcall CommitConfig(MSIHANDLE handle)
{
	return run_action(handle, commit_action);
}

extern "C" __declspec(dllexport) UINT __stdcall RemoveConfig(MSIHANDLE handle)
{
	return run_action(handle, remove_action);
}
