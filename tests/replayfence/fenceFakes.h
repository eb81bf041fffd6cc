/*
 * What the fence queues see of the render-ops layer and the host channel,
 * recorded in memory: render fences that pass when the test says so (a
 * sync completes them, as a wait would), async readbacks, published values
 * and delivered query results.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelRenderOps.h"
#include "public/qelSandboxProtocol.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

struct FenceFakes {
   /* Render-ops fences. */
   uint64 lastSeq = 0;
   uint64 passedUpTo = 0;                 /* sequences up to this have passed */
   std::vector<uint32> flushActions;      /* the action bits of each flush */
   std::vector<uint64> syncs;             /* SyncToFence calls */

   /* Async readbacks. */
   std::set<uint32> readbackPassed;
   std::vector<uint32> readbackSyncs;
   std::vector<std::pair<uint32, uint32>> downloads;   /* buffer, size */

   /* Shared surfaces. */
   std::set<uint32> surfaceReady;
   std::vector<uint32> surfaceSyncs;

   /* Host channel. */
   std::vector<std::pair<uint32, uint64>> published;   /* queue, value */
   uint64 region[3] = {};
   std::map<uint32, std::vector<uint8>> queryResults;
   std::vector<uint8> dataBuffer = std::vector<uint8>(4096);
   std::vector<std::pair<QELDataBufferHandle, uint64>> bufferLookups;

   uint32 Flushes() const { return (uint32)flushActions.size(); }
};

FenceFakes &Fakes();
void FenceFakes_Reset();

/* A renderer table with the shared-surface slots and capability 3. */
extern const QELRenderOpsTable FenceFakes_Table;
/* Powers the render-ops layer on with that table installed and gives the
 * fence queues the recorded render fences and host channel; and back. */
void FenceFakes_InstallTable();
void FenceFakes_RemoveTable();
