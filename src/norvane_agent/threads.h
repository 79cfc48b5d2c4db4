/* The running agent: worker threads, start-up, shutdown and what the threads share. */
#ifndef NVN_THREADS_H
#define NVN_THREADS_H

#include "nvncommon/common.h"

/* 1 from program start; only ever cleared, by whoever decides the agent must stop. */
extern volatile int32_t agent_running;

/* Handed to each worker thread, which releases it once read. */
typedef struct {
	int thread_number;
	void *argument;
} thread_arg;

typedef unsigned (*worker_function)(void *);

void agent_entry(void);
void nvn_on_exit(void);
void *start_worker_thread(worker_function function, void *argument);
void install_signal_handlers(void);
void console_signal_handler(int sig);

/* Body of the thread slots whose work this agent does not do yet: it only waits for
 * the stop, so that the thread table keeps its layout. */
unsigned idle_worker(void *argument);

#endif
