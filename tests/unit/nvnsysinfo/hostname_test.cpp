/* system.hostname parameters: which types give a name and which are refused. */

#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/sysinfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct hostname_case {
	const char *params;
	int expected;
	const char *same_as; /* params of another case that must give the same name */
};

TEST(SystemHostname, Types)
{
	const hostname_case cases[] = {
		{"", ITEM_OK, "netbios"},
		{"netbios", ITEM_OK, ""},
		{"\"netbios\"", ITEM_OK, ""},
		{"host", ITEM_OK, " host"},
		/* A parameter that cannot be read counts as empty. */
		{"\"host", ITEM_OK, ""},
		{"NETBIOS", ITEM_FAIL, NULL},
		{"fqdn", ITEM_FAIL, NULL},
		{"host,", ITEM_FAIL, NULL},
		{"netbios,host", ITEM_FAIL, NULL},
	};

	for (const hostname_case &c : cases) {
		SCOPED_TRACE(c.params);

		item_result result;

		result_init(&result);
		ASSERT_EQ(c.expected, system_hostname("system.hostname", c.params, 0, &result));

		if (ITEM_OK == c.expected) {
			ASSERT_TRUE(0 != (result.type & RESULT_STRING));
			EXPECT_NE('\0', *result.str);

			item_result other;

			result_init(&other);
			ASSERT_EQ(ITEM_OK, system_hostname("system.hostname", c.same_as, 0, &other));
			EXPECT_STREQ(result.str, other.str);
			result_free(&other);
		}

		result_free(&result);
	}
}

}
