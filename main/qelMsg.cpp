/*
 * The user-message queue.
 */
#include "main/qelMsg.h"

#include "base/msg.h"
#include "base/mxUser.h"
#include "base/poll.h"
#include "base/util.h"
#include "main/qelLocks.h"

#include "base/pooledLinkList.h"

#include <cstdarg>

// Queues user messages from posting threads and delivers them later from a main poll callback.
// QELMsg_Post appends an entry under the queue lock and schedules QELMsgDeliver, which calls
// QELMsg_Flush to empty the queue in order. QELMsg_Init must run before the first post, because it
// creates the lock and pool.
#define QELMSG_KIND_POST 0

#define QELMSG_LOCK_RANK 2000

struct QELMsgEntry {
   PooledLinkListLink link;
   uint32 kind;
   uint32 severity;
   uint64 unused;
   // Created by QELMsg_Post; whoever takes the entry off the queue must free it, as QELMsg_Flush
   // does.
   MsgList *list;
};

static struct {
   MXUserExclLock *lock;
   PooledLinkListPool *pool;
   PooledLinkList list;
} qelMsg;

void
QELMsg_Init(void)
{
   qelMsg.lock = MXUser_CreateExclLock("qelMsgLock", QELMSG_LOCK_RANK);
   qelMsg.pool = PooledLinkList_CreatePool(sizeof(QELMsgEntry), 1);
   PooledLinkList_Init(&qelMsg.list);
}

static Bool
TakeHead(QELMsgEntry *entry)
{
   MXUser_AcquireExclLock(qelMsg.lock);
   QELMsgEntry *head = (QELMsgEntry *)PooledLinkList_RemoveHead(&qelMsg.list);
   Bool found = head != NULL;
   if (found) {
      *entry = *head;
      PooledLinkList_FreeNode(qelMsg.pool, head);
   }
   MXUser_ReleaseExclLock(qelMsg.lock);
   return found;
}

void
QELMsg_Flush(void)
{
   // The pool is NULL before QELMsg_Init and after QELMsg_Exit, so a late callback returns here.
   if (qelMsg.pool == NULL) {
      return;
   }
   MXUser_AcquireRecLock(QELLocks_GetRecLock(QELLOCK_BIG_USER_LEVEL));
   QELMsgEntry entry;
   // TakeHead drops the queue lock before each message is shown, so other threads can keep posting
   // meanwhile.
   while (TakeHead(&entry)) {
      ASSERT(entry.kind == QELMSG_KIND_POST || entry.kind == 1);
      Msg_PostMsgList((MsgSeverity)entry.severity, entry.list);
      MsgList_Free(entry.list);
   }
   MXUser_ReleaseRecLock(QELLocks_GetRecLock(QELLOCK_BIG_USER_LEVEL));
}

static void
QELMsgDeliver(void *clientData)
{
   ASSERT(clientData == NULL);
   QELMsg_Flush();
}

void
QELMsg_Post(uint32 severity, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   MXUser_AcquireExclLock(qelMsg.lock);
   QELMsgEntry *entry = (QELMsgEntry *)PooledLinkList_AllocNode(qelMsg.pool);
   ASSERT(entry != NULL);
   entry->kind = QELMSG_KIND_POST;
   entry->severity = severity;
   entry->unused = 0;
   entry->list = MsgList_VCreate(fmt, args);
   PooledLinkList_AddTail(&qelMsg.list, entry);
   MXUser_ReleaseExclLock(qelMsg.lock);
   va_end(args);

   Poll_Callback(POLL_CLASS_MAIN, POLL_FLAG_REMOVE_AT_POWEROFF, QELMsgDeliver, NULL,
                 POLL_REALTIME, 0, NULL);
}

void
QELMsg_Exit(void)
{
   // Flush while the pool and lock still exist, as TakeHead needs both.
   QELMsg_Flush();
   PooledLinkList_DestroyPool(qelMsg.pool);
   qelMsg.pool = NULL;
   MXUser_DestroyExclLock(qelMsg.lock);
   qelMsg.lock = NULL;
}
