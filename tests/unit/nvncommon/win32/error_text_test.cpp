/* Windows message-table error texts: missing messages and modules. */
#include "nvncommon/error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(windows_error_text, unknown_code_names_the_failed_lookup)
{
	std::string text = nvn_system_error_text(0x2000BEEFul);

	EXPECT_EQ(0u, text.find("[0x2000BEEF] unable to find message text [0x")) << text;
	EXPECT_EQ(']', text.back()) << text;
}

TEST(windows_error_text, module_text_needs_a_loaded_module)
{
	std::string text = nvn_module_error_text(0xC0000BB8ul, L"norvane_not_loaded.dll");

	/* ERROR_MOD_NOT_FOUND from GetModuleHandleW. */
	EXPECT_EQ(0u, text.find("[0xC0000BB8] unable to find message text: [0x0000007E] ")) << text;
}

TEST(windows_error_text, module_text_from_a_loaded_module)
{
	/* The system messages are a message table of kernelbase. */
	std::string text = nvn_module_error_text(2, L"kernelbase.dll");

	EXPECT_EQ(0u, text.find("[0x00000002] ")) << text;
	EXPECT_EQ(std::string::npos, text.find("unable to find")) << text;
}

}
