/* What the process items should see of the test process itself: its image name and the
 * account it runs under. */
#ifndef NVN_TESTS_OWN_PROCESS_H
#define NVN_TESTS_OWN_PROCESS_H

#include "nvncommon/common.h"
#include "nvncommon/wide.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>
#include <string>

inline std::string own_name(void)
{
	wchar_t path[MAX_PATH];
	DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
	const wchar_t *base = path;

	for (DWORD i = 0; i < n; i++) {
		if (L'\\' == path[i] || L'/' == path[i])
			base = path + i + 1;
	}

	char *utf8 = wide_to_utf8(base);
	std::string name = utf8;

	free(utf8);

	return name;
}

inline std::string own_user(void)
{
	wchar_t name[256];
	DWORD size = NVN_ARRAY_SIZE(name);

	EXPECT_NE(0, GetUserNameW(name, &size));

	char *utf8 = wide_to_utf8(name);
	std::string user = utf8;

	free(utf8);

	return user;
}

#endif
