/*
 * The fence control commands: InsertFence (11), SyncFence (12),
 * SandboxInsertFence64 (68) and SandboxSyncFence64 (69).
 *
 * They translate the host's payload into operations of the fence queues
 * (replayFence.h). The 32-bit values of InsertFence and SyncFence are
 * zero-extended and address queue 1; the 64-bit commands name their queue,
 * and a queue number above 2 is refused (result 257, the guest-error path)
 * before any queue is touched.
 */
#pragma once

#include "base/vm_basic_types.h"

/* Payload of SandboxInsertFence64 and SandboxSyncFence64. */
typedef struct ReplayFifoFence64Cmd {
   uint32 queue;
   uint32 unused;
   uint64 value;
} ReplayFifoFence64Cmd;

static_assert(sizeof(ReplayFifoFence64Cmd) == 16);

uint32 ReplayFifo_CmdInsertFence(const void *payload, uint32 bytes);
uint32 ReplayFifo_CmdSyncFence(const void *payload, uint32 bytes);
uint32 ReplayFifo_CmdSandboxInsertFence64(const void *payload, uint32 bytes);
uint32 ReplayFifo_CmdSandboxSyncFence64(const void *payload, uint32 bytes);
