/*
 * The key-binding manager: the bindings made from the console's input
 * mappings, and deferred calls run on the svga thread.
 */
#pragma once

#include "base/vm_basic_types.h"

typedef void (*QELKeyBindingDeferredFn)(void *arg);

Bool QELKeyBindingMgr_PowerOn(void);
void QELKeyBindingMgr_PowerOff(void);
Bool QELKeyBindingMgr_IsPoweredOn(void);
/* One binding per 27-byte record; qelLock held. */
void QELKeyBindingMgr_SetMappings(const uint8 *records, uint32 count);
uint32 QELKeyBindingMgr_NumBindings(void);
/* Queues a call for the deferred-call client (qelLock held). */
void QELKeyBindingMgr_Defer(QELKeyBindingDeferredFn fn, void *arg);
/* The deferred-call client, glLock held. */
void QELKeyBindingMgr_RunDeferred(void);
