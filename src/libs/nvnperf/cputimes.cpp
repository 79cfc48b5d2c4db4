/* The utilisation of a processor between two readings of its times. */
#include "nvnperf/cputimes.h"

int processor_utilisation(const processor_time *earlier, const processor_time *later, double *percent)
{
	if (later->total <= earlier->total || later->busy < earlier->busy)
		return FAIL;

	uint64_t busy = later->busy - earlier->busy;
	uint64_t total = later->total - earlier->total;

	/* Busy time counted a little ahead of the total (the two are read apart) is a full
	 * processor, no more. */
	if (busy > total)
		busy = total;

	*percent = (double)busy * 100.0 / (double)total;

	return SUCCEED;
}
