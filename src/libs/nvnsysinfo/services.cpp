/* service_state's state codes and the start type and state words of services. */
#include "nvnsysinfo/services.h"

#include <string.h>

namespace {

/* System state values in the order of service_state's codes. */
const uint32_t code_states[] = {
	4, /* running */
	7, /* paused */
	2, /* start pending */
	6, /* pause pending */
	5, /* continue pending */
	3, /* stop pending */
	1, /* stopped */
};

struct start_type_word {
	const char *word;
	uint32_t start_type;
};

const start_type_word start_type_words[] = {
	{"", SERVICE_START_ANY},
	{"all", SERVICE_START_ANY},
	{"automatic", 2},
	{"manual", 3},
	{"disabled", 4},
};

struct state_word {
	const char *word;
	uint32_t bits;
};

const state_word state_words[] = {
	{"", 127},
	{"all", 127},
	{"stopped", 1},
	{"started", 126},
	{"start_pending", 2},
	{"stop_pending", 4},
	{"running", 8},
	{"continue_pending", 16},
	{"pause_pending", 32},
	{"paused", 64},
};

} // namespace

int service_state_code(uint32_t state)
{
	for (size_t i = 0; i < NVN_ARRAY_SIZE(code_states); i++) {
		if (code_states[i] == state)
			return static_cast<int>(i);
	}

	return SERVICE_CODE_UNKNOWN;
}

uint32_t service_state_bit(uint32_t state)
{
	return 1 <= state && state <= 7 ? UINT32_C(1) << (state - 1) : 0;
}

int service_start_type_by_name(const char *word, uint32_t *start_type)
{
	for (const start_type_word &w : start_type_words) {
		if (0 == strcmp(w.word, word)) {
			*start_type = w.start_type;
			return SUCCEED;
		}
	}

	return FAIL;
}

int service_state_bits_by_name(const char *word, uint32_t *bits)
{
	for (const state_word &w : state_words) {
		if (0 == strcmp(w.word, word)) {
			*bits = w.bits;
			return SUCCEED;
		}
	}

	return FAIL;
}
