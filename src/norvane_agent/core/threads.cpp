/* The running agent: agent_entry's start-up sequence, the table of worker threads it
 * starts, their supervision, the stop and the console signals. */
#include "norvane_agent/core/threads.h"
#include "norvane_agent/active/active.h"
#include "norvane_agent/core/config.h"
#include "norvane_agent/core/listener.h"
#include "norvane_agent/core/stats.h"
#include "norvane_agent/base/tls_config.h"
#include "norvane_agent/active/active_store.h"
#include "nvncommon/alias.h"
#include "nvncommon/error.h"
#include "norvane_agent/core/revision.h"
#include "norvane_agent/base/settings.h"
#include "nvncommon/str.h"
#include "nvncommon/version.h"
#include "nvncomms/comms.h"
#include "nvnexec/execute.h"
#include "nvnlog/log.h"
#include "nvnsysinfo/sysinfo.h"
#include "nvnsysinfo/userparam.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

namespace {

/* With nothing ending, the supervising thread wakes once a second: a thread's end is
 * noticed within that, a stop asked for at once, and an idle agent costs nothing
 * measurable. */
const unsigned SUPERVISE_MS = 1000;

nvn_socket listen_socket;
void **threads = NULL;
int thread_count = 0;
std::atomic<int> exiting(0);

/* One row per kind of worker thread, in start order; the threads of a row take the next
 * thread numbers (the collector is thread 0, the listeners follow). count is how many
 * threads of the row the configuration asks for, argument(i) what the i-th one gets. */
typedef struct {
	const char *kind;
	worker_function body;
	int (*count)(void);
	void *(*argument)(int i);
} worker_row;

int one_thread(void)
{
	return 1;
}

int listener_count(void)
{
	return config_start_agents;
}

int active_server_threads(void)
{
	return active_server_count;
}

void *no_argument(int i)
{
	return NULL;
}

void *listen_socket_argument(int i)
{
	return &listen_socket;
}

void *active_server_argument(int i)
{
	return &active_servers[i];
}

const worker_row worker_table[] = {
	/* kind              body                  count                  argument */
	{"collector",        collector_worker,     one_thread,            no_argument},
	{"listener",         listener_worker,      listener_count,        listen_socket_argument},
	{"active checks",    active_checks_worker, active_server_threads, active_server_argument},
	{"server names",     server_names_worker,  server_names_threads,  no_argument},
};

/* Fills the thread table from worker_table; a thread that cannot start ends the agent. */
void start_worker_threads(void)
{
	int number = 0;

	thread_count = 0;
	for (const worker_row &row : worker_table)
		thread_count += row.count();

	threads = (void **)NVN_CALLOC(NULL, (size_t)thread_count, sizeof(void *));

	for (const worker_row &row : worker_table) {
		for (int i = 0; i < row.count(); i++, number++) {
			thread_arg *arg = (thread_arg *)NVN_MALLOC(NULL, sizeof(thread_arg));

			arg->thread_number = number;
			arg->argument = row.argument(i);

			if (NULL == (threads[number] = start_worker_thread(row.body, arg))) {
				free(arg);
				nvn_log(LOGLEVEL_CRITICAL, "cannot start the %s thread #%d", row.kind, number);
				agent_request_stop();
				nvn_on_exit();
			}
		}
	}
}

/* Returns once a worker thread has ended (SUCCEED, its number in *ended), once a stop
 * has been asked for (TIMEOUT_ERROR), or FAIL when the wait itself failed. */
int supervise_worker_threads(int *ended)
{
	int rc;

	while (TIMEOUT_ERROR == (rc = wait_for_any_thread(threads, thread_count, 0, ended)) && 1 == agent_running)
		agent_pause_ms(SUPERVISE_MS);

	return rc;
}

/* Once agent_running is cleared a worker ends at its next look at it. Every step between
 * two looks ends on the stop too (the network waits, the passes of the checks and of the
 * log readers) except the few that cannot be cut short, as a name being resolved or an
 * item's own system call, which Timeout bounds. */
unsigned worker_stop_ms(void)
{
	return (unsigned)config_timeout * 1000 + 2000;
}

/* Where a connection from this host reaches listening socket i: the address it is bound
 * to, a wildcard one by its family's loopback address. */
int wake_address(int i, char *host, size_t size, unsigned short *port)
{
	if (SUCCEED != nvn_tcp_listen_address(&listen_socket, i, host, size, port))
		return FAIL;

	if (0 == strcmp(host, "0.0.0.0"))
		bounded_copy(host, "127.0.0.1", size);
	else if (0 == strcmp(host, "::"))
		bounded_copy(host, "::1", size);

	return SUCCEED;
}

/* A listener waits in its accept until a connection comes, and closing the listening
 * socket does not end every such wait (under Wine, the accept of a listener that served
 * a request a moment before goes on waiting). One connection per listener, closed at
 * once, ends each wait; a listener busy with a request ends after it. Every listener
 * waits on every listening socket, so the connections all go to the first socket that
 * can be reached. */
void wake_listeners(void)
{
	int woken = 0;

	for (int i = 0; woken < config_start_agents && i < listen_socket.listen_count;) {
		char host[128] = "";
		unsigned short port;
		nvn_socket c;

		if (SUCCEED == wake_address(i, host, sizeof(host), &port) && SUCCEED == nvn_tcp_open(&c, NULL, host, port, 1)) {
			nvn_socket_close(&c);
			woken++;
			continue;
		}

		nvn_log(LOGLEVEL_DEBUG, "cannot wake the listeners at [%s]: %s", host, nvn_comms_error());
		i++;
	}

	nvn_tcp_unlisten(&listen_socket);
}

/* Ends the worker threads after agent_running was cleared, and waits for them: the
 * commands they wait for are ended and the listeners woken; a thread still busy at the
 * limit is left to the process exit. */
void stop_worker_threads(void)
{
	nvn_execute_end_all();

	if (0 != config_start_agents)
		wake_listeners();

	if (TIMEOUT_ERROR == wait_for_all_threads(threads, thread_count, worker_stop_ms())) {
		nvn_log(LOGLEVEL_WARNING, "the worker threads did not all stop within %u ms: the process ends with them",
				worker_stop_ms());
	}
}

void log_agent_stopped(void)
{
	nvn_log(LOGLEVEL_ALWAYS, NVN_PRODUCT_NAME " stopped. " NVN_MANUFACTURER " %s (revision %s).", NVN_VERSION,
			nvn_revision);
}

} // namespace

