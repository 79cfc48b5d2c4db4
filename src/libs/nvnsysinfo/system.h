/* The system identity and time items' portable rules (the local time text, the version
 * record and the uname text) and the platform halves they call. */
#ifndef NVN_SYSTEM_H
#define NVN_SYSTEM_H

#include "nvnsysinfo/sysinfo.h"

#include <time.h>

/* "YYYY-MM-DD,hh:mm:ss.mmm,+hh:mm": the broken-down local time, its milliseconds and
 * the local time's offset from UTC in seconds (negative west of Greenwich). */
void format_local_time(const struct tm *tm, int milliseconds, long offset, char *buffer, size_t size);

/* The local broken-down time of a calendar second and the C runtime's time zone value
 * (seconds west of UTC, daylight saving not included); FAIL when the runtime cannot
 * convert it. Platform half. */
int local_time_parts(int64_t seconds, struct tm *tm, long *seconds_west);

/* The operating system version record, filled once per process. */
typedef struct {
	uint32_t major;
	uint32_t minor;
	uint32_t build;
	uint32_t platform_id;
	char service_pack[128 * 3]; /* UTF-8 of at most 127 UTF-16 units */
	uint32_t suite_mask;
	uint32_t product_type;
} os_version;

#define OS_PLATFORM_NT         2
#define OS_PRODUCT_WORKSTATION 1

/* The major and minor numbers of a "major.minor" text (minor 0 without a dot). */
void parse_current_version(const char *text, uint32_t *major, uint32_t *minor);

/* Fills the record from the registry and the system (platform half); FAIL when a part
 * of it cannot be read, the reason logged. */
int read_os_version(os_version *version);

/* A record read once and kept. A failed read leaves nothing behind, so the next call
 * reads again. */
typedef struct {
	int filled;
	os_version version;
} os_version_cache;

typedef int (*os_version_reader)(os_version *version);

int cached_os_version(os_version_cache *cache, os_version_reader reader, os_version *version);

/* The record of this process, through a cache of its own and read_os_version. */
int get_os_version(os_version *version);

/* What the edition and architecture pieces of system.uname depend on besides the
 * version record. */
typedef struct {
	uint32_t architecture;  /* wProcessorArchitecture */
	uint32_t product_kind;  /* GetProductInfo, 0 when unknown */
	int media_center;       /* GetSystemMetrics(SM_MEDIACENTER) != 0 */
	int starter;            /* SM_STARTER */
	int tablet_pc;          /* SM_TABLETPC */
	int server_r2;          /* SM_SERVERR2 */
} os_edition_facts;

/* Platform half: asks only what the edition of this version needs. */
void read_os_edition_facts(const os_version *version, os_edition_facts *facts);

/* The system.uname text of a computer name (may be empty), version record and facts;
 * a heap text the caller frees. */
char *format_uname(const char *computer_name, const os_version *version, const os_edition_facts *facts);

/* A one-shot performance counter read through the perf_counter item (platform half;
 * the native build has no counters and fails). */
int read_counter_item(const char *params, unsigned flags, item_result *result);

#endif
