/* The running agent: worker threads, start-up, shutdown and what the threads share. */
#ifndef NVN_THREADS_H
#define NVN_THREADS_H

#include "nvncommon/common.h"

extern volatile int32_t agent_running;

typedef struct {
	int thread_number;
	void *argument;
} thread_arg;

void agent_entry(void);
void nvn_on_exit(void);
void *start_worker_thread(unsigned (*function)(void *), void *argument);
void resolve_dynamic_symbols(void);
void install_signal_handlers(void);

#endif
