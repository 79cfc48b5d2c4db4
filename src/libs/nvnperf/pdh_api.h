/* The seam to the performance counter library: the few calls the counter operations
 * make, as a table that tests replace with a fake. The Windows half calls pdh.dll; the
 * native half has no counters. Paths are written and parsed by our own grammar
 * (counter_path.h) on every system, so neither call of the library is in the table. */
#ifndef NVN_PDH_API_H
#define NVN_PDH_API_H

#include "nvnperf/perfmon.h"

typedef struct {
	/* size: in units, the buffer's on the way in */
	uint32_t (*lookup_name)(uint32_t index, wchar_t *buffer, uint32_t *size);
	uint32_t (*open_query)(pdh_query *query);
	uint32_t (*add_counter)(pdh_query query, const wchar_t *path, pdh_counter *counter);
	uint32_t (*validate_path)(const wchar_t *path);
	uint32_t (*remove_counter)(pdh_counter counter);
	uint32_t (*collect)(pdh_query query);
	uint32_t (*get_raw)(pdh_counter counter, raw_counter *raw);
	/* previous may be null; *status is the value's own status */
	uint32_t (*calculate)(pdh_counter counter, const raw_counter *newest, const raw_counter *previous,
			uint32_t *status, double *value);
	void (*close_query)(pdh_query query);
	void (*sleep_ms)(unsigned milliseconds);
} pdh_api;

/* The platform's table. */
extern const pdh_api platform_pdh;

/* The table in use; replaced by tests, and the previous one returned. */
const pdh_api *pdh_use(const pdh_api *api);
const pdh_api *pdh_current(void);
/* Changes with every pdh_use: what is kept of the answers of one table (the names found
 * by index, a counter found missing) is kept with the generation, and holds for it only. */
unsigned pdh_generation(void);

#endif
