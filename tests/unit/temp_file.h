/* A test's own file with the given bytes, open for reading with the agent's shared open,
 * closed and removed at the end of the test; and the wide terminators to write in it. */
#ifndef NVN_TESTS_TEMP_FILE_H
#define NVN_TESTS_TEMP_FILE_H

#include "temp_path.h"
#include "nvncommon/file.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

/* The terminators of the 2- and 4-byte little-endian encodings, for writing such files. */
inline const std::string U16_CR("\r\0", 2), U16_LF("\n\0", 2);
inline const std::string U32_CR("\r\0\0\0", 4), U32_LF("\n\0\0\0", 4);

class temp_file : public testing::Test {
protected:
	std::string path;
	int fd = -1;

	void write_file(const std::string &data)
	{
		path = test_temp_path(std::string("temp_file_") +
		       testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");

		FILE *f = fopen(path.c_str(), "wb");

		ASSERT_NE(nullptr, f);
		ASSERT_EQ(data.size(), fwrite(data.data(), 1, data.size(), f));
		fclose(f);
		fd = nvn_open_shared(path.c_str());
		ASSERT_NE(-1, fd);
	}

	void TearDown() override
	{
		if (-1 != fd)
			nvn_file_close(fd);

		if (!path.empty())
			remove(path.c_str());
	}
};

#endif
