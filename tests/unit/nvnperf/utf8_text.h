/* A wide text as UTF-8 for the counter tests' comparisons, "<none>" for null. */
#ifndef NVN_TEST_UTF8_TEXT_H
#define NVN_TEST_UTF8_TEXT_H

#include "nvncommon/wide.h"

#include <stdlib.h>
#include <string>

inline std::string utf8(const wchar_t *text)
{
	if (nullptr == text)
		return "<none>";

	char *u = wide_to_utf8(text);
	std::string s(u);

	free(u);
	return s;
}

#endif
