/* Asking an item handler directly in the tests of the Windows items: the result code,
 * and the value of the expected type (a failure of the test when it is missing). */
#ifndef NVN_TESTS_ITEM_ASK_H
#define NVN_TESTS_ITEM_ASK_H

#include "nvnsysinfo/sysinfo.h"

#include <gtest/gtest.h>

#include <string>

inline int ask(item_handler handler, const std::string &params, item_result *result)
{
	result_init(result);
	return handler("item", params.c_str(), 0, result);
}

inline void expect_fail(item_handler handler, const std::string &params)
{
	item_result result;

	EXPECT_EQ(ITEM_FAIL, ask(handler, params, &result)) << params;
	result_free(&result);
}

inline uint64_t ask_uint64(item_handler handler, const std::string &params)
{
	item_result result;
	uint64_t value = 0;

	EXPECT_EQ(ITEM_OK, ask(handler, params, &result)) << params;
	if (RESULT_UINT64 == result.type)
		value = result.uint64;
	else
		ADD_FAILURE() << params << " gave no number";
	result_free(&result);

	return value;
}

inline double ask_double(item_handler handler, const std::string &params)
{
	item_result result;
	double value = -1;

	EXPECT_EQ(ITEM_OK, ask(handler, params, &result)) << params;
	if (RESULT_DOUBLE == result.type)
		value = result.dbl;
	else
		ADD_FAILURE() << params << " gave no number";
	result_free(&result);

	return value;
}

inline std::string ask_text(item_handler handler, const std::string &params)
{
	item_result result;
	std::string value;

	EXPECT_EQ(ITEM_OK, ask(handler, params, &result)) << params;
	if (RESULT_STRING == result.type)
		value = result.str;
	else
		ADD_FAILURE() << params << " gave no text";
	result_free(&result);

	return value;
}

#endif
