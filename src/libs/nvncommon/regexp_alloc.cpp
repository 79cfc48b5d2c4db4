/* The counting allocator under the regex library: each block carries a header naming its
 * account, so that frees and reallocations outside a scope still find the right one. */
#include "nvncommon/regexp_alloc.h"

#include "nvncommon/common.h"

#include <string.h>

#include <chrono>

struct alignas(16) regexp_block {
	regexp_account *account;   /* NULL for a block allocated outside any scope */
	regexp_block *prev, *next;
	size_t size;               /* bytes of the caller's part */
};

namespace {

NVN_THREAD_LOCAL(regexp_account *) current;

/* Reading the clock costs far less than the allocations between two readings. */
const unsigned CLOCK_EVERY = 16;
NVN_THREAD_LOCAL(unsigned) since_clock;

void block_link(regexp_block *block)
{
	regexp_account *account = block->account;

	if (NULL == account)
		return;

	block->prev = NULL;
	block->next = account->blocks;
	if (NULL != account->blocks)
		account->blocks->prev = block;
	account->blocks = block;
	account->used += sizeof(regexp_block) + block->size;
}

void block_unlink(regexp_block *block)
{
	regexp_account *account = block->account;

	if (NULL == account)
		return;

	if (NULL != block->prev)
		block->prev->next = block->next;
	else
		account->blocks = block->next;
	if (NULL != block->next)
		block->next->prev = block->prev;
	account->used -= sizeof(regexp_block) + block->size;
}

bool past_deadline(regexp_account *account)
{
	if (++since_clock < CLOCK_EVERY)
		return false;

	since_clock = 0;
	return regexp_clock_us() > account->deadline_us;
}

/* Returns when the account in scope may grow from its blocks of old_size bytes to
 * new_size; jumps to the scope's escape when it may not. */
void admit(regexp_account *account, size_t old_size, size_t new_size)
{
	if (NULL == account || account != current)
		return;

	size_t others = account->used - old_size;

	if (REGEXP_ADMITTED == account->refusal) {
		if (new_size > account->limit || others > account->limit - new_size)
			account->refusal = REGEXP_OVER_MEMORY;
		else if (past_deadline(account))
			account->refusal = REGEXP_OVER_TIME;
	}

	if (REGEXP_ADMITTED != account->refusal)
		longjmp(*account->escape, 1);
}

}  // namespace

int64_t regexp_clock_us(void)
{
	using namespace std::chrono;

	return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

regexp_scope::regexp_scope(regexp_account *account, size_t limit, int64_t budget_us, jmp_buf *escape)
	: account(account)
{
	account->escape = escape;
	account->limit = limit;
	account->deadline_us = regexp_clock_us() + budget_us;
	account->refusal = REGEXP_ADMITTED;
	since_clock = 0;
	current = account;
}

regexp_scope::~regexp_scope()
{
	account->escape = NULL;
	current = NULL;
}

bool regexp_scope::expired()
{
	if (REGEXP_ADMITTED == account->refusal && regexp_clock_us() > account->deadline_us)
		account->refusal = REGEXP_OVER_TIME;

	return REGEXP_ADMITTED != account->refusal;
}

regexp_refusal regexp_scope::refusal() const
{
	return account->refusal;
}

void regexp_account_release(regexp_account *account)
{
	while (NULL != account->blocks) {
		regexp_block *block = account->blocks;

		block_unlink(block);
		free(block);
	}
}

extern "C" {

void *nvn_regex_malloc(size_t size);
void *nvn_regex_calloc(size_t count, size_t size);
void *nvn_regex_realloc(void *old, size_t size);
void nvn_regex_free(void *p);

void *nvn_regex_malloc(size_t size)
{
	regexp_block *block;

	if (size > SIZE_MAX - sizeof(regexp_block))
		return NULL;

	admit(current, 0, sizeof(regexp_block) + size);

	if (NULL == (block = (regexp_block *)malloc(sizeof(regexp_block) + size)))
		return NULL;

	block->account = current;
	block->size = size;
	block_link(block);

	return block + 1;
}

void *nvn_regex_calloc(size_t count, size_t size)
{
	void *p;

	if (0 != size && count > SIZE_MAX / size)
		return NULL;

	if (NULL != (p = nvn_regex_malloc(count * size)))
		memset(p, 0, count * size);

	return p;
}

void *nvn_regex_realloc(void *old, size_t size)
{
	regexp_block *block, *moved;

	if (NULL == old)
		return nvn_regex_malloc(size);

	block = (regexp_block *)old - 1;

	if (size > SIZE_MAX - sizeof(regexp_block))
		return NULL;

	admit(block->account, sizeof(regexp_block) + block->size, sizeof(regexp_block) + size);

	/* The neighbours point at the header, which realloc may move. */
	block_unlink(block);

	if (NULL == (moved = (regexp_block *)realloc(block, sizeof(regexp_block) + size))) {
		block_link(block);
		return NULL;
	}

	moved->size = size;
	block_link(moved);

	return moved + 1;
}

void nvn_regex_free(void *p)
{
	regexp_block *block;

	if (NULL == p)
		return;

	block = (regexp_block *)p - 1;
	block_unlink(block);
	free(block);
}

}  // extern "C"
