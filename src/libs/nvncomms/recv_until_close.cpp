/* Receive-until-close: everything a peer sends until it closes, within one deadline for
 * the whole answer, kept up to a limit. */
#include "nvncomms/transport.h"

#include <string.h>

using namespace nvn_transport;

namespace {

/* Keeps what of n more bytes fits under the limit, growing the text by doubling. */
void keep_bytes(char **text, size_t *capacity, size_t *kept, size_t limit, const char *bytes, size_t n)
{
	size_t keep = limit - *kept < n ? limit - *kept : n;

	if (*capacity < *kept + keep + 1) {
		*capacity = *kept + keep + 1 < 2 * *capacity ? 2 * *capacity : *kept + keep + 1;

		if (limit + 1 < *capacity)
			*capacity = limit + 1;

		*text = (char *)NVN_REALLOC(*text, *capacity);
	}

	memcpy(*text + *kept, bytes, keep);
	*kept += keep;
}

} // namespace

int nvn_socket_recv_until_close_by(nvn_socket *s, char **data, size_t *length, size_t limit, int timeout)
{
	const int64_t deadline = nvn_steady_ms() + seconds_to_ms(timeout);
	/* Large reads: each is preceded by a wait, which costs more than the read itself. */
	static NVN_THREAD_LOCAL(char) chunk[65536];
	size_t capacity = 0, kept = 0;
	char *text = NULL;

	start_sockets();
	*data = NULL;
	*length = 0;

	for (;;) {
		int left = nvn_ms_left(deadline);
		int ready = 0 < left ? nvn_sock_wait_data(s->socket, left) : 0;

		if (0 > ready) {
			set_error("select() failed: %s", nvn_sock_last_error_text());
			goto fail;
		}

		if (0 == ready) {
			set_error("NVN_TCP_READ() failed: the peer did not end its answer within %d seconds", timeout);
			goto fail;
		}

		long n = nvn_sock_recv(s->socket, chunk, sizeof(chunk));

		if (0 > n) {
			set_error("NVN_TCP_READ() failed: %s", nvn_sock_last_error_text());
			goto fail;
		}

		if (0 == n)
			break;

		keep_bytes(&text, &capacity, &kept, limit, chunk, (size_t)n);
	}

	if (NULL == text)
		text = (char *)NVN_MALLOC(NULL, 1);

	text[kept] = '\0';

	*data = text;
	*length = kept;

	return SUCCEED;
fail:
	NVN_FREE(text);

	return FAIL;
}
