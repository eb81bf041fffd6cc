/*
 * User-interface managers of the sandbox: nothing is attached, so their
 * life cycle always succeeds and they hold no state.
 */
#include "main/qelUIManagers.h"

#include "base/util.h"
#include "main/qelLocks.h"

Bool QELControlMgr_Init(void) { return TRUE; }
void QELControlMgr_Exit(void) {}
void QELControlMgr_PowerOn(void) {}
void QELControlMgr_PowerOff(void) {}
void QELControlMgr_BeginBackendSwitch(void) {}
void QELControlMgr_EndBackendSwitch(void) {}

void
QELControlMgr_SharedSurfaceReady(void)
{
   /* No control operation is ever in progress in the sandbox. */
   QEL_Lock();
   QEL_Unlock();
}

Bool QELRemoteMgr_Init(void) { return TRUE; }
void QELRemoteMgr_Exit(void) {}
Bool QELRemoteMgr_PowerOn(void) { return TRUE; }
void QELRemoteMgr_PowerOff(void) {}
void QELRemoteMgr_Poll(void) {}

void QELConsoleMgr_PowerOn(void) {}
void QELConsoleMgr_PowerOff(void) {}
void QELConsoleMgr_Stop(void) {}

void QELGrab_PowerOn(void) {}
void QELGrab_PowerOff(void) {}
Bool QELGrab_IsGrabbed(void) { return FALSE; }
void QELGrab_CheckScreenSaverTimeout(void) {}

void QELFrame_PowerOn(void) {}
void QELFrame_PowerOff(void) {}
namespace {
/* Nothing is composited: a rate-limited frame request is only counted. */
uint64 gRateLimitedFrames;
} // namespace

void QELFrame_EndFrameRateLimited(void) { gRateLimitedFrames++; }
uint64 QELFrame_RateLimitedFrameCount(void) { return gRateLimitedFrames; }
void QELFrame_EndFrameImmediately(void) {}

void QELScreenShotMgr_PowerOn(void) {}
void QELScreenShotMgr_PowerOff(void) {}

Bool QELKeyBindingMgr_PowerOn(void) { return TRUE; }
