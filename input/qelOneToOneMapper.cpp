/*
 * The one-to-one mapper stage: a list of key pairs. Nothing adds to it here.
 */
#include "input/qelInputStages.h"

#include "base/pooledLinkList.h"
#include "base/util.h"

// Sets up and tears down a list of pairs whose nodes come from a private pool; the powered flag is
// raised once both exist.
typedef struct QELOneToOneNode {
   PooledLinkListLink link;
   uint32 from;
   uint32 to;
   uint32 flags;
} QELOneToOneNode;

static struct {
   uint8 powered;
   PooledLinkListPool *pool;
   PooledLinkList list;
} qelOneToOne;

void
QELOneToOneMapper_PowerOn(void)
{
   qelOneToOne.pool = PooledLinkList_CreatePool(sizeof(QELOneToOneNode), 4);
   VERIFY(qelOneToOne.pool != NULL);
   PooledLinkList_Init(&qelOneToOne.list);
   qelOneToOne.powered = 1;
}

void
QELOneToOneMapper_PowerOff(void)
{
   // The nodes belong to the pool, so they go back before it is destroyed.
   PooledLinkList_FreeAll(&qelOneToOne.list, qelOneToOne.pool);
   PooledLinkList_DestroyPool(qelOneToOne.pool);
   qelOneToOne.pool = NULL;
   qelOneToOne.powered = 0;
}

Bool
QELOneToOneMapper_IsPoweredOn(void)
{
   return qelOneToOne.powered != 0;
}
