/* Passive checks: each listener thread accepts a connection, checks the peer against
 * Server, evaluates the one key it receives and answers framed. */
#include "norvane_agent/core/listener.h"
#include "norvane_agent/core/threads.h"
#include "norvane_agent/base/tls_config.h"
#include "norvane_agent/base/settings.h"
#include "nvncommon/str.h"
#include "nvnlog/log.h"
#include "nvnsysinfo/sysinfo.h"

#include <chrono>
#include <thread>

#define MAX_CONSECUTIVE_ERRORS 1000
#define ACCEPT_ERROR_PAUSE_MS  1000

namespace {

/* The key is the peer's text and the value may be anyone's (a web page, a file, a
 * command's output): each is logged as one line whatever it holds, and the log cuts its
 * lines well before this. */
const size_t LOGGED_TEXT_SIZE = 4096;

void log_escaped(const char *format, const char *text)
{
	char logged[LOGGED_TEXT_SIZE];

	if (!nvn_log_enabled(LOGLEVEL_DEBUG))
		return;
	escape_control_chars(logged, sizeof(logged), text);
	nvn_log(LOGLEVEL_DEBUG, format, logged);
}

void pause_ms(int ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

/* The server speaks first on a passive connection, so its accept can take the request's
 * first bytes too; one that stays silent is dropped within the request's own time-out. */
int accept_request(nvn_socket *s)
{
	return nvn_socket_accept_request(s, config_server, config_timeout);
}

} // namespace

const listener_calls listener_system_calls = {
	accept_request, nvn_socket_peer_allowed, serve_passive_request, nvn_socket_release, pause_ms,
};

void serve_passive_request(nvn_socket *s)
{
	char *command;
	item_result result;
	const char **value = NULL;
	int ret;

	/* A connection of a kind TLSIncoming does not list is closed unanswered. */
	if (SUCCEED != tls_admit_passive(s, config_timeout))
		return;

	if (FAIL != (ret = nvn_socket_recv(s, &command, 0, config_timeout))) {
		trim_right(command, "\r\n");
		log_escaped("Requested [%s]", command);

		process_item(command, 0, &result);

		if (NULL == (value = (const char **)result_get(&result, RESULT_TEXT)))
			value = (const char **)result_get(&result, RESULT_MESSAGE);

		if (NULL != value) {
			log_escaped("Sending back [%s]", *value);
			ret = nvn_socket_send(s, *value, NVN_SEND_FRAMED, config_timeout);
		}

		result_free(&result);
	}

	if (FAIL == ret)
		nvn_log(LOGLEVEL_DEBUG, "Process listener error: %s", nvn_comms_error());
}

unsigned listener_worker(void *argument)
{
	thread_arg *arg = (thread_arg *)argument;
	nvn_socket s;

	nvn_log(LOGLEVEL_ALWAYS, "agent #%d started [listener]", arg->thread_number);
	s = *(nvn_socket *)arg->argument;
	free(arg);

	/* A request in progress ends on a stop too: the items' network waits and the
	 * answer's. */
	nvn_comms_watch_stop(&agent_running);

	listener_loop(&s, &listener_system_calls);

	return 0;
}

void listener_loop(nvn_socket *s, const listener_calls *calls)
{
	int errors = 0;

	while (1 == agent_running) {
		set_activity_title("listener [waiting for connection]");

		int rc = calls->accept(s);

		/* A connection lost before its request says nothing of the listening socket:
		 * neither an error to count nor a reason to pause. */
		if (NVN_ACCEPT_LOST == rc) {
			nvn_log(LOGLEVEL_DEBUG, "Process listener error: %s", nvn_comms_error());
			continue;
		}

		if (SUCCEED == rc) {
			errors = 0;
			nvn_log(LOGLEVEL_DEBUG, "Processing request.");
			set_activity_title("listener [processing request]");

			if (SUCCEED == calls->peer_allowed(s, config_server, 0))
				calls->serve(s);
			else
				nvn_log(LOGLEVEL_DEBUG, "Listener error: %s", nvn_comms_error());

			calls->release(s);

			/* A refused peer costs this thread nothing more than the closed connection:
			 * pausing here would let any host stall the passive checks by connecting
			 * a few times a second. */
			continue;
		}

		nvn_log(LOGLEVEL_DEBUG, "Listener error: %s", nvn_comms_error());

		if (MAX_CONSECUTIVE_ERRORS < errors) {
			nvn_log(LOGLEVEL_WARNING, "Too many consecutive errors on accept() call.");
			errors = 0;
		} else {
			errors++;
		}

		if (1 == agent_running)
			calls->pause_ms(ACCEPT_ERROR_PAUSE_MS);
	}

	nvn_log(LOGLEVEL_ALWAYS, "norvane_agentd listener stopped");
	agent_request_stop();
}
