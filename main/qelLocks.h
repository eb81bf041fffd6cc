/* Temporary stand-in until the named locks land. */
#pragma once

#include "base/vm_basic_types.h"

void QELHost_MemProtect(void *addr, size_t len, Bool protect);
void QELGL_Lock(void);
void QELGL_Unlock(void);
Bool QELGL_IsLocked(void);
