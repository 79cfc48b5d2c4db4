/* The native half of the thread seam: detached threads that mark their end for the
 * supervising wait, and SIGINT and SIGTERM taken by a thread of their own. */
#include "norvane_agent/core/threads.h"
#include "nvnlog/log.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

/* What a handle points at: the body and whether it has returned. Never freed: as on
 * Windows, handles stay valid until the process exits. */
struct worker_thread {
	worker_function function;
	void *argument;
	bool ended;
};

std::mutex ended_lock;
std::condition_variable ended_signal;

void run_worker(worker_thread *thread)
{
	thread->function(thread->argument);

	{
		std::lock_guard<std::mutex> guard(ended_lock);
		thread->ended = true;
	}

	ended_signal.notify_all();
}

sigset_t stop_signals(void)
{
	sigset_t set;

	sigemptyset(&set);
	sigaddset(&set, SIGINT);
	sigaddset(&set, SIGTERM);

	return set;
}

/* A handler interrupting a thread inside the log would deadlock on the log's lock; a
 * thread that only waits for the signals can log and exit like any other. */
void take_stop_signals(void)
{
	sigset_t set = stop_signals();
	int sig;

	for (;;) {
		if (0 == sigwait(&set, &sig))
			console_signal_handler(sig);
	}
}

} // namespace

void *start_worker_thread(worker_function function, void *argument)
{
	worker_thread *thread = new (std::nothrow) worker_thread{function, argument, false};

	if (NULL == thread) {
		nvn_print_error("failed to create a thread: out of memory");
		return NULL;
	}

	try {
		std::thread(run_worker, thread).detach();
	} catch (const std::system_error &e) {
		nvn_print_error("failed to create a thread: %s", e.what());
		delete thread;
		return NULL;
	}

	return thread;
}

int wait_for_any_thread(void *const *threads, int count, unsigned timeout_ms, int *ended)
{
	std::unique_lock<std::mutex> guard(ended_lock);
	auto any_ended = [&]() {
		for (int i = 0; i < count; i++) {
			if (static_cast<const worker_thread *>(threads[i])->ended) {
				*ended = i;
				return true;
			}
		}
		return false;
	};

	return ended_signal.wait_for(guard, std::chrono::milliseconds(timeout_ms), any_ended) ? SUCCEED :
			TIMEOUT_ERROR;
}

int wait_for_all_threads(void *const *threads, int count, unsigned timeout_ms)
{
	std::unique_lock<std::mutex> guard(ended_lock);
	auto all_ended = [&]() {
		for (int i = 0; i < count; i++) {
			if (!static_cast<const worker_thread *>(threads[i])->ended)
				return false;
		}
		return true;
	};

	return ended_signal.wait_for(guard, std::chrono::milliseconds(timeout_ms), all_ended) ? SUCCEED :
			TIMEOUT_ERROR;
}

/* Blocked in the calling thread, so in every thread started after it; the signal
 * thread is the one left to take them. */
void install_signal_handlers(void)
{
	sigset_t set = stop_signals();

	pthread_sigmask(SIG_BLOCK, &set, NULL);
	std::thread(take_stop_signals).detach();
}

void wait_for_process_exit(void)
{
	for (;;)
		pause();
}
