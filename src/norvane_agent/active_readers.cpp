/* The log procedure as it stands until its reader is built: the check is reported
 * "NVN_NOTSUPPORTED" once and set aside, as any failed reader check. */
#include "norvane_agent/active.h"

int process_log_check(active_check *check, const char *server, unsigned short port, int is_logrt)
{
	reader_check_unsupported(check, server, port, is_logrt);
	return SUCCEED;
}
