/*
 * qelRoleCommon.cpp --
 *
 *    The role-common layer of the replay role.
 */

#include "role/common/qelRoleCommon.h"

#include "base/keyboardMapping.h"
#include "base/log.h"
#include "base/msg.h"
#include "base/mxUser.h"
#include "base/pooledLinkList.h"
#include "base/preference.h"
#include "base/util.h"
#include "input/qelInputStages.h"
#include "input/qelInputState.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "public/qelConfig.h"
#include "public/qelStatsInfo.h"

#include <cstring>

// Keeps the replay role's pointing-device flags and remote input queue, and serves the role
// layer's queries, hooks and message callbacks. Power-on clears the shared state, registers the
// drain step as a poll client, builds the queue and then publishes the mouse flags; power-off
// tears the queue down. The drain step passes queued records through the input converter, whose
// callbacks end in NOT_IMPLEMENTED except for keys without a scan code. Configuration entries take
// a separate path: the key is checked, then key and value go to the preference store.
QELSTAT_DEFINE_COUNTER(StQELRoleCommonFrameHook, "QELRoleCommon_FrameHook");

namespace {

/* The remote input queue: no code of this program queues input. */
struct QELRemoteInputQueue {
   // Guards list, pool and count once it exists; NULL also marks the role as not powered on.
   MXUserExclLock *lock;
   PooledLinkListPool *pool;
   PooledLinkList list;
   // Number of nodes in list, lowered with each removal, so it must reach 0 exactly when the list
   // runs empty.
   uint32 count;
};

/* A queued record: the list link, then the input state. */
struct QELRemoteInputNode {
   // The drain step casts what RemoveHead returns straight to the node type with no offset
   // applied, so the link has to stay the first member.
   PooledLinkListLink link;
   QELInputState state;
};

struct QELRoleCommonState {
   uint8 relativeMouse;
   uint8 absoluteMouse;
   uint8 forcedRelative;
   uint8 reserved;
   QELInputConverter converter;
   QELRemoteInputQueue queue;
   QELPollClient pollClient;
};

QELRoleCommonState gRoleCommon;

/* The role main's record; only the role main writes it. */
QELRoleMainState gRoleMainState;


/* A key that the preference store could read back as another setting. */
bool
QELRoleCommonIsBadKey(const char *key)
{
   if (key == NULL || *key == '\0') {
      return true;
   }
   // Read as unsigned bytes, so the bytes of UTF-8 text (0x80 and up) pass; where char is signed
   // they would be negative and fail the test against 0x20. "a=b" is refused at its second byte.
   for (const unsigned char *p = (const unsigned char *)key; *p != '\0'; p++) {
      if (*p == '=' || *p < 0x20 || *p == 0x7F) {
         return true;
      }
   }
   return false;
}

void
QELRoleCommonMouseCallback(const QELInputMouseEvent *event)
{
   UNUSED_PARAM(event);
   NOT_IMPLEMENTED();
}

/* The queue's poll client, on the qel thread. */
void
QELRoleCommonDrainInput(void)
{
   QELRemoteInputQueue *q = &gRoleCommon.queue;

   // Lock order: the QEL lock outside, the queue lock inside. The QEL lock stays held for the
   // whole drain, the queue lock only while the list is touched.
   QEL_Lock();
   MXUser_AcquireExclLock(q->lock);
   ASSERT(q->count >= 1);
   QELRemoteInputNode *node;
   while ((node = (QELRemoteInputNode *)PooledLinkList_RemoveHead(&q->list)) != NULL) {
      // The state is copied out because its node goes back to the pool before the record is
      // processed.
      QELInputState state = node->state;
      PooledLinkList_FreeNode(q->pool, node);
      q->count--;
      // Dropped so that the converter and its callbacks run without the queue lock.
      MXUser_ReleaseExclLock(q->lock);

      switch (QELInputState_GetType(&state)) {
      case QEL_INPUT_STATE_KEYBOARD:
         QELInputConverter_ProcessKeyboard(&gRoleCommon.converter, &state,
                                           QELRoleCommon_KeyCallback);
         break;
      case QEL_INPUT_STATE_MOUSE:
         if ((state.flags & QEL_INPUT_STATE_FLAG_SKIP_MOUSE) == 0) {
            QELInputConverter_ProcessMouse(&gRoleCommon.converter, &state,
                                           QELRoleCommonMouseCallback, TRUE);
         }
         break;
      default:
         NOT_REACHED();
      }
      QELInputState_Destroy(&state);
      // Taken again before the loop condition removes the next head.
      MXUser_AcquireExclLock(q->lock);
   }
   ASSERT(q->count == 0);
   MXUser_ReleaseExclLock(q->lock);
   QEL_Unlock();
}

} // namespace


void
QELRoleCommon_KeyCallback(uint32 usage, Bool down)
{
   UNUSED_PARAM(down);
   if (KeyboardMapping_HIDToVScan(usage) == 0) {
      return;
   }
   NOT_IMPLEMENTED(); /* a key event has no consumer in the replay role */
}


Bool
QELRoleCommon_Init(void)
{
   MsgCallback callback = {};
   callback.post = QELRoleCommon_MsgWarning;
   callback.hint = QELRoleCommon_MsgHint;
   Msg_SetCallback(&callback);
   return TRUE;
}


