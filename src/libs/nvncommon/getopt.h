/* Command-line scanner with short and long options: permutes non-options behind the
 * options, accepts unambiguous abbreviations of long names and "=" or "#" arguments. */
#ifndef NVN_GETOPT_H
#define NVN_GETOPT_H

typedef struct {
	const char *name;  /* null in the row that ends the table */
	int has_arg;       /* 0: none, 1: required, 2: optional (only attached with "=" or "#") */
	int *flag;         /* null: the scanner returns val; else val is stored here and 0 returned */
	int val;
} long_option;

/* Argument of the option just returned, or null. */
extern char *nvn_optarg;
/* Index of the next element of argv; setting it to 0 restarts the scan. */
extern int nvn_optind;
/* Error messages are printed through nvn_print_error while this is non-zero. */
extern int nvn_opterr;
/* The option character of the last error. */
extern int nvn_optopt;

/* Returns the next option character, 0 for an error (':' for a missing argument when
 * optstring begins with ':'), 1 for a non-option when optstring begins with '-', or -1
 * when the options are exhausted; nvn_optind then indexes the first non-option.
 * long_index, when not null, receives the row of a matched long option or -1. */
int nvn_getopt_long(int argc, char **argv, const char *optstring, const long_option *long_options,
                    int *long_index);

#endif
