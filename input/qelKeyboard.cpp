/*
 * The keyboard model: its input source (id 0) and the auto-repeat timer.
 */
#include "input/qelInputDevices.h"

#include "base/log.h"
#include "base/mxUser.h"
#include "base/util.h"
#include "input/qelInput.h"
#include "main/qel.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"

#include <cstdint>
#include <cstring>

// Runs the keyboard's key repeat and owns the input source that repeated keys are sent to. A key
// change sets the key and its next due time, and a poll timer is registered for it. When the timer
// fires, it is judged stale, early or due, the next timer is registered, and a due one sends the
// key down again. The QELTypematic functions take the time as an argument and touch only the
// record passed in; their callers hold sourceLock, read the clock and register the timers.
// Power-on must come first, since it creates the locks.
typedef struct QELKeyboardState {
   MXUserExclLock *keyboardLock;     /* the LED call */
   uint8 mustBeClear;
   MXUserExclLock *sourceLock;       /* the source, the deferred key, the auto-repeat */
   QELInputSource *source;
   uint8 deferredPending;
   uint32 deferredCode;
   uint8 deferredDown;
   QELTypematic typematic;
} QELKeyboardState;

static QELKeyboardState qelKeyboard;


/* ---- auto-repeat ---- */

void
QELTypematic_Init(QELTypematic *t)
{
   memset(t, 0, sizeof *t);
   // INT64_MAX means that no timer is known; the zero left by memset would read as a timer already
   // due, and Schedule would register none.
   t->scheduledUS = INT64_MAX;
}

void
QELTypematic_KeyChange(QELTypematic *t, uint32 key, Bool down, int64 nowUS, uint32 delayUS,
                       uint32 periodUS)
{
   if (key == 0 || (down && key != t->key)) {
      t->key = key;
      t->repeating = 0;
      t->nextRepeatUS = nowUS + delayUS;
   } else {
      if (!down && key == t->key) {
         t->key = 0;
      }
      // A repeated press of the same key, or the release of another key, puts the next repeat off:
      // while key 30 repeats with a period of 33000, releasing key 31 at time t moves the repeat
      // to t + 33000.
      t->nextRepeatUS = nowUS + (t->repeating ? periodUS : delayUS);
   }
}

Bool
QELTypematic_Schedule(QELTypematic *t, int64 nowUS, int64 *timerDelayUS)
{
   if (t->key == 0) {
      return FALSE;
   }
   // A timer due no later than needed is enough, as it fires early and is then replaced. With a
   // timer at 500000 and the repeat moved to 600000, it reports 100000 early and the next timer
   // covers the rest.
   if (t->scheduledUS != INT64_MAX && t->scheduledUS <= t->nextRepeatUS) {
      return FALSE;
   }
   int64 delay = t->nextRepeatUS - nowUS;
   *timerDelayUS = delay > 0 ? delay : 0;
   t->scheduledCount++;
   t->scheduledUS = nowUS + *timerDelayUS;
   return TRUE;
}

QELTypematicFire
QELTypematic_Fire(QELTypematic *t, int64 nowUS, uint32 periodUS, uint32 *earlyByUS)
{
   ASSERT(t->scheduledCount > 0);
   QELTypematicFire result;
   if (t->key == 0) {
      result = QEL_TYPEMATIC_SPURIOUS;
   } else if (nowUS < t->nextRepeatUS) {
      int64 early = t->nextRepeatUS - nowUS;
      *earlyByUS = early > UINT32_MAX ? UINT32_MAX : (uint32)early;
      result = QEL_TYPEMATIC_EARLY;
   } else {
      t->repeating = 1;
      // Counted from now, not from the missed due time, so a late timer does not cause a burst of
      // repeats.
      t->nextRepeatUS = nowUS + periodUS;
      result = QEL_TYPEMATIC_REPEAT;
   }
   t->scheduledCount--;
   ASSERT(t->scheduledCount >= 0);
   t->scheduledUS = INT64_MAX;
   return result;
}

static int64
NowUS(void)
{
   uint64 now;
   QEL_GetTimeUS(&now);
   // Signed, so that a time already past gives a negative difference.
   return (int64)now;
}

static void TypematicTimer(void *clientData);

/* Registers the timer the auto-repeat asks for; source lock held. */
static void
TypematicSchedule(int64 nowUS)
{
   int64 delay;
   if (QELTypematic_Schedule(&qelKeyboard.typematic, nowUS, &delay)) {
      VERIFY(QELPoll_Callback(0, TypematicTimer, NULL, POLL_REALTIME, delay) == 0);
   }
}

static void
TypematicTimer(void *clientData)
{
   UNUSED_PARAM(clientData);
   MXUser_AcquireExclLock(qelKeyboard.sourceLock);
   uint32 delayUS, periodUS;
   Bool off;
   QEL_GetTypematic(&delayUS, &periodUS, &off);
   int64 now = NowUS();
   uint32 early = 0;
   QELTypematicFire fire = QELTypematic_Fire(&qelKeyboard.typematic, now, periodUS, &early);
   if (fire == QEL_TYPEMATIC_SPURIOUS) {
      Log("QEL: spurious typematic callback\n");
   } else if (fire == QEL_TYPEMATIC_EARLY) {
      Log("QEL: typematic callback early by %u us\n", early);
   }
   // Runs whatever the result: an early timer needs a successor as much as a repeat does, and with
   // no key held Schedule registers nothing.
   TypematicSchedule(now);
   if (fire == QEL_TYPEMATIC_REPEAT) {
      qelKeyboard.source->pending->flags = 0;
      QELInputSource_KeyEvent(qelKeyboard.source, qelKeyboard.typematic.key, TRUE, FALSE, 2);
   }
   MXUser_ReleaseExclLock(qelKeyboard.sourceLock);
}

