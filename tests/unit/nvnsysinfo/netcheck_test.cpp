/* The network service checks' own logic: parameters and their messages, the SSH version
 * taken from a greeting, the NTP request bytes and every check of an NTP answer. */
#include "nvnsysinfo/handlers.h"
#include "nvnsysinfo/netcheck.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

TEST(service_params, failures_and_their_messages)
{
	// The port is the third value, so "tcp,,abc" leaves the second one empty. Ports below 0 or
	// above 65535 are reported as invalid, while an unknown service, a wrong letter case or a
	// fourth value fails silently.
	const struct {
		const char *params;
		const char *message; /* NULL: fails without one */
	} cases[] = {
		{"tcp", "Required \"port\" parameter missing"},
		{"tcp,,", "Required \"port\" parameter missing"},
		{"tcp,,abc", "Invalid \"port\" parameter"},
		{"ssh,,65536", "Invalid \"port\" parameter"},
		{"ssh,,-1", "Invalid \"port\" parameter"},
		{"gopher", NULL},
		{"", NULL},
		{"SSH", NULL},
		{"ssh,127.0.0.1,22,x", NULL},
		{"ssh,aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", NULL},
		{"sixteen_letters_", NULL},
	};

	// Both handlers must refuse the same parameters with the same messages: pass 0 calls
	// net_tcp_service, pass 1 net_tcp_service_perf.
	for (int perf = 0; perf < 2; perf++) {
		for (const auto &c : cases) {
			item_result result;

			result_init(&result);
			EXPECT_EQ(ITEM_FAIL, (0 == perf ? net_tcp_service : net_tcp_service_perf)("k", c.params, 0, &result))
					<< c.params;

			if (NULL == c.message)
				EXPECT_EQ(0u, result.type & RESULT_MESSAGE) << c.params;
			else
				EXPECT_STREQ(c.message, result.msg) << c.params;

			result_free(&result);
		}
	}

	// In turn: no port, a port that is no number, one above 65535, a value too many, and nothing
	// at all.
	for (const char *params : {"localhost", ",abc", ",70000", ",80,x", ""}) {
		item_result result;

		result_init(&result);
		EXPECT_EQ(ITEM_FAIL, net_tcp_port("net.tcp.port", params, 0, &result)) << params;
		result_free(&result);
	}
}

TEST(ssh_greeting, protocol_version)
{
	const struct {
		const char *reply;
		const char *version;
	} cases[] = {
		{"SSH-2.0-OpenSSH_5.3\r\n", "2.0"},
		{"SSH-1.99-server\r\n", "1.99"},
		{"SSH-2.0\r\n", "2."},
		{"SSH-x", ""},
		{"SSH-", ""},
		{"SSH-2", ""},
		{"SSH-12", "1"},
	};

	// The version starts after the four characters of "SSH-". For a reply of just "SSH-" that is
	// the terminator, so the length has to be 0 there.
	for (const auto &c : cases)
		EXPECT_EQ(std::string(c.version), std::string(c.reply + 4, ssh_version_length(c.reply))) << c.reply;
}

// Reads the eight bytes, highest first, as 32 bits of seconds and 32 bits of fraction; dividing by
// 2^32 gives seconds. For 1.5 the raw value is 0x180000000, or 6442450944, and 6442450944 /
// 4294967296 = 1.5.
double transmit_time(const unsigned char *packet)
{
	uint64_t raw = 0;

	for (int i = 0; i < 8; i++)
		raw = (raw << 8) | packet[NTP_TRANSMIT_OFFSET + i];

	return (double)raw / 4294967296.0;
}

TEST(ntp_request, header_and_timestamp)
{
	// The last value lies just under 2^32, the end of the 32-bit seconds field. Doubles of that
	// size are about 5e-7 apart, which the tolerance of 1e-6 allows for.
	for (double t : {0.0, 1.5, 3913056000.25, 4294967295.75}) {
		unsigned char request[NTP_PACKET_SIZE];

		// Filled with a nonzero pattern so that a header byte the packer leaves unwritten fails
		// the zero check below.
		memset(request, 0xAA, sizeof(request));
		pack_ntp_request(request, t);

		// 0x1B is binary 00 011 011: leap indicator 0, version 3, mode 3 for a client.
		EXPECT_EQ(0x1B, request[0]);

		for (int i = 1; i < NTP_TRANSMIT_OFFSET; i++)
			ASSERT_EQ(0, request[i]) << "byte " << i;

		EXPECT_NEAR(t, transmit_time(request), 1e-6) << t;
	}
}

TEST(ntp_answer, every_check)
{
	unsigned char request[NTP_PACKET_SIZE];

	pack_ntp_request(request, 3913056000.5);

	/* A sound answer: version 3, mode 4, stratum 2, our time echoed, a transmit time. */
	unsigned char good[NTP_PACKET_SIZE];

	memset(good, 0, sizeof(good));
	good[0] = (3 << 3) | 4;
	good[1] = 2;
	memcpy(good + NTP_ORIGINATE_OFFSET, request + NTP_TRANSMIT_OFFSET, 8);
	memcpy(good + NTP_TRANSMIT_OFFSET, request + NTP_TRANSMIT_OFFSET, 8);

	const struct {
		const char *name;
		// Place of the single byte to overwrite in the sound answer; -1 changes nothing.
		int offset;
		unsigned char value;
		size_t size;
		int expected;
	} cases[] = {
		{"sound answer", -1, 0, NTP_PACKET_SIZE, SUCCEED},
		{"47 bytes", -1, 0, NTP_PACKET_SIZE - 1, FAIL},
		{"originate differs", NTP_ORIGINATE_OFFSET + 7, 0x5A, NTP_PACKET_SIZE, FAIL},
		{"version 4", 0, (4 << 3) | 4, NTP_PACKET_SIZE, FAIL},
		{"client mode", 0, (3 << 3) | 3, NTP_PACKET_SIZE, FAIL},
		{"leap bits ignored", 0, 0xC0 | (3 << 3) | 4, NTP_PACKET_SIZE, SUCCEED},
		{"stratum 15", 1, 15, NTP_PACKET_SIZE, SUCCEED},
		{"stratum 16", 1, 16, NTP_PACKET_SIZE, FAIL},
	};

	for (const auto &c : cases) {
		unsigned char answer[NTP_PACKET_SIZE];
		ntp_packet_info info;

		// A new copy for each case, so one case's change does not reach the next.
		memcpy(answer, good, sizeof(answer));

		if (0 <= c.offset)
			answer[c.offset] = c.value;

		EXPECT_EQ(c.expected, unpack_ntp(&info, request, answer, c.size)) << c.name;
	}

	// An all-zero transmit time takes eight changed bytes, more than a table row can express, so
	// it is checked apart.
	unsigned char zero_time[NTP_PACKET_SIZE];
	ntp_packet_info info;

	memcpy(zero_time, good, sizeof(zero_time));
	memset(zero_time + NTP_TRANSMIT_OFFSET, 0, 8);
	EXPECT_EQ(FAIL, unpack_ntp(&info, request, zero_time, sizeof(zero_time)));

	// Asserted, since the fields of info mean something only after a successful unpack. The first
	// byte is 3 * 8 + 4 = 28, which splits back into version 3 and mode 4.
	ASSERT_EQ(SUCCEED, unpack_ntp(&info, request, good, sizeof(good)));
	EXPECT_EQ(3, info.version);
	EXPECT_EQ(4, info.mode);
	EXPECT_NEAR(3913056000.5, info.transmit_time, 1e-6);
}

}
