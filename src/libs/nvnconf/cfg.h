/* Configuration file reader: "parameter=value" lines, with Include, that fill the
 * destinations named by a caller's table of config_param rows. */
#ifndef NVN_CFG_H
#define NVN_CFG_H

#include "nvncommon/common.h"

#define PARAM_INT         0
#define PARAM_STRING      1
#define PARAM_STRING_LIST 2

#define PARAM_OPTIONAL  0
#define PARAM_MANDATORY 1

/* Longest line taken at once (with its terminating zero); longer lines come in pieces. */
#define CFG_LINE_SIZE 2048

/* Include nesting limit; the main file is level 1. */
#define CFG_MAX_INCLUDE_DEPTH 10

/* One row of a settings table; the table ends with a row whose name is null.
 * destination: int32_t for PARAM_INT (holding the default), char * (null or heap) for
 * PARAM_STRING, char ** (a text list) for PARAM_STRING_LIST. */
typedef struct {
	const char *name;
	void *destination;
	int32_t type;
	int32_t mandatory;
	int32_t min;
	int32_t max; /* 0: no upper bound */
} config_param;

/* Reads path (null: nothing, only the mandatory check) into the table's destinations.
 * optional: a main file that cannot be opened is no error. strict 1: an unknown name
 * ends the program. Every error ends the program with status 1, except too deep an
 * Include nesting, which is reported and gives FAIL. */
int nvn_cfg_load(const char *path, const config_param *table, int optional, int strict);

#endif
