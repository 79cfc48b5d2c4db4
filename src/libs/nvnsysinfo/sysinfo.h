/* The item registry, item results and their conversions, and process_item: the one
 * entry through which every item value is produced. */
#ifndef NVN_SYSINFO_H
#define NVN_SYSINFO_H

#include "nvncommon/common.h"

#define RESULT_UINT64  0x01
#define RESULT_DOUBLE  0x02
#define RESULT_STRING  0x04
#define RESULT_TEXT    0x08
#define RESULT_MESSAGE 0x10

#define ITEM_OK   0
#define ITEM_FAIL 1

#define ITEM_FLAG_PARAMS 0x01

#define PROCESS_INTERNAL 0x01

typedef struct {
	uint32_t type;
	uint64_t uint64;
	double dbl;
	char *str;
	char *text;
	char *msg;
} item_result;

typedef int (*item_handler)(const char *key, const char *params, unsigned flags, item_result *result);

typedef struct {
	char *key;
	uint32_t flags;
	item_handler handler;
	char *command;
	char *test_parameter;
} metric_entry;

/* Rows of the built-in tables are written with literal texts; metric_registry_add copies. */
typedef struct {
	const char *key;
	uint32_t flags;
	item_handler handler;
	const char *command;
	const char *test_parameter;
} metric_row;

extern metric_entry *metric_registry;

/* Appended after the common items, in this order; each ends with a row whose key is null.
 * The Windows table is the platform's own (empty in the native build, where the Windows
 * handlers do not exist); the network service checks are registered everywhere. */
extern const metric_row windows_items[];
extern const metric_row network_service_items[];

void metric_registry_init(void);
void metric_registry_add(const metric_row *entry);
void metric_registry_free(void);
/* The row of an item name (the key without its brackets), or NULL. */
const metric_entry *registry_find(const char *name);

void result_init(item_result *result);
void result_free(item_result *result);
void result_unset_except(item_result *result, uint32_t type);
/* Points at the slot itself: uint64_t *, double *, or char ** for the text types. */
void *result_get(item_result *result, uint32_t type);

/* Setters that store a fresh copy of a text and set the flag. */
void result_set_uint64(item_result *result, uint64_t value);
void result_set_double(item_result *result, double value);
void result_set_string(item_result *result, const char *text);
void result_set_text(item_result *result, const char *text);
void result_set_message(item_result *result, const char *text);

int process_item(const char *key, unsigned flags, item_result *result);
void test_item_key(const char *key);
void print_all_items(void);

int active_only_handler(const char *key, const char *params, unsigned flags, item_result *result);

#endif
