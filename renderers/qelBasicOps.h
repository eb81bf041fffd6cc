/*
 * The null renderer (renderer kind 0, "BasicOps"): it powers on and off,
 * reports capabilities and completes every fence at once; it keeps no
 * surfaces, and each surface operation it lists stops the process.
 */
#pragma once

#include "public/qelRenderOps.h"

extern const QELRenderOpsTable QELBasicOpsTable;

Bool QELBasicOps_PowerOn(QELRenderOpsCaps *caps);
void QELBasicOps_PowerOff(void);
Bool QELBasicOps_GetQELCap(uint32 index);
void QELBasicOps_DebugMarker(const char *text);
uint64 QELBasicOps_InsertFenceAndFlush(void);
void QELBasicOps_SyncToFence(uint64 fence);
Bool QELBasicOps_HasFencePassed(uint64 fence);
