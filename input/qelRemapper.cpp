/*
 * The remapper stage: its entries (each with an inner list), three lists
 * of auxiliary nodes, and its deferred-call poll client. Nothing registers
 * an entry here; power-off and owner removal empty what there is.
 */
#include "input/qelInputStages.h"

#include "base/pooledLinkList.h"
#include "base/util.h"
#include "main/qelPoll.h"

#include <cstring>

// Keeps a list of owned entries, each with an inner list, plus three auxiliary lists, and takes
// entries out by owner or all at once. Entries, inner nodes and auxiliary nodes come from separate
// pools, so a node must go back to the pool its list is paired with. Both removal paths use one
// helper that empties an entry before freeing it. Power-on must come first, as it creates the
// pools and lists; owner removal checks for this at run time and does nothing when the stage is
// off.
#define QEL_REMAPPER_NODES_PER_BLOCK 8
#define QEL_REMAPPER_NUM_AUX 3

typedef struct QELRemapperInnerNode {
   PooledLinkListLink link;
   uint32 code;
   uint32 flags;
} QELRemapperInnerNode;

typedef struct QELRemapperEntry {
   PooledLinkListLink link;
   const void *owner;
   PooledLinkList inner;   /* QELRemapperInnerNode, from the inner pool */
} QELRemapperEntry;

typedef struct QELRemapperAuxNode {
   PooledLinkListLink link;
   uint64 data;
} QELRemapperAuxNode;

static struct {
   uint8 powered;
   QELPollClient deferredClient;
   PooledLinkListPool *entryPool;
   PooledLinkList entries;
   PooledLinkListPool *innerPool;
   PooledLinkListPool *auxPools[QEL_REMAPPER_NUM_AUX];
   PooledLinkList aux[QEL_REMAPPER_NUM_AUX];
} qelRemapper;

/* Deferred calls are queued by remapped keys; none reach the remapper here. */
static void
QELRemapperDeferredCall(void)
{
   NOT_IMPLEMENTED();
}

static void
FreeEntry(QELRemapperEntry *entry)
{
   // The inner list's head lives in the entry, so it must be emptied while the entry is still
   // allocated.
   PooledLinkList_FreeAll(&entry->inner, qelRemapper.innerPool);
   PooledLinkList_Remove(&qelRemapper.entries, entry);
   PooledLinkList_FreeNode(qelRemapper.entryPool, entry);
}

void
QELRemapper_PowerOn(void)
{
   memset(&qelRemapper, 0, sizeof qelRemapper);
   // Registered after the memset, which would otherwise wipe the client record.
   QELPoll_RegisterClient(&qelRemapper.deferredClient, QELRemapperDeferredCall);
   qelRemapper.entryPool =
      PooledLinkList_CreatePool(sizeof(QELRemapperEntry), QEL_REMAPPER_NODES_PER_BLOCK);
   qelRemapper.innerPool =
      PooledLinkList_CreatePool(sizeof(QELRemapperInnerNode), QEL_REMAPPER_NODES_PER_BLOCK);
   VERIFY(qelRemapper.entryPool != NULL && qelRemapper.innerPool != NULL);
   PooledLinkList_Init(&qelRemapper.entries);
   for (uint32 i = 0; i < QEL_REMAPPER_NUM_AUX; i++) {
      qelRemapper.auxPools[i] =
         PooledLinkList_CreatePool(sizeof(QELRemapperAuxNode), QEL_REMAPPER_NODES_PER_BLOCK);
      VERIFY(qelRemapper.auxPools[i] != NULL);
      PooledLinkList_Init(&qelRemapper.aux[i]);
   }
   qelRemapper.powered = 1;
}

void
QELRemapper_PowerOff(void)
{
   ASSERT(qelRemapper.powered);
   QELRemapperEntry *entry;
   // Rereads the head each time, because FreeEntry unlinks it.
   while ((entry = (QELRemapperEntry *)PooledLinkList_Head(&qelRemapper.entries)) != NULL) {
      FreeEntry(entry);
   }
   for (uint32 i = 0; i < QEL_REMAPPER_NUM_AUX; i++) {
      PooledLinkList_FreeAll(&qelRemapper.aux[i], qelRemapper.auxPools[i]);
      PooledLinkList_DestroyPool(qelRemapper.auxPools[i]);
      qelRemapper.auxPools[i] = NULL;
   }
   PooledLinkList_DestroyPool(qelRemapper.innerPool);
   PooledLinkList_DestroyPool(qelRemapper.entryPool);
   qelRemapper.innerPool = NULL;
   qelRemapper.entryPool = NULL;
   qelRemapper.powered = 0;
}

Bool
QELRemapper_IsPoweredOn(void)
{
   return qelRemapper.powered != 0;
}

uint32
QELRemapper_RemoveOwner(const void *owner)
{
   uint32 removed = 0;
   if (!qelRemapper.powered) {
      return 0;
   }
   QELRemapperEntry *entry = (QELRemapperEntry *)PooledLinkList_Head(&qelRemapper.entries);
   while (entry != NULL) {
      // Read before FreeEntry gives the node back to its pool.
      QELRemapperEntry *next = (QELRemapperEntry *)PooledLinkList_Next(entry);
      // Compares addresses only, without reading the owner. For entries owned by A, B, A, removing
      // A returns 2 and leaves B.
      if (entry->owner == owner) {
         FreeEntry(entry);
         removed++;
      }
      entry = next;
   }
   return removed;
}
