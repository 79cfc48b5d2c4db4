/* The pre-shared key's file (one line of hexadecimal digits) and identity. The key's
 * digits never go into a message. */
#include "nvntls/tls.h"
#include "nvncommon/file.h"
#include "nvncommon/str.h"

#include <errno.h>
#include <string.h>

namespace {

/* A PSK file is one line: anything much longer is not one. */
const size_t PSK_FILE_LIMIT = 4096;

} // namespace

int nvn_tls_parse_psk(const char *text, size_t length, unsigned char *key, size_t *key_length, char *error,
		size_t size)
{
	/* One line: its end of line and trailing blanks are not part of the key. */
	while (0 < length && NULL != strchr(" \t\r\n", text[length - 1]) && '\0' != text[length - 1])
		length--;

	*key_length = 0;

	if (0 == length) {
		bounded_printf(error, size, "the file is empty");
		return FAIL;
	}

	for (size_t i = 0; i < length; i++) {
		if (0 > hex_char_value(text[i])) {
			bounded_printf(error, size, "the key is not hexadecimal (byte %zu)", i + 1);
			return FAIL;
		}
	}

	if (0 != length % 2) {
		bounded_printf(error, size, "the key has an odd number of hexadecimal digits");
		return FAIL;
	}

	if (length < 2 * NVN_TLS_PSK_MIN_BYTES || 2 * NVN_TLS_PSK_MAX_BYTES < length) {
		bounded_printf(error, size, "the key has %zu hexadecimal digits, not %d to %d", length,
				2 * NVN_TLS_PSK_MIN_BYTES, 2 * NVN_TLS_PSK_MAX_BYTES);
		return FAIL;
	}

	for (size_t i = 0; i < length; i += 2)
		key[i / 2] = (unsigned char)(hex_char_value(text[i]) * 16 + hex_char_value(text[i + 1]));

	*key_length = length / 2;

	return SUCCEED;
}

int nvn_tls_read_psk_file(const char *path, unsigned char *key, size_t *key_length, char *error, size_t size)
{
	char text[PSK_FILE_LIMIT + 1];
	size_t total = 0;
	int fd = nvn_open_shared(path);

	if (-1 == fd) {
		bounded_printf(error, size, "cannot open: %s", strerror(errno));
		return FAIL;
	}

	for (;;) {
		int n = nvn_file_read(fd, text + total, (unsigned)(sizeof(text) - total));

		if (0 > n) {
			bounded_printf(error, size, "cannot read: %s", strerror(errno));
			nvn_file_close(fd);
			return FAIL;
		}

		if (0 == n || sizeof(text) == (total += (size_t)n))
			break;
	}

	nvn_file_close(fd);

	if (PSK_FILE_LIMIT < total) {
		bounded_printf(error, size, "the file is larger than %zu bytes", PSK_FILE_LIMIT);
		return FAIL;
	}

	int ret = nvn_tls_parse_psk(text, total, key, key_length, error, size);

	/* The key's digits do not stay on the stack. */
	nvn_tls_wipe(text, total);

	return ret;
}

int nvn_tls_check_psk_identity(const char *identity, char *error, size_t size)
{
	size_t length = strlen(identity);

	if (0 == length || NVN_TLS_PSK_IDENTITY_MAX < length) {
		bounded_printf(error, size, "the identity has %zu bytes, not 1 to %d", length, NVN_TLS_PSK_IDENTITY_MAX);
		return FAIL;
	}

	/* Well-formed UTF-8: each lead byte with its continuation bytes, no overlong forms. */
	const unsigned char *p = (const unsigned char *)identity;

	for (size_t i = 0; i < length;) {
		unsigned char c = p[i];
		size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 && c >= 0xC2 ? 1 : (c & 0xF0) == 0xE0 ? 2 :
				(c & 0xF8) == 0xF0 && c <= 0xF4 ? 3 : 4;

		if (4 == extra || length <= i + extra)
			goto bad;

		for (size_t k = 1; k <= extra; k++) {
			if ((p[i + k] & 0xC0) != 0x80)
				goto bad;
		}

		i += extra + 1;
	}

	return SUCCEED;
bad:
	bounded_printf(error, size, "the identity is not UTF-8");
	return FAIL;
}
