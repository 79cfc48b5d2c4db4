/* Command-line scanner: short options clustered or with attached arguments, long options
 * with abbreviations, and non-option arguments permuted behind the options. */
#include "nvncommon/getopt.h"

#include "nvncommon/common.h"

#include <string.h>

char *nvn_optarg = NULL;
int nvn_optind = 1;
int nvn_opterr = 1;
int nvn_optopt = '?';

namespace {

enum scan_ordering { REQUIRE_ORDER, PERMUTE, RETURN_IN_ORDER };

/* Scanner state kept between calls; nvn_optind = 0 or the first call resets it. */
struct scan_state {
	int initialised;
	scan_ordering ordering;
	char *nextchar;        /* rest of the current cluster of short options */
	int first_nonopt;      /* skipped non-options occupy [first_nonopt, last_nonopt) */
	int last_nonopt;
};

scan_state state;

void reverse_elements(char **argv, int first, int last)
{
	for (last--; first < last; first++, last--)
	{
		char *t = argv[first];

		argv[first] = argv[last];
		argv[last] = t;
	}
}

/* Moves the options taken since the skipped non-options in front of them, keeping the
 * order within both groups. */
void exchange(char **argv)
{
	int first = state.first_nonopt, middle = state.last_nonopt, last = nvn_optind;

	reverse_elements(argv, first, middle);
	reverse_elements(argv, middle, last);
	reverse_elements(argv, first, last);

	state.first_nonopt += last - middle;
	state.last_nonopt = last;
}

int is_nonoption(const char *element)
{
	return '-' != element[0] || '\0' == element[1];
}

int missing_argument_result(const char *optstring)
{
	return ':' == optstring[0] ? ':' : 0;
}

/* Finds the long options named by the first name_len characters of name: the one of exactly
 * that name, or else those it abbreviates, the first of which *found_index receives.
 * Returns how many matched (1 for an exact name). */
int find_long(const long_option *long_options, const char *name, size_t name_len,
              int *found_index)
{
	int candidates = 0;

	for (int i = 0; NULL != long_options[i].name; i++)
	{
		if (0 != strncmp(long_options[i].name, name, name_len))
			continue;

		if (strlen(long_options[i].name) == name_len)
		{
			*found_index = i;
			return 1;
		}

		if (0 == candidates++)
			*found_index = i;
	}

	return candidates;
}

int scan_long(int argc, char **argv, const char *optstring, const long_option *long_options,
              int *long_index)
{
	const char *element = argv[nvn_optind];
	char *name = state.nextchar;
	size_t name_len = strcspn(name, "=#");
	char *separator = '\0' == name[name_len] ? NULL : name + name_len;
	int found_index = -1;
	int candidates = find_long(long_options, name, name_len, &found_index);

	state.nextchar = NULL;
	nvn_optind++;

	if (0 == candidates)
	{
		if (0 != nvn_opterr)
			nvn_print_error("unrecognized nvn_option `--%s'", name);
		nvn_optopt = 0;
		return 0;
	}

	if (1 < candidates)
	{
		if (0 != nvn_opterr)
			nvn_print_error("nvn_option `%s' is ambiguous", element);
		nvn_optopt = 0;
		return 0;
	}

	const long_option *found = &long_options[found_index];

	if (0 == found->has_arg && NULL != separator)
	{
		if (0 != nvn_opterr)
			nvn_print_error("nvn_option `--%s' doesn't allow an argument", found->name);
		nvn_optopt = found->val;
		return 0;
	}

	if (NULL != separator && '\0' != separator[1])
	{
		nvn_optarg = separator + 1;
	}
	else if (1 == found->has_arg)
	{
		/* An empty inline argument ("--config=") counts as none: the next element is taken. */
		if (nvn_optind >= argc)
		{
			if (0 != nvn_opterr)
				nvn_print_error("nvn_option `--%s%s' requires an argument", found->name, "");
			nvn_optopt = found->val;
			return missing_argument_result(optstring);
		}

		nvn_optarg = argv[nvn_optind++];
	}

	if (NULL != long_index)
		*long_index = found_index;

	if (NULL != found->flag)
	{
		*found->flag = found->val;
		return 0;
	}

	return found->val;
}

int scan_short(int argc, char **argv, const char *optstring)
{
	int c = (unsigned char)*state.nextchar++;
	const char *option_chars = strchr(optstring, c);

	if ('\0' == *state.nextchar)
		nvn_optind++;

	if (NULL == option_chars || ':' == c)
	{
		if (0 != nvn_opterr)
			nvn_print_error("illegal nvn_option -- %c", c);
		nvn_optopt = c;
		return 0;
	}

	if (':' != option_chars[1])
		return c;

	if ('\0' != *state.nextchar)
	{
		/* The rest of the cluster is the argument ("-cC:\agent.conf"). */
		nvn_optarg = state.nextchar;
		nvn_optind++;
	}
	else if (':' != option_chars[2])
	{
		if (nvn_optind >= argc)
		{
			if (0 != nvn_opterr)
				nvn_print_error("nvn_option requires an argument -- %c", c);
			nvn_optopt = c;
			c = missing_argument_result(optstring);
		}
		else
			nvn_optarg = argv[nvn_optind++];
	}

	state.nextchar = NULL;

	return c;
}

/* A first call, or nvn_optind set to 0, starts the scan afresh. */
void restart_if_asked(void)
{
	if (0 != nvn_optind && 0 != state.initialised)
		return;

	if (0 == nvn_optind)
		nvn_optind = 1;

	state.first_nonopt = state.last_nonopt = nvn_optind;
	state.nextchar = NULL;
	state.initialised = 1;
}

/* The ordering is taken from the option string at every call, so a caller may switch it
 * only together with a restart; the agent always permutes. Returns the option characters
 * past the ordering's sign. */
const char *take_ordering(const char *optstring)
{
	if ('-' == optstring[0])
	{
		state.ordering = RETURN_IN_ORDER;
		return optstring + 1;
	}

	if ('+' == optstring[0])
	{
		state.ordering = REQUIRE_ORDER;
		return optstring + 1;
	}

	state.ordering = PERMUTE;
	return optstring;
}

/* In permuting order, moves the non-options skipped so far behind the options taken since,
 * and skips the non-options that follow. */
void skip_nonoptions(int argc, char **argv)
{
	/* The caller may have moved nvn_optind back; the skipped range cannot lie beyond it. */
	if (state.last_nonopt > nvn_optind)
		state.last_nonopt = nvn_optind;
	if (state.first_nonopt > nvn_optind)
		state.first_nonopt = nvn_optind;

	if (PERMUTE != state.ordering)
		return;

	if (state.first_nonopt != state.last_nonopt && state.last_nonopt != nvn_optind)
		exchange(argv);
	else if (state.last_nonopt != nvn_optind)
		state.first_nonopt = nvn_optind;

	while (nvn_optind < argc && is_nonoption(argv[nvn_optind]))
		nvn_optind++;

	state.last_nonopt = nvn_optind;
}

/* "--" ends the options; it is consumed and everything after it is a non-option. */
void take_end_of_options(int argc, char **argv)
{
	if (nvn_optind == argc || 0 != strcmp(argv[nvn_optind], "--"))
		return;

	nvn_optind++;

	if (state.first_nonopt != state.last_nonopt && state.last_nonopt != nvn_optind)
		exchange(argv);
	else if (state.first_nonopt == state.last_nonopt)
		state.first_nonopt = nvn_optind;

	state.last_nonopt = argc;
	nvn_optind = argc;
}

}  // namespace

int nvn_getopt_long(int argc, char **argv, const char *optstring, const long_option *long_options,
                    int *long_index)
{
	nvn_optarg = NULL;

	if (NULL != long_index)
		*long_index = -1;

	restart_if_asked();
	optstring = take_ordering(optstring);

	/* Within a cluster of short options the next character is taken. */
	if (NULL != state.nextchar && '\0' != *state.nextchar)
		return scan_short(argc, argv, optstring);

	skip_nonoptions(argc, argv);
	take_end_of_options(argc, argv);

	if (nvn_optind >= argc)
	{
		/* The permuted non-options are what the caller reads next. */
		if (state.first_nonopt != state.last_nonopt)
			nvn_optind = state.first_nonopt;
		return -1;
	}

	if (is_nonoption(argv[nvn_optind]))
	{
		if (REQUIRE_ORDER == state.ordering)
			return -1;

		nvn_optarg = argv[nvn_optind++];
		return 1;
	}

	if (NULL != long_options && '-' == argv[nvn_optind][1])
	{
		state.nextchar = argv[nvn_optind] + 2;
		return scan_long(argc, argv, optstring, long_options, long_index);
	}

	state.nextchar = argv[nvn_optind] + 1;

	return scan_short(argc, argv, optstring);
}
