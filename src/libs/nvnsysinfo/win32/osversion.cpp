/* The Windows version record (registry for 6.2 and later, GetVersionExW before) and the
 * facts behind the edition text: processor architecture, product kind, system metrics. */
#include "nvnsysinfo/system.h"

#include "nvncommon/str.h"
#include "nvnlog/log.h"
#include "nvncommon/wide.h"

#include <windows.h>

#include <string.h>

namespace {

// Two passes fill what later describes the system. read_os_version runs first, since
// read_os_edition_facts picks its queries by the major version in that record. The registry's
// CurrentVersion text decides whether the rest of the record comes from the registry or from one
// GetVersionExW call. The caller owns both structures, and a FAIL can leave the record partly
// written. Each key opened here is closed by the function that opened it.
const wchar_t CURRENT_VERSION_PATH[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const wchar_t PRODUCT_OPTIONS_PATH[] = L"System\\CurrentControlSet\\Control\\ProductOptions";

/* Server product types of the record; the workstation is OS_PRODUCT_WORKSTATION. */
const uint32_t PRODUCT_TYPE_SERVER = 3;

HKEY open_key(const wchar_t *path)
{
	HKEY key;

	if (ERROR_SUCCESS != RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key)) {
		char *name = wide_to_utf8(path);

		nvn_log(LOGLEVEL_DEBUG, "failed to open registry key '%s'", name);
		free(name);
		return NULL;
	}

	return key;
}

/* A text value, read in two calls (size, then contents); a heap UTF-8 text or null. */
char *read_text_value(HKEY key, const wchar_t *name, int log_missing)
{
	DWORD type, size = 0;
	char *value = NULL;

	// The first call passes no buffer, so it yields only type and byte size. A value of another
	// type, such as REG_DWORD, counts as missing.
	if (ERROR_SUCCESS == RegQueryValueExW(key, name, NULL, &type, NULL, &size) && (REG_SZ == type ||
			REG_EXPAND_SZ == type)) {
		/* Room for a terminator the stored value may lack. */
		wchar_t *buffer = (wchar_t *)NVN_MALLOC(NULL, size + 2 * sizeof(wchar_t));
		DWORD read = size;

		if (ERROR_SUCCESS == RegQueryValueExW(key, name, NULL, &type, (BYTE *)buffer, &read)) {
			// Sizes are in bytes, the index in units: "6.3" stored with its terminator is 8 bytes,
			// so the zero goes to index 4, inside the 12 bytes allocated.
			buffer[(read < size ? read : size) / sizeof(wchar_t)] = L'\0';
			value = wide_to_utf8(buffer);
		}

		free(buffer);
	}

	if (NULL == value && 0 != log_missing) {
		char *text = wide_to_utf8(name);

		nvn_log(LOGLEVEL_DEBUG, "failed to read registry value '%s'", text);
		free(text);
	}

	return value;
}

int read_by_getversion(os_version *version)
{
	OSVERSIONINFOEXW info;

	memset(&info, 0, sizeof(info));
	// GetVersionExW tells the extended structure from the short one by this size, so it must be
	// set before the call.
	info.dwOSVersionInfoSize = sizeof(info);

	if (0 == GetVersionExW((OSVERSIONINFOW *)&info)) {
		nvn_log(LOGLEVEL_DEBUG, "GetVersionEx() failed: %s", nvn_system_error_text(GetLastError()));
		return FAIL;
	}

	version->major = info.dwMajorVersion;
	version->minor = info.dwMinorVersion;
	version->build = info.dwBuildNumber;
	version->platform_id = info.dwPlatformId;
	info.szCSDVersion[NVN_ARRAY_SIZE(info.szCSDVersion) - 1] = L'\0';
	wide_to_utf8_buffer(info.szCSDVersion, version->service_pack, sizeof(version->service_pack));
	version->suite_mask = info.wSuiteMask;
	version->product_type = info.wProductType;

	return SUCCEED;
}

int read_product_type(os_version *version)
{
	HKEY key = open_key(PRODUCT_OPTIONS_PATH);

	if (NULL == key)
		return FAIL;

	char *type = read_text_value(key, L"ProductType", 1);

	RegCloseKey(key);

	if (NULL == type)
		return FAIL;

	// Any text but "WinNT" counts as a server, so a domain controller ("LanmanNT") is stored as 3
	// here, while GetVersionExW reports it as 2.
	version->product_type = 0 == strcmp(type, "WinNT") ? OS_PRODUCT_WORKSTATION : PRODUCT_TYPE_SERVER;
	free(type);

	return SUCCEED;
}

} // namespace

