/*
 * The fence control commands.
 */
#include "role/replay/replayFenceCmds.h"

#include "base/log.h"
#include "base/util.h"
#include "role/common/replayError.h"
#include "role/replay/replayFence.h"
#include "role/common/replayPayload.h"
#include "role/replay/replayFifo.h"

#include <cstring>

namespace {

// Turns four host commands into fence-queue calls: each handler reads its payload into a local
// value, checks the queue number where the host supplies one, then inserts the value or blocks
// until it has passed.
uint64 Value32(const void *payload, uint32 bytes)
{
   return ReplayFifo_ReadCmd<uint32>(payload, bytes);
}

ReplayFifoFence64Cmd Fence64(const void *payload, uint32 bytes)
{
   return ReplayFifo_ReadCmd<ReplayFifoFence64Cmd>(payload, bytes);
}

Bool IsBadQueue(const char *cmd, uint32 queue)
{
   if (queue < REPLAYFENCE_NUM_QUEUES) {
      return FALSE;
   }
   Log("ReplayFifo: %s: fence queue %u does not exist\n", cmd, queue);
   return TRUE;
}

} // namespace

uint32
ReplayFifo_CmdInsertFence(const void *payload, uint32 bytes)
{
   ReplayFence_InsertAndFlush(Value32(payload, bytes));
   return REPLAYFIFO_CMD_DONE;
}

uint32
ReplayFifo_CmdSyncFence(const void *payload, uint32 bytes)
{
   ReplayFence_SyncHUX(REPLAYFENCE_QUEUE_GUEST, Value32(payload, bytes));
   return REPLAYFIFO_CMD_DONE;
}

uint32
ReplayFifo_CmdSandboxInsertFence64(const void *payload, uint32 bytes)
{
   ReplayFifoFence64Cmd cmd = Fence64(payload, bytes);
   // Refused here because ReplayFence_Push and ReplayFence_SyncHUX only verify the number: queue 3
   // would otherwise fail that check.
   REFUSE_IF(IsBadQueue("SandboxInsertFence64", cmd.queue), REPLAY);
   // Flush entries live only in queue 1, so only there is the value tied to the renderer's work.
   // In queues 0 and 2 it waits just for entries already queued, and passes at the next drain if
   // there are none.
   if (cmd.queue == REPLAYFENCE_QUEUE_GUEST) {
      ReplayFence_InsertAndFlush(cmd.value);
   } else {
      ReplayFence_InsertValue(cmd.queue, cmd.value);
   }
   return REPLAYFIFO_CMD_DONE;
}

uint32
ReplayFifo_CmdSandboxSyncFence64(const void *payload, uint32 bytes)
{
   ReplayFifoFence64Cmd cmd = Fence64(payload, bytes);
   REFUSE_IF(IsBadQueue("SandboxSyncFence64", cmd.queue), REPLAY);
   ReplayFence_SyncHUX(cmd.queue, cmd.value);
   return REPLAYFIFO_CMD_DONE;
}
