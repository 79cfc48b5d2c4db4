/* Linked only into the agent's test build: with NVN_TEST_EVENTLOG_DIR set, event log "X"
 * is read from the file "X.evt" in that folder instead of from the system, which keeps
 * no records under Wine. The file holds the oldest record number (32-bit little-endian)
 * and then the records, each in the platform's layout; tests rewrite it while the agent
 * runs. Without the variable the build reads the system's logs like the product. */
#include "norvane_agent/eventlog/eventlog.h"

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

const wchar_t VARIABLE[] = L"NVN_TEST_EVENTLOG_DIR";

struct file_log {
	uint32_t oldest;
	std::vector<unsigned char> data;
	std::vector<size_t> offsets;
};

uint32_t get_le32(const unsigned char *p)
{
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

unsigned long read_file(const std::wstring &path, std::vector<unsigned char> &data)
{
	HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
			OPEN_EXISTING, 0, NULL);
	unsigned char chunk[65536];
	DWORD got;

	if (INVALID_HANDLE_VALUE == f)
		return GetLastError();

	while (ReadFile(f, chunk, sizeof(chunk), &got, NULL) && 0 < got)
		data.insert(data.end(), chunk, chunk + got);

	CloseHandle(f);

	return 0;
}

unsigned long file_open(const wchar_t *log_name, void **handle)
{
	wchar_t dir[MAX_PATH];
	DWORD n = GetEnvironmentVariableW(VARIABLE, dir, MAX_PATH);
	file_log *log = new file_log();
	unsigned long error;

	if (0 == n || MAX_PATH <= n) {
		delete log;
		return ERROR_ENVVAR_NOT_FOUND;
	}

	if (0 != (error = read_file(std::wstring(dir) + L"\\" + log_name + L".evt", log->data))) {
		delete log;
		return error;
	}

	if (log->data.size() < 4) {
		delete log;
		return ERROR_EVENTLOG_FILE_CORRUPT;
	}

	log->oldest = get_le32(log->data.data());

	/* A record shorter than its length word or running past the file ends the log. */
	for (size_t at = 4; at + 4 <= log->data.size();) {
		size_t length = get_le32(log->data.data() + at);

		if (length < 4 || log->data.size() - at < length)
			break;

		log->offsets.push_back(at);
		at += length;
	}

	*handle = log;

	return 0;
}

unsigned long file_count(void *handle, uint32_t *count)
{
	*count = (uint32_t)static_cast<file_log *>(handle)->offsets.size();
	return 0;
}

unsigned long file_oldest(void *handle, uint32_t *oldest)
{
	*oldest = static_cast<file_log *>(handle)->oldest;
	return 0;
}

/* The system's rules: as many whole records as fit, or the size of the first one. */
unsigned long file_read(void *handle, uint32_t number, unsigned char *buffer, uint32_t size, uint32_t *bytes_read,
                        uint32_t *bytes_needed)
{
	file_log *log = static_cast<file_log *>(handle);
	size_t used = 0;

	if (number < log->oldest || number - log->oldest >= log->offsets.size())
		return ERROR_INVALID_PARAMETER;

	for (size_t i = number - log->oldest; i < log->offsets.size(); i++) {
		size_t length = get_le32(log->data.data() + log->offsets[i]);

		if (used + length > size) {
			if (0 == used) {
				*bytes_needed = (uint32_t)length;
				return ERROR_INSUFFICIENT_BUFFER;
			}
			break;
		}

		memcpy(buffer + used, log->data.data() + log->offsets[i], length);
		used += length;
	}

	*bytes_read = (uint32_t)used;

	return 0;
}

void file_close(void *handle)
{
	delete static_cast<file_log *>(handle);
}

const eventlog_reader file_reader = {file_open, file_count, file_oldest, file_read, file_close};

/* Runs before main: the object is linked into the test build directly, never from a library. */
const bool installed = [] {
	if (0 != GetEnvironmentVariableW(VARIABLE, NULL, 0))
		eventlog_use_reader(&file_reader);
	return true;
}();

}
