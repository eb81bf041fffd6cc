/*
 * The Vulkan renderer's render-ops table (renderer kind 8): power on and
 * off, caps from the device, capability answers, and fences through the
 * command encoder's sequence numbers. With "qel.vk.fenceNotify" on a
 * device that exports sync descriptors, a flush also signals one of 32
 * flush semaphores whose exported descriptor the qel thread's poll loop
 * watches; otherwise the render-ops layer polls.
 *
 * Every slot runs with glLock held (PowerOn and PowerOff on the qel
 * thread, the others on the svga thread).
 */
#pragma once

#include "public/qelRenderOps.h"

extern const QELRenderOpsTable VKRRenderOpsTable;

Bool VKRRenderOps_PowerOn(QELRenderOpsCaps *caps);
void VKRRenderOps_PowerOff(void);
Bool VKRRenderOps_GetQELCap(uint32 index);
void VKRRenderOps_DebugMarker(const char *text);
uint64 VKRRenderOps_InsertFenceAndFlush(void);
void VKRRenderOps_SyncToFence(uint64 fence);
Bool VKRRenderOps_HasFencePassed(uint64 fence);
void VKRRenderOps_InvalidateAsyncBuffer(uint32 bufferId);

/* The caps record of a device as PowerOn fills it (zeroed first). */
struct VKRDevice;
void VKRRenderOps_FillCaps(const VKRDevice *dev, QELRenderOpsCaps *caps);
