/* The Windows side of the log: files by wide path, local time and the event log. */
#include "nvnlog/log.h"
#include "nvnlog/log_os.h"
#include "nvncommon/str.h"

#include <windows.h>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

namespace {

/* Converts into a caller buffer: the log must not allocate through the checked functions. */
bool to_wide(const char *text, wchar_t *wide, int count)
{
	return 0 != MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, count);
}

const DWORD WIDE_PATH_SIZE = MAX_PATH * 8;

/* The path with short names made long. A file not yet created has no long name of its
 * own: its folder's then, and the last part as written. */
bool long_path(wchar_t *path, wchar_t *result)
{
	DWORD n = GetLongPathNameW(path, result, WIDE_PATH_SIZE);

	if (0 < n && WIDE_PATH_SIZE > n)
		return true;

	wchar_t *last = wcsrchr(path, L'\\');

	if (NULL == last || last == path)
		return false;

	*last = L'\0';
	n = GetLongPathNameW(path, result, WIDE_PATH_SIZE);
	*last = L'\\';

	size_t rest = wcslen(last);

	if (0 == n || WIDE_PATH_SIZE <= n + rest)
		return false;

	memcpy(result + n, last, (rest + 1) * sizeof(wchar_t));

	return true;
}

/* The full path as the system resolves it (GetFullPathNameW: relative parts, "." and "..",
 * "/" as "\\"), without the prefix of long paths, short names long, in upper case as
 * file names compare. */
bool full_identity(const char *path, wchar_t *identity)
{
	wchar_t written[WIDE_PATH_SIZE], full[WIDE_PATH_SIZE], long_name[WIDE_PATH_SIZE];
	const wchar_t *plain = written;

	if (!to_wide(path, written, WIDE_PATH_SIZE))
		return false;

	/* "\\?\UNC\server\share" is "\\server\share"; "\\?\C:\x" is "C:\x". */
	if (0 == wcsncmp(written, L"\\\\?\\UNC\\", 8)) {
		written[6] = L'\\';
		plain = written + 6;
	} else if (0 == wcsncmp(written, L"\\\\?\\", 4)) {
		plain = written + 4;
	}

	DWORD n = GetFullPathNameW(plain, WIDE_PATH_SIZE, full, NULL);

	if (0 == n || WIDE_PATH_SIZE <= n)
		return false;

	const wchar_t *resolved = long_path(full, long_name) ? long_name : full;

	return 0 != LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, resolved, -1, identity, WIDE_PATH_SIZE, NULL,
			NULL, 0);
}

}

void log_local_time(log_time *t)
{
	SYSTEMTIME st;

	GetLocalTime(&st);
	t->year = st.wYear;
	t->month = st.wMonth;
	t->day = st.wDay;
	t->hour = st.wHour;
	t->minute = st.wMinute;
	t->second = st.wSecond;
	t->milliseconds = st.wMilliseconds;
}

FILE *log_file_open(const char *path, const char *mode)
{
	wchar_t wide_path[MAX_PATH * 8], wide_mode[8];

	/* "N": commands are started with handle inheritance on, and a child that got the log
	 * file from a line being written in another thread would keep it open, so that the
	 * next rotation could not rename it. */
	if (!to_wide(path, wide_path, NVN_ARRAY_SIZE(wide_path)) || !to_wide(mode, wide_mode, NVN_ARRAY_SIZE(wide_mode) - 1))
		return NULL;

	size_t n = wcslen(wide_mode);
	wide_mode[n] = L'N';
	wide_mode[n + 1] = L'\0';

	return _wfopen(wide_path, wide_mode);
}

int log_file_size(const char *path, uint64_t *size)
{
	wchar_t wide_path[MAX_PATH * 8];
	struct _stat64 st;

	if (!to_wide(path, wide_path, NVN_ARRAY_SIZE(wide_path)) || 0 != _wstat64(wide_path, &st))
		return FAIL;

	*size = static_cast<uint64_t>(st.st_size);

	return SUCCEED;
}

int log_file_remove(const char *path)
{
	wchar_t wide_path[MAX_PATH * 8];

	if (!to_wide(path, wide_path, NVN_ARRAY_SIZE(wide_path)))
		return FAIL;

	return 0 == _wremove(wide_path) ? SUCCEED : FAIL;
}

int log_file_rename(const char *from, const char *to)
{
	wchar_t wide_from[MAX_PATH * 8], wide_to[MAX_PATH * 8];

	if (!to_wide(from, wide_from, NVN_ARRAY_SIZE(wide_from)) || !to_wide(to, wide_to, NVN_ARRAY_SIZE(wide_to))) {
		errno = EINVAL;
		return FAIL;
	}

	return 0 == _wrename(wide_from, wide_to) ? SUCCEED : FAIL;
}

void log_file_identity(const char *path, char *identity, size_t size)
{
	wchar_t wide[WIDE_PATH_SIZE];

	if (!full_identity(path, wide) || 0 == WideCharToMultiByte(CP_UTF8, 0, wide, -1, identity, (int)size, NULL, NULL))
		bounded_copy(identity, path, size);
}

void *log_event_source_open(void)
{
	wchar_t name[NVN_ARRAY_SIZE(event_source_name)];

	if (!to_wide(event_source_name, name, NVN_ARRAY_SIZE(name)))
		return NULL;

	return RegisterEventSourceW(NULL, name);
}

void log_event_report(void *source, int level, const char *message)
{
	wchar_t thread[20];
	const wchar_t *strings[2];
	WORD type;

	if (NULL == source)
		return;

	switch (level) {
	case LOGLEVEL_CRITICAL:
	case LOGLEVEL_ERROR:
		type = EVENTLOG_ERROR_TYPE;
		break;
	case LOGLEVEL_WARNING:
		type = EVENTLOG_WARNING_TYPE;
		break;
	default:
		type = EVENTLOG_INFORMATION_TYPE;
		break;
	}

	bounded_wprintf_fit(thread, NVN_ARRAY_SIZE(thread), L"[%li]: ", nvn_thread_id());

	/* Plain heap memory: the out-of-memory path logs through here. */
	int count = MultiByteToWideChar(CP_UTF8, 0, message, -1, NULL, 0);
	wchar_t *wide = 0 < count ? static_cast<wchar_t *>(malloc(sizeof(wchar_t) * static_cast<size_t>(count))) : NULL;

	if (NULL == wide || 0 == MultiByteToWideChar(CP_UTF8, 0, message, -1, wide, count)) {
		free(wide);
		return;
	}

	strings[0] = thread;
	strings[1] = wide;
	ReportEventW(static_cast<HANDLE>(source), type, 0, 1, NULL, 2, 0, strings, NULL);
	free(wide);
}

void log_event_source_close(void *source)
{
	DeregisterEventSource(static_cast<HANDLE>(source));
}
