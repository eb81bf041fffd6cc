/*
 * The entry points that renderer selection calls in its neighbours, routed
 * through the recorder (see RM_WRAP_FLAGS in CMakeLists.txt; the symbols
 * are the linker's names of the functions).
 */
#include "renderTestEnv.h"

#include "main/qelLocks.h"

#include <cstdarg>

using rmtest::Rec;

namespace {

// Intercepts functions by symbol name through the linker's wrap option: a call to a wrapped symbol
// lands in its __wrap_ function, and the __real_ name reaches the original. Switch steps,
// render-ops steps and action posts are recorded and then forwarded. Messages, sandbox reports,
// the thread check and the window count are answered here alone, without the original. What is
// recorded goes into the shared Recorder under its mutex, which is released before a forwarded
// call runs.
void RecordCall(const char *name)
{
   bool qel = QEL_IsLocked();
   bool events = MXUser_IsCurThreadHoldingExclLock(QELLocks_GetExclLock(QELLOCK_HOST_EVENTS));
   bool gl = QELGL_IsLocked();
   std::lock_guard<std::mutex> g(Rec().lock);
   Rec().calls.push_back(std::string(name) + " qel=" + (qel ? "1" : "0") +
                         " events=" + (events ? "1" : "0") + " gl=" + (gl ? "1" : "0"));
}

}  // namespace

/* A wrapped void (void) function: recorded, then the real one runs. */
#define RM_WRAP_VOID(length, name)                                             \
   static_assert(sizeof(#name) - 1 == length);                                 \
   extern "C" void __real__Z##length##name##v();                               \
   extern "C" void __wrap__Z##length##name##v()                                \
   {                                                                           \
      RecordCall(#name);                                                       \
      __real__Z##length##name##v();                                            \
   }

// The mangled name carries the length of the identifier, here 32 characters. A wrong length would
// name a symbol that does not exist, so the macro's static_assert stops it at compile time.
RM_WRAP_VOID(32, QELRoleReplay_BeginBackendSwitch)
RM_WRAP_VOID(30, QELRoleReplay_EndBackendSwitch)
RM_WRAP_VOID(32, SWBScreenComp_BeginBackendSwitch)
RM_WRAP_VOID(30, SWBScreenComp_EndBackendSwitch)
RM_WRAP_VOID(28, SWBCursor_BeginBackendSwitch)
RM_WRAP_VOID(26, SWBCursor_EndBackendSwitch)
RM_WRAP_VOID(29, SWBWinComp_BeginBackendSwitch)
RM_WRAP_VOID(27, SWBWinComp_EndBackendSwitch)
RM_WRAP_VOID(27, HWinMux_BeginRendererSwitch)
RM_WRAP_VOID(25, HWinMux_EndRendererSwitch)
RM_WRAP_VOID(32, QELControlMgr_BeginBackendSwitch)
RM_WRAP_VOID(30, QELControlMgr_EndBackendSwitch)
RM_WRAP_VOID(35, QELRenderOps_DestroyReadbackContext)
RM_WRAP_VOID(25, QELRenderOps_BuildCapMask)
RM_WRAP_VOID(28, QELFrame_EndFrameImmediately)

extern "C" uint64 __real__Z32QELRenderOps_InsertFenceAndFlushv();
// The mangled name does not encode the return type, so the linker cannot notice a mismatch; uint64
// has to be kept equal to the wrapped function's type by hand.
extern "C" uint64 __wrap__Z32QELRenderOps_InsertFenceAndFlushv()
{
   RecordCall("QELRenderOps_InsertFenceAndFlush");
   return __real__Z32QELRenderOps_InsertFenceAndFlushv();
}

extern "C" void __real__Z24QELRenderOps_SyncToFencem(uint64 seq);
// The trailing "m" encodes unsigned long, so this name fits only where uint64 is that type.
extern "C" void __wrap__Z24QELRenderOps_SyncToFencem(uint64 seq)
{
   RecordCall("QELRenderOps_SyncToFence");
   __real__Z24QELRenderOps_SyncToFencem(seq);
}

/* The test's thread is the qel thread. */
extern "C" Bool __wrap__Z21QELThread_IsQELThreadv()
{
   return TRUE;
}

extern "C" void __real__Z24QELThread_PostSVGAActionjc(uint32 bits, Bool noWake);
extern "C" void __wrap__Z24QELThread_PostSVGAActionjc(uint32 bits, Bool noWake)
{
   {
      // The inner block ends the lock before the real post runs, so a recorded entry point reached
      // from there does not deadlock on the mutex.
      std::lock_guard<std::mutex> g(Rec().lock);
      Rec().posted.push_back(bits);
   }
   __real__Z24QELThread_PostSVGAActionjc(bits, noWake);
}

extern "C" void __wrap__Z11QELMsg_PostjPKcz(uint32 severity, const char *fmt, ...)
{
   // Formatting happens before the mutex is taken. Text beyond 1023 characters is cut, since
   // vsnprintf keeps one byte for the terminator.
   char text[1024];
   va_list args;
   va_start(args, fmt);
   vsnprintf(text, sizeof text, fmt, args);
   va_end(args);
   std::lock_guard<std::mutex> g(Rec().lock);
   Rec().messages.push_back(rmtest::PostedMessage{ severity, text });
}

extern "C" void __wrap__Z23QELSandbox_LostRendererv()
{
   // Only counted; the original is not called, so a test sees the report without its effects.
   std::lock_guard<std::mutex> g(Rec().lock);
   Rec().lostRenderer++;
}

extern "C" void __wrap__Z28QELSandboxComm_ResetRendererv()
{
   std::lock_guard<std::mutex> g(Rec().lock);
   Rec().resetRenderer++;
}

extern "C" uint32 __wrap__Z22SWBQuery_GetNumWindowsv()
{
   std::lock_guard<std::mutex> g(Rec().lock);
   return Rec().numWindows;
}