void
QELKeyboard_TypematicKeyChange(uint32 key, Bool down)
{
   VERIFY(qelKeyboard.sourceLock != NULL);
   MXUser_AcquireExclLock(qelKeyboard.sourceLock);
   uint32 delayUS, periodUS;
   Bool off;
   QEL_GetTypematic(&delayUS, &periodUS, &off);
   if (!off) {
      int64 now = NowUS();
      QELTypematic_KeyChange(&qelKeyboard.typematic, key, down, now, delayUS, periodUS);
      TypematicSchedule(now);
   }
   MXUser_ReleaseExclLock(qelKeyboard.sourceLock);
}

void
QELKeyboard_GetTypematic(QELTypematic *out)
{
   VERIFY(qelKeyboard.sourceLock != NULL);
   MXUser_AcquireExclLock(qelKeyboard.sourceLock);
   *out = qelKeyboard.typematic;
   MXUser_ReleaseExclLock(qelKeyboard.sourceLock);
}

/* Removes every auto-repeat timer still registered; source lock held. */
static void
TypematicCancelTimers(void)
{
   // Several timers may be registered at once, because Schedule adds an earlier one without
   // removing a later one.
   while (qelKeyboard.typematic.scheduledCount > 0 &&
          QELPoll_CallbackRemove(0, TypematicTimer, NULL, POLL_REALTIME)) {
      qelKeyboard.typematic.scheduledCount--;
   }
   qelKeyboard.typematic.scheduledCount = 0;
   qelKeyboard.typematic.scheduledUS = INT64_MAX;
}


/* ---- the deferred key ---- */

/* A deferred key is passed on later; no key is ever deferred here. */
static void
DeferredKey(void *clientData)
{
   UNUSED_PARAM(clientData);
   NOT_IMPLEMENTED();
}


/* ---- life cycle and hooks ---- */

Bool
QELKeyboard_PowerOn(void)
{
   ASSERT(QEL_IsLocked());
   Log("QEL Keyboard: Powering on QELKeyboard\n");
   // Also wipes the lock and source pointers, so the keyboard must be off at this point.
   memset(&qelKeyboard, 0, sizeof qelKeyboard);
   QELTypematic_Init(&qelKeyboard.typematic);
   qelKeyboard.sourceLock = MXUser_CreateExclLock("qelKeyboardSourceLock", 1998);
   VERIFY(qelKeyboard.sourceLock != NULL);
   qelKeyboard.source =
      QELInputSource_Create(QEL_INPUT_SOURCE_KEYBOARD_MODEL, QEL_INPUT_STATE_KEYBOARD);
   VERIFY(qelKeyboard.source != NULL);
   qelKeyboard.keyboardLock = MXUser_CreateExclLock("qelKeyboardLock", 1992);
   VERIFY(qelKeyboard.keyboardLock != NULL);
   return TRUE;
}

void
QELKeyboard_PowerOff(void)
{
   ASSERT(QEL_IsLocked());
   Log("QELKeyboard_PowerOff\n");
   ASSERT(!qelKeyboard.mustBeClear);
   if (qelKeyboard.sourceLock == NULL) {
      return;   /* never powered on */
   }
   MXUser_AcquireExclLock(qelKeyboard.sourceLock);
   qelKeyboard.typematic.key = 0;
   TypematicCancelTimers();
   MXUser_ReleaseExclLock(qelKeyboard.sourceLock);

   // The source goes before the lock that guards it.
   if (qelKeyboard.source != NULL) {
      QELInputSource_Destroy(qelKeyboard.source);
      qelKeyboard.source = NULL;
   }
   MXUser_DestroyExclLock(qelKeyboard.sourceLock);
   qelKeyboard.sourceLock = NULL;
   MXUser_DestroyExclLock(qelKeyboard.keyboardLock);
   qelKeyboard.keyboardLock = NULL;
}

void
QELKeyboard_SetLEDs(uint32 leds)
{
   UNUSED_PARAM(leds);
   VERIFY(qelKeyboard.keyboardLock != NULL);
   MXUser_AcquireExclLock(qelKeyboard.keyboardLock);
   Log("QELKeyboard_SetLEDs\n");
   MXUser_ReleaseExclLock(qelKeyboard.keyboardLock);
}

void
QELKeyboard_ReleaseAllKeys(uint32 flags)
{
   VERIFY(qelKeyboard.sourceLock != NULL);
   MXUser_AcquireExclLock(qelKeyboard.sourceLock);
   if (qelKeyboard.deferredPending) {
      QELPoll_CallbackRemove(0, DeferredKey, NULL, POLL_REALTIME);
   }
   qelKeyboard.deferredPending = 0;
   qelKeyboard.deferredCode = 0;
   qelKeyboard.deferredDown = 0;
   // Stops the repeat without removing its timer, which counts as spurious if it fires before the
   // next key press.
   qelKeyboard.typematic.key = 0;

   QELInputState *pending = qelKeyboard.source->pending;
   pending->flags = flags;
   // Reset keeps the flags just stored, so the commit passes on an empty key list that carries the
   // caller's flags.
   QELInputState_Reset(pending);
   QELInputSource_Commit(qelKeyboard.source);
   QELInputState_Reset(pending);
   MXUser_ReleaseExclLock(qelKeyboard.sourceLock);
}

void
QELKeyboard_GrabChanged(Bool grabbed)
{
   UNUSED_PARAM(grabbed);
}
