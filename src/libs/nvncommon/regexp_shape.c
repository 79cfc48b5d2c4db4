/* What the agent does with a compiled pattern that needs the regex code's own structures:
 * a check of its back-references, and the release of its lock when it is abandoned. Built
 * by cmake/gnulib-regex.sh with gnulib's headers and settings into the regex library, not
 * with nvncommon; regexp.cpp declares and calls it. */
#include <libc-config.h>

#include <limits.h>
#include <regex.h>

#include "regex_internal.h"

long nvn_regex_backref_chain(const regex_t *preg);
void nvn_regex_abandon(regex_t *preg, int locked);

/* A compilation or search cut short by the budget leaves the automaton as it was at that
 * moment; its memory is freed by the budget's account, but the lock inside it may hold a
 * system resource. The record is zeroed before anything in it can be refused, and the
 * lock is made afterwards. */
void nvn_regex_abandon(regex_t *preg, int locked)
{
	re_dfa_t *dfa = preg->buffer;

	if (NULL == dfa)
		return;

#ifdef USE_WINDOWS_THREADS
	if (!dfa->lock.guard.done)
		return;
#endif

	if (locked)
		lock_unlock(dfa->lock);

	lock_fini(dfa->lock);
}

/* Where the search checks the subexpression limits of a back-reference it steps, at one
 * position of the text, from a node through each back-reference of its epsilon closure to
 * the node after it, recursively, and only a step back to the node it came from is
 * caught. So a chain of such steps is as deep as that recursion goes, and a cycle of two
 * or more (the pattern (|)(\1\1)* has one) makes it recurse until the stack overflows.
 * The result is the length of the longest chain, or -1 for a cycle or when the scratch
 * memory is refused; the walk is iterative and visits each node once. */
long nvn_regex_backref_chain(const regex_t *preg)
{
	const re_dfa_t *dfa = preg->buffer;
	Idx count = dfa->nodes_len;
	unsigned char *state;
	long *chain, longest = 0;
	Idx *path;

	if (0 == dfa->nbackref)
		return 0;

	/* 0: not reached, 1: on the walk's path, 2: done, its chain length known. */
	state = calloc(count + 1, 1);
	chain = calloc(count + 1, sizeof(long));
	path = malloc((count + 1) * 2 * sizeof(Idx));

	if (NULL == state || NULL == chain || NULL == path) {
		longest = -1;
		goto out;
	}

	for (Idx root = 0; root < count; root++) {
		Idx depth = 0;

		if (0 == state[root]) {
			state[root] = 1;
			path[depth++] = root;
			path[depth++] = 0;
		}

		while (0 < depth) {
			Idx from = path[depth - 2], *next = &path[depth - 1];
			const re_node_set *closure = dfa->eclosures + from;
			bool descended = false;

			while (*next < closure->nelem) {
				Idx node = closure->elems[(*next)++], to;

				if (OP_BACK_REF != dfa->nodes[node].type || 0 == dfa->edests[node].nelem)
					continue;

				if (from == (to = dfa->edests[node].elems[0]))
					continue;

				if (1 == state[to]) {
					longest = -1;
					goto out;
				}

				if (0 == state[to]) {
					state[to] = 1;
					path[depth++] = to;
					path[depth++] = 0;
					descended = true;
					break;
				}

				if (chain[to] + 1 > chain[from])
					chain[from] = chain[to] + 1;
			}

			if (descended)
				continue;

			/* Every step from here is done: the last one descended into was not counted
			 * when it was taken. */
			for (Idx i = 0; i < closure->nelem; i++) {
				Idx node = closure->elems[i], to;

				if (OP_BACK_REF != dfa->nodes[node].type || 0 == dfa->edests[node].nelem)
					continue;

				if (from != (to = dfa->edests[node].elems[0]) && chain[to] + 1 > chain[from])
					chain[from] = chain[to] + 1;
			}

			if (chain[from] > longest)
				longest = chain[from];

			state[from] = 2;
			depth -= 2;
		}
	}
out:
	free(path);
	free(chain);
	free(state);

	return longest;
}
