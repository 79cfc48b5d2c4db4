/* Test helper: an application writing a numbered log under Windows' own file rules and
 * rotating it while the agent reads it.
 *
 *   log_writer <directory> <mode> <lines per second> <seconds> <rotate bytes>
 *
 * Writes "app.log" lines "<n> ...padding...\n", n from 1, and rotates when the file
 * reaches <rotate bytes>:
 *   rename    app.log.8 -> app.log.9, ... app.log.1 -> app.log.2, app.log -> app.log.1, new app.log
 *   truncate  shifts the copies as rename does, copies app.log to app.log.1, then
 *             truncates app.log and writes on in it
 *   recreate  deletes app.log and creates it anew, once the reader has shipped the file:
 *             deleting destroys what was not read, so, as an application that deletes its
 *             logs once collected, it waits until the file "shipped" in the directory
 *             holds a line number at least that of the file's last line
 * Every rename, copy, truncation and deletion that fails (as one would against a reader
 * that does not share the file) is reported on standard error; the exit status is the
 * number of such failures. At the end it prints "lines <count>".
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

std::wstring directory;
int failures;

std::wstring path_of(const wchar_t *name)
{
	return directory + L"\\" + name;
}

void report(const char *operation)
{
	fprintf(stderr, "%s failed: error %lu\n", operation, GetLastError());
	failures++;
}

HANDLE open_log(DWORD disposition)
{
	HANDLE h = CreateFileW(path_of(L"app.log").c_str(), GENERIC_WRITE,
	                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, disposition,
	                       FILE_ATTRIBUTE_NORMAL, NULL);

	if (INVALID_HANDLE_VALUE == h) {
		report("CreateFileW");
		exit(100);
	}

	SetFilePointer(h, 0, NULL, FILE_END);
	return h;
}

void move(const wchar_t *from, const wchar_t *to)
{
	if (INVALID_FILE_ATTRIBUTES == GetFileAttributesW(path_of(from).c_str()))
		return;

	if (!MoveFileExW(path_of(from).c_str(), path_of(to).c_str(), MOVEFILE_REPLACE_EXISTING))
		report("MoveFileExW");
}

/* Nine backups, so that a reader well behind the writer still finds what it has not read. */
void shift_backups(void)
{
	for (int i = 8; 1 <= i; i--) {
		wchar_t from[16], to[16];

		swprintf(from, 16, L"app.log.%d", i);
		swprintf(to, 16, L"app.log.%d", i + 1);
		move(from, to);
	}
}

/* The number in the file "shipped", or 0. */
long shipped(void)
{
	HANDLE h = CreateFileW(path_of(L"shipped").c_str(), GENERIC_READ,
	                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
	                       FILE_ATTRIBUTE_NORMAL, NULL);
	char text[32] = "";
	DWORD n = 0;

	if (INVALID_HANDLE_VALUE == h)
		return 0;

	ReadFile(h, text, sizeof(text) - 1, &n, NULL);
	CloseHandle(h);
	text[n] = '\0';

	return atol(text);
}

HANDLE rotate(HANDLE h, const char *mode, long last_line)
{
	if (0 == strcmp(mode, "rename")) {
		CloseHandle(h);
		shift_backups();
		move(L"app.log", L"app.log.1");
		return open_log(CREATE_NEW);
	}

	if (0 == strcmp(mode, "truncate")) {
		shift_backups();

		if (!CopyFileW(path_of(L"app.log").c_str(), path_of(L"app.log.1").c_str(), FALSE))
			report("CopyFileW");

		if (INVALID_SET_FILE_POINTER == SetFilePointer(h, 0, NULL, FILE_BEGIN) || !SetEndOfFile(h))
			report("SetEndOfFile");

		return h;
	}

	CloseHandle(h);

	for (ULONGLONG start = GetTickCount64(); shipped() < last_line; Sleep(50)) {
		if (GetTickCount64() - start > 120000) {
			fprintf(stderr, "line %ld was not shipped in time\n", last_line);
			failures++;
			break;
		}
	}

	if (!DeleteFileW(path_of(L"app.log").c_str()))
		report("DeleteFileW");

	return open_log(CREATE_NEW);
}

}  // namespace

int main(int argc, char **argv)
{
	if (6 > argc) {
		fprintf(stderr, "usage: log_writer directory rename|truncate|recreate rate seconds rotate_bytes\n");
		return 100;
	}

	wchar_t wide[MAX_PATH];
	MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, wide, MAX_PATH);
	directory = wide;

	const char *mode = argv[2];
	const long rate = atol(argv[3]), seconds = atol(argv[4]);
	const long long rotate_bytes = atoll(argv[5]);
	const long total = rate * seconds;
	const std::string padding(40, '.');
	HANDLE h = open_log(CREATE_ALWAYS);
	long long size = 0;
	long n = 0;
	ULONGLONG start = GetTickCount64();

	/* Lines go out in ticks of 10 ms, as many as the rate allows by then. */
	while (n < total) {
		long due = static_cast<long>((GetTickCount64() - start) * rate / 1000);
		std::string batch;

		if (due > total)
			due = total;

		while (n < due) {
			n++;
			batch += std::to_string(n) + " " + padding + "\n";
		}

		if (!batch.empty()) {
			DWORD written;

			if (!WriteFile(h, batch.data(), static_cast<DWORD>(batch.size()), &written, NULL) ||
			    written != batch.size())
				report("WriteFile");

			size += static_cast<long long>(batch.size());
		}

		if (size >= rotate_bytes) {
			h = rotate(h, mode, n);
			size = 0;
		}

		Sleep(10);
	}

	CloseHandle(h);
	printf("lines %ld\n", n);

	return failures;
}
