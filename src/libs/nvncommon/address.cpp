/* Address texts: the IPv6 check and the split of "host:port" and "[v6]:port". */
#include "nvncommon/address.h"
#include "nvncommon/number.h"
#include "nvncommon/str.h"

#include <string.h>

// A character that is neither a hex digit nor a colon ends the scan with FAIL, so a dotted IPv4
// tail is refused. For "::1" the first colon counts no empty group and the second counts one; the
// end sees two colons and one digit, hence SUCCEED. "::" alone fails, as no hex digit was seen.
int is_ip6(const char *text)
{
	const char *function = "is_ip6";
	int digits = 0, colons = 0, empty_groups = 0, hex_seen = 0;
	int result = FAIL;

	nvn_message(LOGLEVEL_DEBUG, "In %s() ip:'%s'", function, text);

	for (const char *p = text;; p++) {
		if ('\0' == *p) {
			if (0 != hex_seen && 2 <= colons && colons <= 7 && digits <= 4 && empty_groups <= 1)
				result = SUCCEED;
			break;
		}

		if (-1 != hex_char_value(*p)) {
			digits++;
			hex_seen = 1;
		} else if (':' == *p) {
			if (0 == digits && 0 < colons)
				empty_groups++;

			if (4 < digits || 1 < empty_groups)
				break;

			digits = 0;
			colons++;
		} else {
			break;
		}
	}

	nvn_message(LOGLEVEL_DEBUG, "End of %s():%s", function, result_code_name(result));

	return result;
}

// The text must be writable, and *host null or a heap block, since NVN_STRDUP frees the old value.
// On FAIL *host is left as it was.
int parse_address_port(char *text, char **host, unsigned short *port, unsigned short default_port)
{
	*port = default_port;

	if ('[' == *text) {
		char *close = strchr(text, ']');

		if (NULL == close)
			return FAIL;

		if ('\0' != close[1] && (':' != close[1] || SUCCEED != parse_ushort(close + 2, port)))
			return FAIL;

		/* The text is cut at "]" for the check and mended before returning. */
		*close = '\0';
		int result = is_ip6(text + 1);
		if (SUCCEED == result)
			*host = NVN_STRDUP(*host, text + 1);
		*close = ']';

		return result;
	}

	// Must come before the split at the first colon, which "::1" also contains.
	if (SUCCEED == is_ip6(text)) {
		*host = NVN_STRDUP(*host, text);
		return SUCCEED;
	}

	char *colon = strchr(text, ':');

	if (NULL != colon) {
		if (SUCCEED != parse_ushort(colon + 1, port))
			return FAIL;

		*colon = '\0';
		*host = NVN_STRDUP(*host, text);
		*colon = ':';

		return SUCCEED;
	}

	*host = NVN_STRDUP(*host, text);

	return SUCCEED;
}
