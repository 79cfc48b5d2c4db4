/* Test helper for command execution: writes exact amounts of output, output with a
 * zero byte, or starts a lingering child copy of itself that records its process id.
 *
 *   spawn_child write <count>                 <count> bytes of "a" on standard output
 *   spawn_child zero                          "ab", a zero byte, "cd"; then "ef" a moment later
 *   spawn_child tree <marker> inherit|detach linger|exit
 *                                             starts "linger <marker>" (inheriting the
 *                                             standard handles or not), waits for the
 *                                             marker, prints "started", then stays or ends
 *   spawn_child linger <marker>               writes its process id to <marker>, sleeps 60 s
 *   spawn_child sleep <ms>                    prints nothing, sleeps <ms> milliseconds
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

/* Bounded, so that a helper left behind by a failing test still goes away. */
const DWORD LINGER_MS = 60000;
const DWORD MARKER_WAIT_MS = 20000;

int write_all(const char *data, DWORD size)
{
	HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);

	while (size > 0) {
		DWORD written = 0;

		if (!WriteFile(out, data, size, &written, NULL))
			return 1;
		data += written;
		size -= written;
	}

	return 0;
}

int write_count(unsigned long count)
{
	char block[8192];

	memset(block, 'a', sizeof(block));

	while (count > 0) {
		DWORD n = count < sizeof(block) ? (DWORD)count : (DWORD)sizeof(block);

		if (0 != write_all(block, n))
			return 1;
		count -= n;
	}

	return 0;
}

int linger(const char *marker)
{
	char tmp[MAX_PATH + 8], text[32];
	FILE *f;

	snprintf(tmp, sizeof(tmp), "%s.tmp", marker);
	snprintf(text, sizeof(text), "%lu", (unsigned long)GetCurrentProcessId());

	if (NULL == (f = fopen(tmp, "w")))
		return 1;
	fputs(text, f);
	fclose(f);

	/* Renamed into place so that a reader never sees a half-written id. */
	if (!MoveFileExA(tmp, marker, MOVEFILE_REPLACE_EXISTING))
		return 1;

	Sleep(LINGER_MS);
	return 0;
}

int tree(const char *self, const char *marker, int inherit, int stay)
{
	char command_line[3 * MAX_PATH];
	STARTUPINFOA si;
	PROCESS_INFORMATION pi;
	DWORD waited = 0;

	snprintf(command_line, sizeof(command_line), "\"%s\" linger \"%s\"", self, marker);

	ZeroMemory(&si, sizeof(si));
	si.cb = sizeof(si);

	if (!inherit) {
		/* No standard handles at all: the child cannot hold the parent's pipe open. */
		si.dwFlags = STARTF_USESTDHANDLES;
		si.hStdInput = si.hStdOutput = si.hStdError = NULL;
	}

	if (!CreateProcessA(NULL, command_line, NULL, NULL, inherit ? TRUE : FALSE, 0, NULL, NULL, &si, &pi)) {
		fprintf(stderr, "CreateProcess failed: %lu\n", (unsigned long)GetLastError());
		return 1;
	}

	CloseHandle(pi.hThread);
	CloseHandle(pi.hProcess);

	while (INVALID_FILE_ATTRIBUTES == GetFileAttributesA(marker) && waited < MARKER_WAIT_MS) {
		Sleep(20);
		waited += 20;
	}

	if (0 != write_all("started", 7))
		return 1;

	if (stay)
		Sleep(LINGER_MS);

	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	if (3 == argc && 0 == strcmp(argv[1], "write"))
		return write_count(strtoul(argv[2], NULL, 10));

	if (2 == argc && 0 == strcmp(argv[1], "zero")) {
		if (0 != write_all("ab\0cd", 5))
			return 1;
		/* Well past the reader's polling interval, so that this is a piece of its own. */
		Sleep(300);
		return write_all("ef", 2);
	}

	if (3 == argc && 0 == strcmp(argv[1], "sleep")) {
		Sleep((DWORD)strtoul(argv[2], NULL, 10));
		return 0;
	}

	if (3 == argc && 0 == strcmp(argv[1], "linger"))
		return linger(argv[2]);

	if (5 == argc && 0 == strcmp(argv[1], "tree")) {
		char self[MAX_PATH];

		GetModuleFileNameA(NULL, self, sizeof(self));
		return tree(self, argv[2], 0 == strcmp(argv[3], "inherit"), 0 == strcmp(argv[4], "linger"));
	}

	fprintf(stderr, "usage: spawn_child write <count> | zero | tree <marker> inherit|detach linger|exit"
	        " | linger <marker> | sleep <ms>\n");
	return 2;
}