void
QELRoleCommon_Exit(void)
{
}


Bool
QELRoleCommon_PowerOn(void)
{
   QELRemoteInputQueue *q = &gRoleCommon.queue;

   // Must come before the registration below, since the poll client lives inside this structure
   // and would be wiped.
   memset(&gRoleCommon, 0, sizeof gRoleCommon);

   QELPoll_RegisterClient(&gRoleCommon.pollClient, QELRoleCommonDrainInput);
   QELInputConverter_Init(&gRoleCommon.converter);

   q->lock = MXUser_CreateExclLock("qelRemoteInputQueueLock", 2000);
   VERIFY(q->lock != NULL);
   MXUser_AcquireExclLock(q->lock);
   q->pool = PooledLinkList_CreatePool(sizeof(QELRemoteInputNode), 10);
   PooledLinkList_Init(&q->list);
   q->count = 0;
   MXUser_ReleaseExclLock(q->lock);

   gRoleCommon.absoluteMouse = 1;
   gRoleCommon.relativeMouse = 0;
   gRoleCommon.forcedRelative = 0;
   gRoleCommon.reserved = 0;
   // Read through the accessors, so the flags have to be set first; the values here come out as 1,
   // 0, 0.
   const QELGamingMouseConsoleCaps caps = {
      (uint8)QELRoleCommon_HasAbsoluteMouse(),
      (uint8)QELRoleCommon_HasRelativeMouse(FALSE),
      (uint8)QELRoleCommon_HasRelativeMouse(TRUE),
   };
   QELGamingMouse_SetConsoleCaps(&caps);
   return TRUE;
}


void
QELRoleCommon_PowerOff(void)
{
   QELRemoteInputQueue *q = &gRoleCommon.queue;

   // Makes a call before power-on, or a second power-off, do nothing.
   if (q->lock == NULL) {
      return;
   }
   QELInputConverter_Exit(&gRoleCommon.converter);
   MXUser_AcquireExclLock(q->lock);
   ASSERT(PooledLinkList_IsEmpty(&q->list) && q->count == 0);
   // The nodes go back to the pool before the pool itself is destroyed.
   PooledLinkList_FreeAll(&q->list, q->pool);
   PooledLinkList_DestroyPool(q->pool);
   q->pool = NULL;
   MXUser_ReleaseExclLock(q->lock);
   MXUser_DestroyExclLock(q->lock);
   q->lock = NULL;
}

QELRoleMainState *
QELRoleCommon_GetState(void)
{
   if (gRoleMainState.roleKind == QEL_ROLE_KIND_VNC_CLIENT) {
      NOT_IMPLEMENTED();
   }
   return &gRoleMainState;
}

Bool
QELRoleCommon_HasAbsoluteMouse(void)
{
   return gRoleCommon.absoluteMouse != 0;
}


Bool
QELRoleCommon_HasRelativeMouse(Bool forced)
{
   // A forced query still falls through to the plain flag when forcedRelative is clear, so TRUE
   // can also come from relativeMouse alone.
   if (forced && gRoleCommon.forcedRelative) {
      return TRUE;
   }
   return gRoleCommon.relativeMouse != 0;
}


Bool
QELRoleCommon_AllowUnsafeFeatures(void)
{
   return FALSE;
}


void
QELRoleCommon_ThreadHook(void)
{
}


void
QELRoleCommon_FrameHook(void)
{
   QELSTAT_INC(StQELRoleCommonFrameHook);
}


void
QELRoleCommon_BeginBackendSwitch(void)
{
   ASSERT(QELGL_IsLocked());
   // Taking and at once releasing the lock waits out another thread's section under it, such as an
   // input drain; nothing stays held afterwards.
   QEL_Lock();
   QEL_Unlock();
}


void
QELRoleCommon_EndBackendSwitch(void)
{
   ASSERT(QELGL_IsLocked());
}


void
QELRoleCommon_VNCClientPoll1Hz(uint32 seconds)
{
   (void)seconds;
   NOT_IMPLEMENTED();
}


void
QELRoleCommon_SetConfigEntry(const char *key, const char *value, void *clientData)
{
   (void)clientData;

   /*
    * The key and the value are stored as they are: nothing is formatted
    * into "key=value" text and parsed again, so neither can smuggle in a
    * different setting.
    */
   if (QELRoleCommonIsBadKey(key)) {
      // The key is left out of the message because it may be NULL or hold control characters.
      Warning("QELRoleCommon: Refusing a configuration entry with an invalid key.\n");
      return;
   }
   // A NULL value is stored as an empty string.
   if (!Preference_SetString(key, value != NULL ? value : "")) {
      Warning("QELRoleCommon: Failed to apply the configuration entry %s.\n", key);
   }
}


void
QELRoleCommon_MsgWarning(const char *message)
{
   // Passed as an argument, not as the format, so percent signs in the message print literally.
   Warning("%s", message);
}


int
QELRoleCommon_MsgHint(const char *message)
{
   Warning("Hint: %s", message);
   return 0;
}


Bool
QELRoleCommon_IsRemote3dEnabled(void)
{
   return QELConfig_IsRemote3dEnabled();
}
