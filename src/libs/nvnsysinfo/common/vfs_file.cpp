/* File items: size, times and existence, contents, line search and checksums of one file
 * named by UTF-8 path. Files are read through the shared open, so an item never keeps a
 * writer from rotating its file. */
#include "nvnsysinfo/handlers.h"

#include "nvncommon/codepage.h"
#include "nvncommon/file.h"
#include "nvncommon/key.h"
#include "nvncommon/md5.h"
#include "nvncommon/regexp.h"
#include "nvnsysinfo/item_settings.h"
#include "nvncommon/str.h"
#include "nvncommon/clock.h"

#include <stdio.h>
#include <string.h>

namespace {

const size_t PATH_PARAM_SIZE = 2048;
const size_t ENCODING_PARAM_SIZE = 32;
const int LINE_BUFFER_SIZE = 65536;
const uint64_t CONTENTS_LIMIT = 65536;
const unsigned CHECKSUM_BLOCK = 16384;

/* The seconds since the handler began are past Timeout. */
bool timed_out(double start)
{
	return time_now_seconds() - start > item_config.timeout;
}

/* The file parameter of an item of at most max_params parameters. */
bool file_param(const char *params, int max_params, char *path)
{
	return param_count(params) <= max_params && 0 == param_get(params, 1, path, PATH_PARAM_SIZE);
}

/* An optional encoding parameter, upper-cased; one that does not fit counts as empty. */
void encoding_param(const char *params, int n, char *encoding)
{
	if (0 != param_get(params, n, encoding, ENCODING_PARAM_SIZE))
		*encoding = '\0';

	to_upper_in_place(encoding);
}

/* Feeds the whole file to consume in blocks, watching the clock; SUCCEED at its end. */
template <typename Consume>
int read_blocks(const char *path, double start, Consume consume)
{
	unsigned char buffer[CHECKSUM_BLOCK];
	int fd = nvn_open_shared(path), n, ret = FAIL;

	if (-1 == fd)
		return FAIL;

	if (timed_out(start))
		goto out;

	while (0 < (n = nvn_file_read(fd, buffer, sizeof(buffer)))) {
		if (SUCCEED != consume(buffer, static_cast<size_t>(n)) || timed_out(start))
			goto out;
	}

	if (0 == n)
		ret = SUCCEED;
out:
	nvn_file_close(fd);

	return ret;
}

/* The first line of the file that matches pattern, converted and with its terminator;
 * NULL at the end. FAIL on an open or read error or a timeout. */
int find_matching_line(const char *path, const char *pattern, const char *encoding, double start,
                       char **line)
{
	char *buffer = static_cast<char *>(NVN_MALLOC(NULL, LINE_BUFFER_SIZE));
	int fd = nvn_open_shared(path), n, ret = FAIL;

	*line = NULL;

	if (-1 == fd)
		goto out;

	if (timed_out(start))
		goto close;

	while (0 < (n = nvn_read_line(fd, buffer, LINE_BUFFER_SIZE, encoding))) {
		if (timed_out(start))
			goto close;

		char *utf8 = convert_to_utf8(buffer, static_cast<size_t>(n), encoding);

		if (NULL != nvn_regexp_search(utf8, pattern, NULL)) {
			*line = utf8;
			break;
		}

		free(utf8);
	}

	if (0 <= n)
		ret = SUCCEED;
close:
	nvn_file_close(fd);
out:
	free(buffer);

	return ret;
}

/* The file, regexp and encoding parameters of the search items, and the first matching
 * line (NULL when none matches). */
int search_file(const char *params, char **line)
{
	char path[PATH_PARAM_SIZE], pattern[2048], encoding[ENCODING_PARAM_SIZE];
	double start = time_now_seconds();

	if (!file_param(params, 3, path) || 0 != param_get(params, 2, pattern, sizeof(pattern)))
		return FAIL;

	encoding_param(params, 3, encoding);

	return find_matching_line(path, pattern, encoding, start, line);
}

/* The POSIX cksum CRC table of polynomial 0x04C11DB7, most significant bit first. */
struct crc_table {
	uint32_t entries[256];

