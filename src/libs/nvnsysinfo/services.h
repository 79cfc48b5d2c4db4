/* The service items' rules: the state codes of service_state and the start type and
 * state words of services. */
#ifndef NVN_SERVICES_H
#define NVN_SERVICES_H

#include "nvncommon/common.h"

#define SERVICE_CODE_UNKNOWN    7
#define SERVICE_CODE_NO_SERVICE 255

/* Every start type: the filter of an empty or "all" type word. */
#define SERVICE_START_ANY 0xffffffffu

/* service_state's code of a system state (1 stopped ... 7 paused): 0 running, 1 paused,
 * 2 start pending, 3 pause pending, 4 continue pending, 5 stop pending, 6 stopped, and
 * SERVICE_CODE_UNKNOWN for any other value. */
int service_state_code(uint32_t state);

/* The bit of a system state in the state filter (stopped 1 ... paused 64); 0 for a value
 * that is not a state. */
uint32_t service_state_bit(uint32_t state);

/* The start type of a type word ("automatic" 2, "manual" 3, "disabled" 4, SERVICE_START_ANY
 * for empty or "all") and the state bits of a state word; FAIL for other words. */
int service_start_type_by_name(const char *word, uint32_t *start_type);
int service_state_bits_by_name(const char *word, uint32_t *bits);

#endif
