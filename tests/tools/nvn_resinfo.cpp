/* Test helper: prints the version strings of a program's resources and message 1 of its
 * message table rendered with two insertion strings, as the event viewer would. */
#include <windows.h>

#include <stdio.h>

namespace {

// These types carry the WINAPI calling convention. The casts from GetProcAddress hide a wrong
// signature from the compiler, so it would show only at the call.
typedef DWORD(WINAPI *size_fn)(LPCWSTR, LPDWORD);
typedef BOOL(WINAPI *info_fn)(LPCWSTR, DWORD, DWORD, LPVOID);
typedef BOOL(WINAPI *query_fn)(LPCVOID, LPCWSTR, LPVOID *, PUINT);

void print_utf8(const char *label, const wchar_t *text)
{
	char buffer[1024];

	// The length -1 includes the terminating zero, so a successful conversion leaves buffer ready
	// for printf. A text that needs more than 1024 bytes makes the call return 0, and the label is
	// then printed with an empty value.
	if (0 == WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof(buffer), NULL, NULL))
		buffer[0] = '\0';
	printf("%s=%s\n", label, buffer);
}

int print_version_strings(const wchar_t *path)
{
	static const char *const names[] = {"CompanyName", "FileDescription", "FileVersion", "InternalName",
	                                    "OriginalFilename", "ProductName", "ProductVersion", "Comments"};
	/* version.dll is loaded at run time so this helper links with nothing special. */
	HMODULE version = LoadLibraryW(L"version.dll");
	size_fn get_size = version ? (size_fn)(void *)GetProcAddress(version, "GetFileVersionInfoSizeW") : NULL;
	info_fn get_info = version ? (info_fn)(void *)GetProcAddress(version, "GetFileVersionInfoW") : NULL;
	query_fn query = version ? (query_fn)(void *)GetProcAddress(version, "VerQueryValueW") : NULL;
	DWORD handle = 0, size;
	void *data, *value;
	UINT length;

	if (NULL == get_size || NULL == get_info || NULL == query || 0 == (size = get_size(path, &handle)))
	{
		printf("error=no version information (%lu)\n", GetLastError());
		return 1;
	}

	data = malloc(size);
	if (NULL == data || !get_info(path, 0, size, data))
	{
		printf("error=cannot read version information (%lu)\n", GetLastError());
		return 1;
	}

	if (query(data, L"\\", &value, &length) && sizeof(VS_FIXEDFILEINFO) <= length)
	{
		const VS_FIXEDFILEINFO *fixed = (const VS_FIXEDFILEINFO *)value;

		printf("FILEVERSION=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
		       HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
		printf("PRODUCTVERSION=%u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
		       LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
		       LOWORD(fixed->dwProductVersionLS));
	}

	for (const char *name : names)
	{
		wchar_t key[128];

		swprintf(key, 128, L"\\StringFileInfo\\040904B0\\%hs", name);
		if (query(data, key, &value, &length) && 0 < length)
			print_utf8(name, (const wchar_t *)value);
	}

	free(data);
	return 0;
}

int print_message(const wchar_t *path, const char *first, const char *second)
{
	HMODULE module = LoadLibraryExW(path, NULL, LOAD_LIBRARY_AS_DATAFILE);
	wchar_t inserts[2][256];
	DWORD_PTR args[2] = {(DWORD_PTR)inserts[0], (DWORD_PTR)inserts[1]};
	wchar_t *text = NULL;

	MultiByteToWideChar(CP_UTF8, 0, first, -1, inserts[0], 256);
	MultiByteToWideChar(CP_UTF8, 0, second, -1, inserts[1], 256);

	// The module is tested first because FormatMessageW would search the running program itself if
	// given a null module. With ALLOCATE_BUFFER the call stores a pointer in text, hence the cast
	// and the LocalFree below.
	if (NULL == module ||
	    0 == FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
	                            FORMAT_MESSAGE_ARGUMENT_ARRAY,
	                        module, 1, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), (LPWSTR)&text, 0,
	                        (va_list *)args))
	{
		printf("error=no message 1 (%lu)\n", GetLastError());
		return 1;
	}

	/* Brackets show that the rendering adds nothing around the two strings. */
	wchar_t framed[600];
	swprintf(framed, 600, L"<%ls>", text);
	print_utf8("message", framed);
	LocalFree(text);
	FreeLibrary(module);
	return 0;
}

}  // namespace

int main(int argc, char **argv)
{
	wchar_t path[MAX_PATH];

	if (argc != 4)
	{
		fprintf(stderr, "usage: nvn_resinfo <program> <insert 1> <insert 2>\n");
		return 2;
	}

	MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, MAX_PATH);

	int ret = print_version_strings(path);

	// The message is tried even when the version strings failed. Either failure gives exit code 1;
	// 2 is kept for wrong usage.
	return print_message(path, argv[2], argv[3]) | ret;
}
