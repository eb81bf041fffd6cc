/*
 * The key-binding manager (see qelKeyBindingMgr.h).
 */
#include "main/qelKeyBindingMgr.h"

#include "base/log.h"
#include "base/pooledLinkList.h"
#include "base/util.h"
#include "main/qelControlMgr.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"

#include <cstring>

namespace {

#define QEL_KEYBINDING_NODES_PER_BLOCK 8
#define QEL_KEYBINDING_ACTIONS_PER_PAGE 150
#define QEL_KEYBINDING_ACTION_PAGES 2

// The list calls are given the node's own address, so the link has to stay the first member.
typedef struct QELKeyBindingNode {
   PooledLinkListLink link;
   QELKeyBinding binding;
} QELKeyBindingNode;

typedef struct QELDeferredCall {
   PooledLinkListLink link;
   QELKeyBindingDeferredFn fn;
   void *arg;
} QELDeferredCall;

/* The action table of kind 3 bindings: pages of 150 entries of 24 bytes. */
const uint8 kActions[QEL_KEYBINDING_ACTION_PAGES][QEL_KEYBINDING_ACTIONS_PER_PAGE][24] = {};

// Two independent pairs of pool and list: bindings built from the mappings, and calls waiting for
// the svga thread. qelLock guards both.
struct QELKeyBindingMgrState {
   uint8 powered;
   QELPollClient deferredClient;
   PooledLinkListPool *bindingPool;
   PooledLinkList bindings;
   PooledLinkListPool *callPool;
   PooledLinkList calls;
};

QELKeyBindingMgrState gKeyBinding;

} // namespace

Bool
QELKeyBindingMgr_PowerOn(void)
{
   ASSERT(!gKeyBinding.powered);
   ASSERT(QEL_IsLocked());
   Log("QELKeyBindingMgr: Powering on QELKeyBindingMgr\n");
   QELPoll_RegisterClient(&gKeyBinding.deferredClient, QELKeyBindingMgr_RunDeferred);
   gKeyBinding.bindingPool =
      PooledLinkList_CreatePool(sizeof(QELKeyBindingNode), QEL_KEYBINDING_NODES_PER_BLOCK);
   PooledLinkList_Init(&gKeyBinding.bindings);
   gKeyBinding.callPool =
      PooledLinkList_CreatePool(sizeof(QELDeferredCall), QEL_KEYBINDING_NODES_PER_BLOCK);
   PooledLinkList_Init(&gKeyBinding.calls);
   // Set last, once both pools and lists can be used.
   gKeyBinding.powered = 1;
   return TRUE;
}

void
QELKeyBindingMgr_PowerOff(void)
{
   ASSERT(QEL_IsLocked());
   if (!gKeyBinding.powered) {
      return;
   }
   // Nodes go back to their pools before the pools are destroyed. Deferred calls still queued are
   // dropped without being run.
   PooledLinkList_FreeAll(&gKeyBinding.bindings, gKeyBinding.bindingPool);
   PooledLinkList_FreeAll(&gKeyBinding.calls, gKeyBinding.callPool);
   PooledLinkList_DestroyPool(gKeyBinding.bindingPool);
   PooledLinkList_DestroyPool(gKeyBinding.callPool);
   memset(&gKeyBinding, 0, sizeof gKeyBinding);
}

Bool
QELKeyBindingMgr_IsPoweredOn(void)
{
   return gKeyBinding.powered;
}

// Appends to the existing bindings in record order and does not replace them. Record 2 starts at
// byte 54.
void
QELKeyBindingMgr_SetMappings(const uint8 *records, uint32 count)
{
   ASSERT(QEL_IsLocked());
   VERIFY(gKeyBinding.powered);
   for (uint32 i = 0; i < count; i++) {
      QELKeyBindingNode *node =
         (QELKeyBindingNode *)PooledLinkList_AllocNode(gKeyBinding.bindingPool);
      VERIFY(node != NULL);
      QELControlMgr_ConvertMapping(records + (size_t)i * QEL_CONTROL_MAPPING_SIZE,
                                   &node->binding);
      if (node->binding.kind == 3) {
         int32 index = node->binding.actionIndex;
         // Valid indexes are 0 to 299. Index 151 picks page 1, entry 1. The sign is tested first
         // because -1 / 150 is 0 and would pass the page test.
         VERIFY(index >= 0 && index / QEL_KEYBINDING_ACTIONS_PER_PAGE < QEL_KEYBINDING_ACTION_PAGES);
         memcpy(node->binding.action,
                kActions[index / QEL_KEYBINDING_ACTIONS_PER_PAGE][index % QEL_KEYBINDING_ACTIONS_PER_PAGE],
                sizeof node->binding.action);
      }
      PooledLinkList_AddTail(&gKeyBinding.bindings, node);
   }
}

uint32
QELKeyBindingMgr_NumBindings(void)
{
   return PooledLinkList_Count(&gKeyBinding.bindings);
}

// Calls run in the order they were queued. Only the pointer arg is stored, so what it points to
// must last until the call has run.
void
QELKeyBindingMgr_Defer(QELKeyBindingDeferredFn fn, void *arg)
{
   ASSERT(QEL_IsLocked());
   VERIFY(gKeyBinding.powered);
   QELDeferredCall *call = (QELDeferredCall *)PooledLinkList_AllocNode(gKeyBinding.callPool);
   VERIFY(call != NULL);
   call->fn = fn;
   call->arg = arg;
   PooledLinkList_AddTail(&gKeyBinding.calls, call);
   QELPoll_ScheduleClientOnSVGAThread(&gKeyBinding.deferredClient, QELKeyBindingMgr_RunDeferred);
}

void
QELKeyBindingMgr_RunDeferred(void)
{
   ASSERT(QELGL_IsLocked());
   QEL_Lock();
   // Takes the whole list by copying its head and then empties the shared one, so no node is in
   // both. The calls can then run without qelLock held here, and any they defer in turn go to the
   // new list for a later run.
   PooledLinkList taken = gKeyBinding.calls;
   PooledLinkList_Init(&gKeyBinding.calls);
   QEL_Unlock();
   while (QELDeferredCall *call = (QELDeferredCall *)PooledLinkList_RemoveHead(&taken)) {
      call->fn(call->arg);
      // Defer allocates from the same pool under qelLock, so freeing needs it too. The lock is
      // taken for each node so that it is not held while a call runs.
      QEL_Lock();
      PooledLinkList_FreeNode(gKeyBinding.callPool, call);
      QEL_Unlock();
   }
}
