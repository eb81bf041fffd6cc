/*
 * The control manager (see qelControlMgr.h).
 */
#include "main/qelControlMgr.h"

#include "base/mxUser.h"
#include "base/util.h"
#include "main/qel.h"
#include "main/qelLocks.h"
#include "public/qelStatsInfo.h"

#include <cstdlib>
#include <cstring>

QELSTAT_DEFINE_TIMED(StQELControlMgrFrameHook, "QELControlMgr_FrameHook");

namespace {

// The lock lives from QELControlMgr_Init to QELControlMgr_Exit, and the buffer is released by the
// latter. The busy flag belongs to a power cycle: cleared at power on and required to be clear at
// power off.
struct QELControlMgrState {
   uint8 initialised;
   uint8 busy;
   uint8 *buffer;
   size_t bufferSize;
   MXUserExclLock *dndLock;
};

QELControlMgrState gControl;

/* Button states 1..3 and key codes 1..12 of a mapping record. */
const uint32 kButtonStates[3] = { 0, 1, 2 };
// Indexed by code minus 1. The result is code minus 1 except that two entries are swapped: code 2
// gives 2 and code 3 gives 1.
const uint32 kKeyCodes[12] = { 0, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11 };

uint32
ButtonState(uint8 code)
{
   // Code 0 is rejected too; it would index the table at -1.
   if (code < 1 || code > 3) {
      NOT_IMPLEMENTED();
   }
   return kButtonStates[code - 1];
}

uint32
KeyCode(uint8 code)
{
   if (code < 1 || code > 12) {
      NOT_IMPLEMENTED();
   }
   return kKeyCodes[code - 1];
}

Bool
BoolCode(uint8 code)
{
   // Booleans are encoded as 1 for FALSE and 2 for TRUE, so a zero byte is an invalid record, not
   // FALSE.
   if (code != 1 && code != 2) {
      NOT_IMPLEMENTED();
   }
   return code == 2;
}

} // namespace

Bool
QELControlMgr_Init(void)
{
   memset(&gControl, 0, sizeof gControl);
   gControl.initialised = 1;
   gControl.dndLock = MXUser_CreateExclLock("QELControlGHDnDLock", 1999);
   // FALSE means that the lock could not be created.
   return gControl.dndLock != NULL;
}

void
QELControlMgr_Exit(void)
{
   free(gControl.buffer);
   gControl.buffer = NULL;
   gControl.bufferSize = 0;
   MXUser_DestroyExclLock(gControl.dndLock);
   gControl.dndLock = NULL;
   gControl.initialised = 0;
}

void
QELControlMgr_PowerOn(void)
{
   gControl.busy = 0;
   QEL_SetControlMgrCheck(TRUE);
}

void
QELControlMgr_PowerOff(void)
{
   ASSERT(QEL_IsLocked());
   ASSERT(QELGL_IsLocked());
   VERIFY(!gControl.busy);
   QEL_SetControlMgrCheck(FALSE);
}

// These constant answers are what the VERIFY checks below, and the one in QELConsoleMgr_SetLEDs,
// rest on.
Bool QELControlMgr_IsDnDInProgress(void) { return FALSE; }
Bool QELControlMgr_IsFlushBlocked(void) { return FALSE; }
Bool QELControlMgr_IsUngrabBlocked(void) { return FALSE; }
Bool QELControlMgr_IsOperationInProgress(void) { return FALSE; }

void
QELControlMgr_SharedSurfaceReady(void)
{
   // This one takes qelLock itself, whereas QELControlMgr_UngrabComplete and
   // QELControlMgr_RemoteDisplayStart expect the caller to hold it.
   QEL_Lock();
   VERIFY(!QELControlMgr_IsOperationInProgress());
   QEL_Unlock();
}

void
QELControlMgr_BeginBackendSwitch(void)
{
   VERIFY(!QELControlMgr_IsOperationInProgress());
}

void
QELControlMgr_EndBackendSwitch(void)
{
}

void
QELControlMgr_UngrabComplete(void)
{
   ASSERT(QEL_IsLocked());
   VERIFY(!QELControlMgr_IsDnDInProgress());
}

void
QELControlMgr_RemoteDisplayStart(void)
{
   ASSERT(QEL_IsLocked());
   VERIFY(!QELControlMgr_IsDnDInProgress());
}

void
QELControlMgr_FrameHook(uint32 screenMask)
{
   QELSTAT_TIME_SCOPE(StQELControlMgrFrameHook);
   UNUSED_PARAM(screenMask);
   /* The controller's frame watcher needs a connected controller. */
   VERIFY(FALSE);
}

// Decodes a packed record of which bytes 0 to 12 are read: kind, two button/key pairs, four
// modifiers and a 32-bit action index.
void
QELControlMgr_ConvertMapping(const uint8 *record, QELKeyBinding *binding)
{
   memset(binding, 0, sizeof *binding);
   if (record[0] < 1 || record[0] > 5) {
      NOT_IMPLEMENTED();
   }
   // Kinds 1 to 5 become 0 to 4.
   binding->kind = record[0] - 1u;
   for (uint32 g = 0; g < 2; g++) {
      // Group 0 uses bytes 1 and 2, group 1 uses bytes 3 and 4.
      binding->buttonState[g] = ButtonState(record[1 + 2 * g]);
      binding->keyCode[g] = KeyCode(record[2 + 2 * g]);
   }
   binding->ctrl = BoolCode(record[5]);
   binding->shift = BoolCode(record[6]);
   binding->alt = BoolCode(record[7]);
   binding->gui = BoolCode(record[8]);
   int32 index;
   // Offset 9 is not aligned for an int32, hence the memcpy; the bytes are taken in host order.
   memcpy(&index, record + 9, sizeof index);
   binding->actionIndex = index;
}
