/* The commit the program was built from: its short hash, with "-dirty" when the tree
 * had uncommitted changes, or "unknown" for a build outside a git checkout. */
#ifndef NVN_REVISION_H
#define NVN_REVISION_H

extern const char nvn_revision[];

#endif
