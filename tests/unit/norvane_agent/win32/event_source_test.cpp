/* Event source registration: both values written, and a key that refuses them reported
 * with the system's reason instead of a registration that looks successful. */
#include "norvane_agent/core/service.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// Runs event_source_write_values against a scratch registry key under the current user, named by
// process ID so that parallel runs do not collide. The access rights each test passes to open_key
// decide whether writing can succeed. The fixture keeps the handle for reading values back, and
// TearDown closes it before deleting the key.
class EventSourceValues : public ::testing::Test {
protected:
	std::wstring key_name = L"Software\\NorvaneAgentTest\\event_source_" + std::to_wstring(GetCurrentProcessId());
	HKEY key = NULL;

	HKEY open_key(REGSAM access)
	{
		EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, key_name.c_str(), 0, NULL,
				REG_OPTION_VOLATILE, access, NULL, &key, NULL));
		return key;
	}

	void TearDown() override
	{
		if (NULL != key)
			RegCloseKey(key);
		RegDeleteKeyW(HKEY_CURRENT_USER, key_name.c_str());
	}
};

TEST_F(EventSourceValues, BothValuesAreWritten)
{
	wchar_t file[MAX_PATH];
	// Registry sizes are in bytes, so the buffer counts as sizeof(file), not MAX_PATH characters.
	DWORD types = 0, size = sizeof(types), file_size = sizeof(file);

	ASSERT_EQ(SUCCEED, event_source_write_values(open_key(KEY_SET_VALUE | KEY_QUERY_VALUE), L"C:\\agent.exe"));
	ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"TypesSupported", NULL, NULL, (BYTE *)&types, &size));
	EXPECT_EQ((DWORD)(EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE), types);
	ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"EventMessageFile", NULL, NULL, (BYTE *)file, &file_size));
	EXPECT_EQ(std::wstring(L"C:\\agent.exe"), file);
}

TEST_F(EventSourceValues, RefusedValueIsReportedAsAFailure)
{
	::testing::internal::CaptureStderr();
	// The handle lacks KEY_SET_VALUE, so Windows refuses the write with access denied, code 5, the
	// 0x00000005 expected below.
	int ret = event_source_write_values(open_key(KEY_QUERY_VALUE), L"C:\\agent.exe");
	std::string err = ::testing::internal::GetCapturedStderr();

	EXPECT_EQ(FAIL, ret);
	EXPECT_NE(std::string::npos, err.find("unable to register event source [Norvane Agent]: [0x00000005] ")) << err;
	EXPECT_EQ(std::string::npos, err.find("successfully")) << err;
}

} // namespace
