/* The memory of the regex code, counted per compiled pattern. The build renames the regex
 * library's calls of malloc, calloc, realloc and free to the allocator of regexp_alloc.cpp
 * (cmake/gnulib-regex.sh), which charges every block to the account in scope on the
 * calling thread and refuses what would pass its limit or come after its deadline.
 *
 * A refusal does not return to the regex code: its paths for a failed allocation leak, and
 * some of them free a block twice (a failed step of a back-reference search leaves the
 * position log pointing at a block that is freed again). It jumps back to the caller that
 * opened the scope, which abandons the pattern and frees every block charged to it. */
#ifndef NVN_REGEXP_ALLOC_H
#define NVN_REGEXP_ALLOC_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

struct regexp_block;

/* Why the account refused a request since it came into scope. */
enum regexp_refusal {
	REGEXP_ADMITTED = 0,
	REGEXP_OVER_MEMORY,
	REGEXP_OVER_TIME
};

/* The blocks of one compiled pattern. Zeroed, it is an empty account. */
typedef struct {
	regexp_block *blocks;   /* the live blocks charged to it, a doubly linked list */
	size_t used;            /* their bytes, headers included */
	size_t limit;           /* while in scope: a request that would pass it is refused */
	int64_t deadline_us;    /* while in scope: a request after it is refused */
	jmp_buf *escape;        /* while in scope: where a refusal jumps to */
	regexp_refusal refusal; /* since the account came into scope */
} regexp_account;

/* The regex code's allocations on this thread are charged to the account until the scope
 * ends: up to limit bytes in all (those it holds already included) and for budget_us
 * microseconds. A refused request jumps to escape, which the caller has set with setjmp
 * in the frame that holds the scope; nothing between that frame and the allocator may
 * need a destructor. Scopes do not nest. Blocks allocated outside any scope belong to no
 * account and are never refused. */
class regexp_scope {
public:
	regexp_scope(regexp_account *account, size_t limit, int64_t budget_us, jmp_buf *escape);
	~regexp_scope();
	regexp_scope(const regexp_scope &) = delete;
	regexp_scope &operator=(const regexp_scope &) = delete;

	/* True once the deadline has passed, which also refuses every later request. */
	bool expired();

	regexp_refusal refusal() const;

private:
	regexp_account *account;
};

/* Frees every block still charged to the account, whatever the regex code did not free
 * itself (its error paths leak), and leaves the account empty. */
void regexp_account_release(regexp_account *account);

/* Microseconds of the steady clock. */
int64_t regexp_clock_us(void);

#endif
