/* Fuzzes what reaches the TLS code from outside: the first bytes of a passive connection
 * (the kind they tell, and for a TLS one the server's handshake over a real socket pair),
 * the PSK file's text and identity, the mode lists, and PEM files as the CA, the
 * certificate and the key. The first byte of the input picks the reader. */
#include "nvncomms/comms.h"
#include "nvncommon/clock.h"
#include "nvntls/tls.h"

#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

nvn_tls_context *server_context(void)
{
	static nvn_tls_context *ctx = [] {
		static const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
		nvn_tls_settings st;
		char error[512];

		memset(&st, 0, sizeof(st));
		st.modes = NVN_TLS_PSK;
		st.psk_identity = "fuzz";
		st.psk = key;
		st.psk_length = sizeof(key);

		return nvn_tls_context_create(NVN_TLS_SERVER, &st, error, sizeof(error));
	}();

	return ctx;
}

/* The accept's first read is the input's start; the rest waits in the socket, and the
 * peer's end is closed so that the handshake ends when the input does. */
void first_bytes(const uint8_t *data, size_t size)
{
	int fds[2];
	nvn_socket s;

	if (0 != socketpair(AF_UNIX, SOCK_STREAM, 0, fds))
		return;

	memset(&s, 0, sizeof(s));
	s.socket = (nvn_socket_handle)fds[0];
	s.saved_socket = NVN_SOCKET_INVALID;

	size_t first = size < NVN_SOCKET_BUFFER_SIZE - 1 ? size : NVN_SOCKET_BUFFER_SIZE - 1;

	memcpy(s.buffer, data, first);
	s.first_read = (long)first;
	s.first_read_kept = 1;

	if (first < size && 0 > write(fds[1], data + first, size - first))
		perror("write");

	shutdown(fds[1], SHUT_WR);

	if (NVN_TLS_UNENCRYPTED != nvn_tls_connection_kind(s.buffer, s.first_read) &&
			SUCCEED == nvn_tls_accept(&s, server_context(), nvn_steady_ms() + 200)) {
		char *text;

		nvn_socket_recv(&s, &text, 0, 1);
	}

	nvn_socket_close(&s);
	close(fds[1]);
}

void pem_files(const uint8_t *data, size_t size)
{
	static const std::string path = "/tmp/nvn_fuzz_tls_" + std::to_string((long)getpid()) + ".pem";
	FILE *f = fopen(path.c_str(), "wb");

	if (NULL == f)
		return;

	fwrite(data, 1, size, f);
	fclose(f);

	nvn_tls_settings st;
	char error[1024];

	memset(&st, 0, sizeof(st));
	st.modes = NVN_TLS_CERT;
	st.ca_file = path.c_str();
	st.crl_file = path.c_str();
	st.cert_file = path.c_str();
	st.key_file = path.c_str();
	nvn_tls_context_free(nvn_tls_context_create(NVN_TLS_CLIENT, &st, error, sizeof(error)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (0 == size)
		return 0;

	std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
	unsigned char key[NVN_TLS_PSK_MAX_BYTES];
	size_t length;
	char error[256];
	int modes;

	switch (data[0] % 5) {
	case 0:
		first_bytes(data + 1, size - 1);
		break;
	case 1:
		nvn_tls_parse_psk(text.data(), text.size(), key, &length, error, sizeof(error));
		break;
	case 2:
		nvn_tls_check_psk_identity(text.c_str(), error, sizeof(error));
		break;
	case 3:
		nvn_tls_parse_modes(text.c_str(), true, &modes, error, sizeof(error));
		break;
	default:
		pem_files(data + 1, size - 1);
		break;
	}

	return 0;
}
