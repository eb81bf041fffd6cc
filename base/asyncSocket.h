/*
 * Asynchronous sockets of the base library: connections whose reads,
 * writes and accepts complete through callbacks of the poll loop. The
 * renderer opens no connection; this stand-in has the layer's set-up,
 * which needs the poll service the callbacks would run on.
 */
#pragma once

#include "base/vm_basic_types.h"

/* Results of the layer's functions. */
#define ASOCKERR_SUCCESS 0
#define ASOCKERR_GENERIC 1
#define ASOCKERR_POLL    2  /* the poll service is not running */

/* Sets the layer up (again: nothing more). ASOCKERR_POLL before Poll_InitDefault. */
int AsyncSocket_Init(void);
/* TRUE once AsyncSocket_Init succeeded. */
Bool AsyncSocket_IsInitialized(void);