void agent_log_open(void)
{
	if (NULL != config_log_file && '\0' != *config_log_file)
		nvn_log_open(LOGTYPE_FILE, config_debug_level, config_log_file);
	else
		nvn_log_open(LOGTYPE_SYSTEM, config_debug_level, NULL);
}

void agent_entry(void)
{
	int ended = -1;

	pass_settings_down();
	agent_log_open();

	nvn_log(LOGLEVEL_ALWAYS, "Starting " NVN_PRODUCT_NAME " [%s]. " NVN_MANUFACTURER " %s (revision %s).",
			NULL != config_hostname ? config_hostname : "", NVN_VERSION, nvn_revision);

	char tls_error[1024];

	if (SUCCEED != tls_config_load(tls_error, sizeof(tls_error))) {
		nvn_log(LOGLEVEL_CRITICAL, "cannot start: %s", tls_error);
		nvn_print_error("cannot start: %s", tls_error);
		exit(1);
	}

	if (SUCCEED != active_store_open(tls_error, sizeof(tls_error))) {
		nvn_log(LOGLEVEL_CRITICAL, "cannot start: %s", tls_error);
		nvn_print_error("cannot start: %s", tls_error);
		exit(1);
	}

	if (0 != config_start_agents &&
			FAIL == nvn_tcp_listen(&listen_socket, config_listen_ip, (unsigned short)config_listen_port)) {
		nvn_log(LOGLEVEL_CRITICAL, "listener failed: %s", nvn_comms_error());
		exit(1);
	}

	watch_server_names();
	init_collector_data();
	init_perf_collector();

	apply_perf_counter_lines(config_perf_counters);
	apply_user_parameter_lines(config_user_parameters);
	apply_alias_lines(config_aliases);
	free_config_lists();

	install_signal_handlers();
	start_worker_threads();

	int rc = supervise_worker_threads(&ended);

	/* A console signal is ending the process: a worker that left because of that is no
	 * thread end to report. */
	if (0 != exiting.load())
		wait_for_process_exit();

	if (1 == agent_running) {
		nvn_log(LOGLEVEL_CRITICAL, "One thread has terminated unexpectedly (code:%lu). Exiting ...",
				(unsigned long)(SUCCEED == rc ? ended : rc));
		NVN_IMPOSSIBLE();
		agent_request_stop();
		stop_worker_threads();
		nvn_on_exit();
	}

	stop_worker_threads();

	/* The stop was asked for: the caller reports it (a service reports itself stopped
	 * only now, with nothing of the agent left running), and the process ends on its
	 * return, unless a console signal is ending it already. */
	if (0 != exiting.exchange(1))
		wait_for_process_exit();

	log_agent_stopped();
}

unsigned agent_stop_limit_ms(void)
{
	return worker_stop_ms() + 1000;
}

void nvn_on_exit(void)
{
	/* Reached from agent_entry and from the signal handler, maybe at once: the second
	 * caller waits for the first to end the process. */
	if (0 != exiting.exchange(1))
		wait_for_process_exit();

	nvn_log(LOGLEVEL_DEBUG, "nvn_on_exit() called");

	/* Nothing will wait for those commands any more, and their trees would outlive the
	 * agent. */
	nvn_execute_end_all();

	/* The worker threads are not waited for and their handles stay open: the process
	 * ends with them right after, and the supervising thread may still be waiting on
	 * the handles. The log mutex, the registry and the aliases stay too: a listener may
	 * still be inside process_item or between lock and unlock of the log, and freeing
	 * them under it would crash the stop or fail it with "unlock failed". */
	log_agent_stopped();

	fflush(stdout);
	fflush(stderr);
	exit(0);
}

void console_signal_handler(int sig)
{
	if (SIGINT == sig || SIGTERM == sig) {
		nvn_log(LOGLEVEL_ALWAYS, "Got signal. Exiting ...");
		nvn_on_exit();
	}
}
