/* The log procedure of the active checks: a log[] or logrt[] check's parameters and
 * budgets, one pass over its files, and when a run of failed passes makes it unsupported. */
#include "norvane_agent/active/active.h"
#include "norvane_agent/logfiles/logfiles.h"

#include "norvane_agent/base/settings.h"
#include "nvncommon/str.h"

#include <limits.h>

namespace {

/* A log check becomes unsupported at its third failed pass in a row. */
const int MAX_FAILED_PASSES = 2;

}  // namespace

int process_log_check(active_check *check, const char *server, unsigned short port, int is_logrt)
{
	active_thread_data *d = active_data();
	char filename[2048], pattern[2048], encoding[32];
	char *params;
	int maxlines;

	if (SUCCEED != reader_parameters(check, 5, 4, 5, &params, &maxlines)) {
		reader_check_unsupported(check, server, port, is_logrt);
		return SUCCEED;
	}

	reader_parameter(params, 1, filename, sizeof(filename));
	reader_parameter(params, 2, pattern, sizeof(pattern));
	reader_parameter(params, 3, encoding, sizeof(encoding));
	to_upper_in_place(encoding);
	free(params);

	/* maxlines values a second over the check's interval, and four times as many records;
	 * bounded, since the interval comes from the server. */
	int64_t budget = static_cast<int64_t>(maxlines) * (0 < check->refresh ? check->refresh : 0);
	int lines_to_send = static_cast<int>(INT_MAX / 4 < budget ? INT_MAX / 4 : budget);
	int lines_to_analyze = 4 * lines_to_send;
	int error_count = check->error_count;
	int ret = process_logrt(is_logrt, filename, &check->lastlogsize, &check->mtime, &check->skip_existing,
	                        &check->large_record, &check->identity_mode, &check->error_count, &check->logfiles,
	                        &check->logfiles_num, encoding, d->expressions, d->expression_count, pattern,
	                        &lines_to_analyze, &lines_to_send, process_value, server, port, config_hostname,
	                        check->key_orig);

	/* A clean pass ends a run of failures. */
	if (0 < check->error_count && SUCCEED == ret && error_count == check->error_count)
		check->error_count = 0;

	if (MAX_FAILED_PASSES < check->error_count || SUCCEED != ret)
		reader_check_unsupported(check, server, port, is_logrt);

	return SUCCEED;
}
