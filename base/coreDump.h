/*
 * Core files.
 */
#pragma once

#include "base/vm_basic_types.h"

/*
 * Writes a core file of the process as it is now and carries on: a forked
 * copy of the process aborts with the default SIGABRT action, so the kernel
 * writes the copy's core under the core pattern and core-size limit in force.
 * Returns TRUE when the copy ended with a core file.
 */
Bool CoreDump_CoreDump(void);
