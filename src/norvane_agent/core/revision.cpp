/* The build's revision text. The header the build writes is included here alone, so a
 * new revision recompiles this file and the resource script, nothing else. */
#include "norvane_agent/core/revision.h"

#include "build_revision.h"

const char nvn_revision[] = NVN_BUILD_REVISION;
