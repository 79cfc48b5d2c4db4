/* The connection modes: the words of TLSOutgoing and TLSIncoming, a set of them written
 * as words, and the kind of a connection told by its first byte. */
#include "nvntls/tls.h"
#include "nvncommon/str.h"

#include <string.h>

namespace {

// One table serves both directions: parsing ORs the bits of the listed words into a set, and
// naming looks a single bit up again. The error texts spell the words out themselves, so a new row
// must be added there too.
struct mode_word {
	const char *word;
	int mode;
};

const mode_word MODE_WORDS[] = {
	{"unencrypted", NVN_TLS_UNENCRYPTED},
	{"psk",         NVN_TLS_PSK},
	{"cert",        NVN_TLS_CERT},
};

} // namespace

int nvn_tls_parse_modes(const char *text, bool many, int *modes, char *error, size_t size)
{
	int count = 0;

	*modes = 0;

	for (const char *p = text; NULL != p && '\0' != *p;) {
		const char *first, *last;
		int mode = 0;

		p = list_next_entry(p, &first, &last);

		for (const mode_word &w : MODE_WORDS) {
			// The entry is not NUL-terminated, so equal lengths are required before the bytes are
			// compared; case matters.
			if (strlen(w.word) == (size_t)(last - first) && 0 == memcmp(w.word, first, (size_t)(last - first)))
				mode = w.mode;
		}

		if (0 == mode) {
			bounded_printf(error, size, "unknown mode \"%.*s\" (one of unencrypted, psk, cert)",
					(int)(last - first), first);
			return FAIL;
		}

		*modes |= mode;
		count++;
	}

	if (0 == count) {
		bounded_printf(error, size, "no mode given (one of unencrypted, psk, cert)");
		return FAIL;
	}

	// Entries are counted, not distinct bits: "psk,psk" gives the set 2 but a count of 2, and is
	// refused here.
	if (!many && 1 < count) {
		bounded_printf(error, size, "one mode only (one of unencrypted, psk, cert)");
		return FAIL;
	}

	return SUCCEED;
}

const char *nvn_tls_mode_name(int mode)
{
	for (const mode_word &w : MODE_WORDS) {
		if (w.mode == mode)
			return w.word;
	}

	// A set of several bits, such as 2 | 4 = 6, equals no row and ends here.
	return "tls";
}

void nvn_tls_mode_list(int modes, char *text, size_t size)
{
	size_t used = 0;

	text[0] = '\0';

	for (size_t i = sizeof(MODE_WORDS) / sizeof(MODE_WORDS[0]); 0 < i--;) {
		if (0 != (modes & MODE_WORDS[i].mode))
			used += bounded_printf(text + used, size - used, "%s%s", 0 == used ? "" : ",", MODE_WORDS[i].word);
	}
}

int nvn_tls_connection_kind(const char *first, long length)
{
	// The first byte cannot tell certificate from key, so both bits are returned.
	if (0 < length && NVN_TLS_HANDSHAKE_BYTE == (unsigned char)first[0])
		return NVN_TLS_CERT | NVN_TLS_PSK;

	return NVN_TLS_UNENCRYPTED;
}
