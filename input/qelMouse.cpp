/*
 * The mouse model: its input source (id 1) and the mode hook.
 */
#include "input/qelInputDevices.h"

#include "base/log.h"
#include "base/mxUser.h"
#include "base/util.h"
#include "input/qelInput.h"
#include "main/qelLocks.h"

#include <cstring>

// Owns the mouse's input source and two locks: power-on creates them and power-off destroys them,
// both with the QEL lock held. The mode hook stores no mode; it checks one flag under mouseLock
// and depends on an earlier power-on.
typedef struct QELMouseState {
   uint8 mustBeClear;
   QELInputSource *source;
   MXUserExclLock *mouseLock;
   MXUserExclLock *sourceLock;
} QELMouseState;

static QELMouseState qelMouse;

Bool
QELMouse_PowerOn(void)
{
   ASSERT(QEL_IsLocked());
   Log("QEL Mouse: Powering on QELMouse\n");
   // Drops the old pointers, so an earlier power-on must have been undone first.
   memset(&qelMouse, 0, sizeof qelMouse);
   qelMouse.mouseLock = MXUser_CreateExclLock("qelMouseLock", 1992);
   qelMouse.sourceLock = MXUser_CreateExclLock("qelMouseSourceLock", 1998);
   VERIFY(qelMouse.mouseLock != NULL && qelMouse.sourceLock != NULL);
   qelMouse.source = QELInputSource_Create(QEL_INPUT_SOURCE_MOUSE_MODEL, QEL_INPUT_STATE_MOUSE);
   ASSERT(qelMouse.source != NULL);
   // On FALSE both locks stay in place; PowerOff skips the null source and still destroys them.
   return qelMouse.source != NULL;
}

void
QELMouse_PowerOff(void)
{
   ASSERT(QEL_IsLocked());
   Log("QELMouse_PowerOff\n");
   ASSERT(!qelMouse.mustBeClear);
   if (qelMouse.source != NULL) {
      QELInputSource_Destroy(qelMouse.source);
      qelMouse.source = NULL;
   }
   MXUser_DestroyExclLock(qelMouse.sourceLock);
   qelMouse.sourceLock = NULL;
   MXUser_DestroyExclLock(qelMouse.mouseLock);
   qelMouse.mouseLock = NULL;
}

void
QELMouse_SetMode(Bool absolute)
{
   UNUSED_PARAM(absolute);
   ASSERT(QEL_IsLocked());
   VERIFY(qelMouse.mouseLock != NULL);
   MXUser_AcquireExclLock(qelMouse.mouseLock);
   VERIFY(!qelMouse.mustBeClear);
   MXUser_ReleaseExclLock(qelMouse.mouseLock);
}

void
QELMouse_GrabChanged(Bool grabbed)
{
   UNUSED_PARAM(grabbed);
}
