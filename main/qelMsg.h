/*
 * User messages: any thread posts; the qel thread's poll loop delivers
 * them in posting order under "bigUserLevelLock".
 */
#pragma once

#include "base/vm_basic_types.h"

void QELMsg_Init(void);
void QELMsg_Exit(void);
void QELMsg_Post(uint32 severity, const char *fmt, ...) PRINTF_DECL(2, 3);
/* Delivers every queued message now, on the calling thread. */
void QELMsg_Flush(void);
