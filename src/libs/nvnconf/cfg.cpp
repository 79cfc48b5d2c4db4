/* Configuration file reader: line syntax, Include nesting, integer values with size
 * suffixes and range checks, strict names and the mandatory check. */
#include "nvnconf/cfg.h"

#include "nvncommon/str.h"
#include "nvnlog/log.h"
#include "nvncommon/number.h"
#include "nvncommon/wide.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* Internal result of the main file when it is optional and cannot be opened. */
const int CFG_NOT_OPENED = 1;

/* A UTF-8 byte order mark, as some Windows editors write at the start of a file. */
const char UTF8_BOM[] = "\xEF\xBB\xBF";

/* Opens a configuration file by its UTF-8 name. A directory is refused here because
 * the C runtime of some platforms opens it and only fails on the first read. */
FILE *open_config_file(const char *path)
{
	int flags = O_RDONLY;
#ifdef O_TEXT
	flags |= O_TEXT;
#endif
	int fd = open_utf8_path(path, flags);

	if (-1 == fd)
		return NULL;

	struct stat st;

	if (0 == fstat(fd, &st) && S_ISDIR(st.st_mode)) {
		close(fd);
		errno = EISDIR;
		return NULL;
	}

	FILE *file = fdopen(fd, "r");

	if (NULL == file) {
		int saved = errno;

		close(fd);
		errno = saved;
	}

	return file;
}

/* Digits with an optional upper-case K, M, G or T multiplier of 1024 powers; a product
 * beyond 64 bits is refused rather than wrapped to a small, acceptable number. */
int parse_config_uint(const char *value, uint64_t *number)
{
	uint64_t n;

	if (SUCCEED != parse_uint64_suffixed(value, "KMGT", &n))
		return FAIL;

	/* "2G" is the usual way of asking for the largest 32-bit value. */
	if (UINT64_C(2147483648) == n)
		n = INT32_MAX;

	*number = n;
	return SUCCEED;
}

/* The number must fit the row's range; with max 0 the bound is what a 32-bit
 * destination can hold, so a value is never cut to its low bits. */
int config_int_in_range(uint64_t n, const config_param *row)
{
	if (0 <= row->min && n < (uint64_t)row->min)
		return FAIL;

	if (0 != row->max) {
		if (0 > row->max || n > (uint64_t)row->max)
			return FAIL;
	}
	else if (n > (uint64_t)INT32_MAX) {
		return FAIL;
	}

	return SUCCEED;
}

[[noreturn]] void config_exit(FILE *file)
{
	fclose(file);
	exit(EXIT_FAILURE);
}

/* Applies one "name = value" line to every table row of that name; true when a row matched. */
bool apply_parameter(FILE *file, const char *path, int line_number, const char *name, const char *value,
		const config_param *table)
{
	bool matched = false;

	for (const config_param *row = table; NULL != row->name; row++) {
		if (0 != strcmp(row->name, name))
			continue;

		matched = true;
		nvn_log(LOGLEVEL_DEBUG, "accepted configuration parameter: '%s' = '%s'", name, value);

		switch (row->type) {
		case PARAM_INT: {
			uint64_t n;

			if (SUCCEED != parse_config_uint(value, &n) || SUCCEED != config_int_in_range(n, row)) {
				nvn_print_error("wrong value of [%s] in config file [%s], line %d", row->name, path,
						line_number);
				config_exit(file);
			}

			*(int32_t *)row->destination = (int32_t)n;
			break;
		}
		case PARAM_STRING: {
			char **text = (char **)row->destination;

			*text = NVN_STRDUP(*text, value);
			break;
		}
		case PARAM_STRING_LIST:
			text_list_append((char ***)row->destination, value);
			break;
		default:
			NVN_IMPOSSIBLE();
			config_exit(file);
		}
	}

	return matched;
}

int load_config_file(const char *path, const config_param *table, int optional, int strict, int depth)
{
	if (CFG_MAX_INCLUDE_DEPTH < depth) {
		nvn_print_error("Recursion detected! Skipped processing of '%s'.", path);
		return FAIL;
	}

	FILE *file = open_config_file(path);

	if (NULL == file) {
		if (1 == depth && 0 != optional)
			return CFG_NOT_OPENED;

		nvn_print_error("cannot open config file [%s]: %s", path, nvn_errno_text(errno));
		exit(EXIT_FAILURE);
	}

	char line[CFG_LINE_SIZE];
	int line_number = 0;

	/* fgets hands a line longer than the buffer over in pieces; each piece counts as a line. */
	while (NULL != fgets(line, sizeof(line), file)) {
		line_number++;

		char *start = line;

		if (1 == line_number && 0 == strncmp(start, UTF8_BOM, sizeof(UTF8_BOM) - 1))
			start += sizeof(UTF8_BOM) - 1;

		trim_left(start, " \t");
		trim_right(start, " \t\r\n");

		if ('\0' == *start || '#' == *start)
			continue;

		char *equals = strchr(start, '=');

		if (NULL == equals) {
			nvn_print_error("invalid entry [%s] (not following \"parameter=value\" notation) in config file [%s], line %d",
					start, path, line_number);
			config_exit(file);
		}

		*equals = '\0';

		char *name = start;
		char *value = equals + 1;

		trim_right(name, " \t\r\n");
		trim_left(value, " \t");

		nvn_log(LOGLEVEL_DEBUG, "cfg: para: [%s] val [%s]", name, value);

		if (0 == strcmp(name, "Include")) {
			if (FAIL == load_config_file(value, table, 0, strict, depth + 1)) {
				fclose(file);
				return FAIL;
			}

			continue;
		}

		if (!apply_parameter(file, path, line_number, name, value, table) && 1 == strict) {
			nvn_print_error("unknown parameter [%s] in config file [%s], line %d", name, path, line_number);
			config_exit(file);
		}
	}

	/* A read error would leave the settings half applied without anyone noticing. */
	if (0 != ferror(file)) {
		nvn_print_error("cannot read config file [%s]: %s", path, nvn_errno_text(errno));
		config_exit(file);
	}

	fclose(file);
	return SUCCEED;
}

void check_mandatory(const char *path, const config_param *table)
{
	for (const config_param *row = table; NULL != row->name; row++) {
		if (PARAM_MANDATORY != row->mandatory)
			continue;

		bool missing = false;

		if (PARAM_INT == row->type)
			missing = 0 == *(const int32_t *)row->destination;
		else if (PARAM_STRING == row->type)
			missing = NULL == *(char *const *)row->destination;

		if (missing) {
			nvn_print_error("missing mandatory parameter [%s] in config file [%s]", row->name,
					NULL != path ? path : "(null)");
			exit(EXIT_FAILURE);
		}
	}
}

}

int nvn_cfg_load(const char *path, const config_param *table, int optional, int strict)
{
	int ret = SUCCEED;

	if (NULL != path) {
		ret = load_config_file(path, table, optional, strict, 1);

		/* An optional file that cannot be opened is skipped together with the check. */
		if (CFG_NOT_OPENED == ret)
			return SUCCEED;
	}

	check_mandatory(path, table);

	return ret;
}