int read_os_version(os_version *version)
{
	HKEY key = open_key(CURRENT_VERSION_PATH);

	if (NULL == key)
		return FAIL;

	int ret = FAIL;
	char *text = read_text_value(key, L"CurrentVersion", 1);

	if (NULL == text)
		goto out;

	parse_current_version(text, &version->major, &version->minor);
	NVN_FREE(text);

	/* From 6.2 on GetVersionExW reports 6.2 to programs without a compatibility
	 * manifest, so the build and service pack come from the registry. */
	if (6 > version->major || 2 > version->minor) {
		ret = read_by_getversion(version);
		goto out;
	}

	// A system without a service pack has no such value, so its absence is neither logged nor a
	// failure, and service_pack keeps what the caller put there.
	if (NULL != (text = read_text_value(key, L"CSDVersion", 0))) {
		bounded_copy(version->service_pack, text, sizeof(version->service_pack));
		NVN_FREE(text);
	}

	if (NULL == (text = read_text_value(key, L"CurrentBuildNumber", 1)))
		goto out;

	version->build = static_cast<uint32_t>(strtoul(text, NULL, 10));
	NVN_FREE(text);

	if (SUCCEED != read_product_type(version))
		goto out;

	version->platform_id = OS_PLATFORM_NT;
	version->suite_mask = 0;
	ret = SUCCEED;
out:
	RegCloseKey(key);

	return ret;
}

void read_os_edition_facts(const os_version *version, os_edition_facts *facts)
{
	typedef void (WINAPI *system_info_fn)(SYSTEM_INFO *info);
	typedef BOOL (WINAPI *product_info_fn)(DWORD major, DWORD minor, DWORD sp_major, DWORD sp_minor, DWORD *kind);

	// Facts that are not queried for this version, or whose query fails, stay zero.
	memset(facts, 0, sizeof(*facts));

	HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
	system_info_fn native_info = NULL;
	SYSTEM_INFO info;

	if (NULL != kernel)
		native_info = (system_info_fn)(void *)GetProcAddress(kernel, "GetNativeSystemInfo");

	// In a 32-bit process on 64-bit Windows GetSystemInfo describes the emulated x86 processor
	// (0), the native call the real one, such as 9 for x64.
	if (NULL != native_info)
		native_info(&info);
	else
		GetSystemInfo(&info);

	facts->architecture = info.wProcessorArchitecture;

	if (5 == version->major) {
		facts->media_center = 0 != GetSystemMetrics(SM_MEDIACENTER);
		facts->starter = 0 != GetSystemMetrics(SM_STARTER);
		facts->tablet_pc = 0 != GetSystemMetrics(SM_TABLETPC);
		facts->server_r2 = 0 != GetSystemMetrics(SM_SERVERR2);
	}
	else if (6 == version->major && NULL != kernel) {
		// Looked up at run time because kernel32 has GetProductInfo only from 6.0 on; a static
		// import would keep the program from loading on older systems.
		product_info_fn product_info = (product_info_fn)(void *)GetProcAddress(kernel, "GetProductInfo");
		DWORD kind = 0;

		if (NULL != product_info && 0 != product_info(version->major, version->minor, 0, 0, &kind))
			facts->product_kind = kind;
	}
}
