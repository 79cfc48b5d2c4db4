/* Fuzzes the record reader of log checks over a file of the input's bytes: every encoding
 * width, filters, budgets and a store that refuses values; positions must stay within the
 * file and move forward, and the budgets must hold. */
#include "nvncommon/codepage.h"
#include "norvane_agent/logfiles/log_records.h"
#include "nvncommon/file.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

const char *const encodings[] = {"", "UTF-16", "UTF-16BE", "UTF-32", "UTF-32BE", "WINDOWS-1251", "UTF-8"};
const char *const patterns[] = {"", "a", "^[0-9]+$", "@missing", "(("};

uint64_t file_size, last_stored;
int refuse_after, stored;

int store(const char *, unsigned short, const char *, const char *, const char *value, uint64_t *lastlogsize,
          int *, uint32_t *, const char *, unsigned short *, uint32_t *, unsigned char)
{
	if (*lastlogsize > file_size || *lastlogsize < last_stored)
		abort();

	if (stored >= refuse_after)
		return -1;

	last_stored = *lastlogsize;
	stored++;
	return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static std::string path = [] {
		char name[] = "/tmp/nvn_fuzz_log_XXXXXX";
		int fd = mkstemp(name);

		if (-1 == fd)
			abort();
		close(fd);
		return std::string(name);
	}();

	if (2 > size)
		return 0;

	const char *encoding = encodings[data[0] % (sizeof(encodings) / sizeof(encodings[0]))];
	const char *pattern = patterns[(data[0] >> 3) % (sizeof(patterns) / sizeof(patterns[0]))];
	int budget = 1 + data[1] % 16;

	refuse_after = 0 != (data[1] & 0x80) ? (data[1] >> 4) % 4 : 1 << 30;
	stored = 0;
	last_stored = 0;
	data += 2;
	size -= 2;
	file_size = size;

	FILE *f = fopen(path.c_str(), "wb");

	if (NULL == f || size != fwrite(data, 1, size, f))
		abort();
	fclose(f);

	int fd = nvn_open_shared(path.c_str());
	uint64_t lastlogsize = 0;
	int mtime = 0, large_record = 0, incomplete = 0;
	int lines_to_analyze = 4 * budget, lines_to_send = budget;

	if (-1 == fd)
		abort();

	/* Passes until the file is worked off, as the active checks would run them. */
	for (int pass = 0; pass < 64; pass++) {
		lines_to_analyze = 4 * budget;
		lines_to_send = budget;

		if (0 != read_log_records(fd, &lastlogsize, &mtime, &large_record, &incomplete, encoding, NULL, 0,
		                          pattern, &lines_to_analyze, &lines_to_send, store, "s", 1, "h", "k"))
			abort();

		if (lastlogsize > size || lines_to_analyze < 0 || lines_to_send < 0)
			abort();

		if (refuse_after <= stored)
			refuse_after = stored + 1;

		if (nvn_file_seek(fd, static_cast<int64_t>(lastlogsize), SEEK_SET) < 0)
			abort();
	}

	nvn_file_close(fd);

	/* The conversions get the raw bytes too. */
	free(convert_to_utf8(reinterpret_cast<const char *>(data), size, encoding));

	return 0;
}