	crc_table()
	{
		for (uint32_t i = 0; i < 256; i++) {
			uint32_t c = i << 24;

			for (int bit = 0; bit < 8; bit++)
				c = 0 != (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;

			entries[i] = c;
		}
	}
};

const crc_table cksum_table;

uint32_t crc_step(uint32_t crc, unsigned char byte)
{
	return (crc << 8) ^ cksum_table.entries[((crc >> 24) ^ byte) & 0xFF];
}

}  // namespace

int vfs_file_size(const char *key, const char *params, unsigned flags, item_result *result)
{
	char path[PATH_PARAM_SIZE];
	nvn_file_status status;

	if (!file_param(params, 1, path) || 0 != nvn_file_stat(path, &status))
		return ITEM_FAIL;

	result_set_uint64(result, status.size);

	return ITEM_OK;
}

int vfs_file_time(const char *key, const char *params, unsigned flags, item_result *result)
{
	char path[PATH_PARAM_SIZE], mode[8];
	nvn_file_status status;
	size_t length;

	if (!file_param(params, 2, path) || 0 != nvn_file_stat(path, &status))
		return ITEM_FAIL;

	/* A mode too long for the buffer is none of the known ones, not an empty mode. */
	if (0 == param_length(params, 2, &length) && sizeof(mode) <= length)
		return ITEM_FAIL;

	if (0 != param_get(params, 2, mode, sizeof(mode)))
		*mode = '\0';

	if ('\0' == *mode || 0 == strcmp(mode, "modify"))
		result_set_uint64(result, static_cast<uint64_t>(status.mtime));
	else if (0 == strcmp(mode, "access"))
		result_set_uint64(result, static_cast<uint64_t>(status.atime));
	else if (0 == strcmp(mode, "change"))
		result_set_uint64(result, static_cast<uint64_t>(status.ctime));
	else
		return ITEM_FAIL;

	return ITEM_OK;
}

int vfs_file_exists(const char *key, const char *params, unsigned flags, item_result *result)
{
	char path[PATH_PARAM_SIZE];
	nvn_file_status status;

	if (!file_param(params, 1, path))
		return ITEM_FAIL;

	result_set_uint64(result, 0 == nvn_file_stat(path, &status) && NVN_FILE_REGULAR == status.type ? 1 : 0);

	return ITEM_OK;
}

int vfs_file_contents(const char *key, const char *params, unsigned flags, item_result *result)
{
	char path[PATH_PARAM_SIZE], encoding[ENCODING_PARAM_SIZE];
	double start = time_now_seconds();
	nvn_file_status status;
	char *buffer = NULL, *text = NULL;
	size_t capacity = 512, length = 0;
	uint64_t total = 0;
	int fd = -1, n, ret = ITEM_FAIL;

	if (!file_param(params, 2, path))
		return ITEM_FAIL;

	encoding_param(params, 2, encoding);

	if (0 != nvn_file_stat(path, &status) || timed_out(start) || CONTENTS_LIMIT < status.size)
		return ITEM_FAIL;

	if (-1 == (fd = nvn_open_shared(path)))
		return ITEM_FAIL;

	if (timed_out(start))
		goto out;

	buffer = static_cast<char *>(NVN_MALLOC(NULL, LINE_BUFFER_SIZE));
	text = static_cast<char *>(NVN_MALLOC(NULL, capacity));
	*text = '\0';

	while (0 < (n = nvn_read_line(fd, buffer, LINE_BUFFER_SIZE, encoding))) {
		/* The limit counts the bytes of the file, which may have grown since its status. */
		if (timed_out(start) || CONTENTS_LIMIT < (total += static_cast<uint64_t>(n)))
			goto out;

		char *utf8 = convert_to_utf8(buffer, static_cast<size_t>(n), encoding);

		strbuf_append(&text, &capacity, &length, utf8);
		free(utf8);
	}

	if (0 > n)
		goto out;

	trim_right(text, "\r\n");
	result_set_text(result, '\0' == *text ? "EOF" : text);
	ret = ITEM_OK;
out:
	nvn_file_close(fd);
	free(buffer);
	free(text);

	return ret;
}

int vfs_file_regexp(const char *key, const char *params, unsigned flags, item_result *result)
{
	char *line;

	if (SUCCEED != search_file(params, &line))
		return ITEM_FAIL;

	if (NULL == line) {
		result_set_string(result, "EOF");
	} else {
		trim_right(line, "\r\n ");
		result_set_string(result, line);
		free(line);
	}

	return ITEM_OK;
}

int vfs_file_regmatch(const char *key, const char *params, unsigned flags, item_result *result)
{
	char *line;

	if (SUCCEED != search_file(params, &line))
		return ITEM_FAIL;

	result_set_uint64(result, NULL != line ? 1 : 0);
	free(line);

	return ITEM_OK;
}

int vfs_file_md5sum(const char *key, const char *params, unsigned flags, item_result *result)
{
	char path[PATH_PARAM_SIZE], hex[2 * NVN_MD5_SIZE + 1];
	double start = time_now_seconds();
	unsigned char digest[NVN_MD5_SIZE];
	nvn_md5 *md5;

	if (!file_param(params, 1, path) || NULL == (md5 = nvn_md5_start()))
		return ITEM_FAIL;

	int ret = read_blocks(path, start, [md5](const unsigned char *data, size_t size) {
		return nvn_md5_add(md5, data, size);
	});

	if (SUCCEED != nvn_md5_finish(md5, digest) || SUCCEED != ret)
		return ITEM_FAIL;

	for (size_t i = 0; i < NVN_MD5_SIZE; i++)
		bounded_printf(hex + 2 * i, 3, "%02x", digest[i]);

	result_set_string(result, hex);

	return ITEM_OK;
}

int vfs_file_cksum(const char *key, const char *params, unsigned flags, item_result *result)
{
	char path[PATH_PARAM_SIZE];
	double start = time_now_seconds();
	uint32_t crc = 0;
	uint64_t length = 0;

	if (!file_param(params, 1, path))
		return ITEM_FAIL;

	int ret = read_blocks(path, start, [&crc, &length](const unsigned char *data, size_t size) {
		for (size_t i = 0; i < size; i++)
			crc = crc_step(crc, data[i]);

		length += size;
		return SUCCEED;
	});

	if (SUCCEED != ret)
		return ITEM_FAIL;

	for (uint64_t n = length; 0 != n; n >>= 8)
		crc = crc_step(crc, static_cast<unsigned char>(n & 0xFF));

	result_set_uint64(result, ~crc & 0xFFFFFFFFu);

	return ITEM_OK;
}
