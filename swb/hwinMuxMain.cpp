/*
 * The presentation-backend multiplexer.
 */
#include "swb/hwinMuxMain.h"

#include "base/bitvector.h"
#include "base/log.h"
#include "base/mxUser.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "public/qelConfig.h"
#include "swb/renderMain.h"
#include "swb/swbMain.h"

#include <cstring>
#include <string>

namespace {

// Keeps track of which presentation backend is current and moves it to None when no window is
// left. PowerOn registers a poll client that counts the windows on each poll and either switches
// to None or tries to start a backend. PowerOff and the start of a renderer switch go through the
// same switch. That state changes with the GL, host event and qel locks held, and Init must run
// before the rest.
constexpr MX_Rank kHWinMuxLockRank = 1997;
constexpr size_t kMaxTypeNameLength = 15;

struct HWinMuxBackendType {
   uint32 type;
   const char *name;
};

// Indexed directly by type, so the rows must stay in the order of the type values; Init asserts
// it.
const HWinMuxBackendType kTypes[HWINMUX_NUM_TYPES] = {
   { HWINMUX_TYPE_MACOS, "MacOS" },
   { HWINMUX_TYPE_VK, "VK" },
   { HWINMUX_TYPE_GL, "GL" },
   { HWINMUX_TYPE_DX12, "DX12" },
   { HWINMUX_TYPE_DXGI, "DXGI" },
   { HWINMUX_TYPE_GDI, "GDI" },
   { HWINMUX_TYPE_X11, "X11" },
};

/* The multiplexer's record of one window. */
struct HWinMuxWindowEntry {
   uint8 bytes[24];
};
static_assert(sizeof(HWinMuxWindowEntry) == 24);

struct HWinMuxState {
   uint8 initialised;
   uint8 hostConnected;    /* nothing sets it in this system */
   HWinMuxBackendType types[HWINMUX_NUM_TYPES];
   // Either an index into types or HWINMUX_TYPE_NONE.
   uint32 current;
   uint8 active;
   MXUserExclLock *lock;
   QELPollClient pollClient;
   HWinMuxWindowEntry *windows;   /* indexed by window id; none here */
   uint32 numWindows;
};

// None is spelled out because a zero here would mean MacOS, the first row of the type table.
HWinMuxState gMux = { 0, 0, {}, HWINMUX_TYPE_NONE, 0, nullptr, {}, nullptr, 0 };

constexpr HWinMuxWindowOps kCompositorWindows = { SWBQuery_GetNumWindows };

/* Installed from outside; outlives init and exit. */
const HWinMuxWindowOps *gWindows = &kCompositorWindows;

// The three locks that guard a change of backend. PollClient takes them itself; the power-off and
// renderer switch entry points expect their caller to hold them.
void AssertCoreLocks()
{
   ASSERT(QELGL_IsLocked());
   ASSERT(MXUser_IsCurThreadHoldingExclLock(QELLocks_GetExclLock(QELLOCK_HOST_EVENTS)));
   ASSERT(QEL_IsLocked());
}

/* One line "QEL-HWinMux: <label>: " with the name of every flagged type. */
void HWinMux_LogTypes(const char *label, const Bool flags[HWINMUX_NUM_TYPES])
{
   // Leaves before the line is built, so a disabled log level costs no string work.
   if (!Log_IsLevelEnabled(LOG_LEVEL_INFO)) {
      return;
   }
   std::string line = std::string("QEL-HWinMux: ") + label + ": ";
   for (uint32 i = 0; i < HWINMUX_NUM_TYPES; i++) {
      if (flags[i]) {
         line += gMux.types[i].name;
         line += ' ';
      }
   }
   Log("%s\n", line.c_str());
}

/* Switches to None: the only switch there is here. */
void HWinMux_Switch()
{
   AssertCoreLocks();
   MXUserExclLock *input = QELLocks_GetExclLock(QELLOCK_INPUT);
   MXUserExclLock *cursorPos = QELLocks_GetExclLock(QELLOCK_CURSOR_POS);
   // Input comes before cursor position, both on top of the core locks, and they are released in
   // reverse. Another order elsewhere could deadlock.
   MXUser_AcquireExclLock(input);
   MXUser_AcquireExclLock(cursorPos);
   AssertCoreLocks();
   ASSERT(MXUser_IsCurThreadHoldingExclLock(input));
   ASSERT(MXUser_IsCurThreadHoldingExclLock(cursorPos));
   ASSERT(gMux.current < HWINMUX_NUM_TYPES || gMux.current == HWINMUX_TYPE_NONE);

   // Kept for the closing log line, as current is overwritten before it.
   uint32 old = gMux.current;
   Log("QEL-HWinMux: Start switch from type %s to %s\n", HWinMux_GetTypeName(old),
       HWinMux_GetTypeName(HWINMUX_TYPE_NONE));

   if (old != HWINMUX_TYPE_NONE) {
      /* The stopped backend's per-window records go with it. */
      const BitVector *ids = SWBWindow_GetWindowIds();
      // Without an id vector the count is 0 and the loop does nothing.
      uint32 numIds = ids != nullptr ? BitVector_NumBits(ids) : 0;
      for (uint32 id = 0; id < numIds; id++) {
         if (!BitVector_Test(ids, id)) {
            continue;
         }
         SWBWindowRecord *window = SWBWindow_Lookup(id);
         ASSERT(window != nullptr);
         UNUSED_PARAM(window);
         // The ids come from the compositor and may exceed this table. With numWindows at 0 the
         // windows pointer is null and must not be indexed.
         if (id < gMux.numWindows) {
            gMux.windows[id] = HWinMuxWindowEntry{};
         }
      }
   }

   gMux.current = HWINMUX_TYPE_NONE;
   gMux.active = FALSE;
   Log("QEL-HWinMux: End switch from type %s to %s (success=%d)\n",
       HWinMux_GetTypeName(old), HWinMux_GetTypeName(HWINMUX_TYPE_NONE), 1);

   MXUser_ReleaseExclLock(cursorPos);
   MXUser_ReleaseExclLock(input);
}

/* Starts a presentation backend, which cannot happen here: there is no host connection. */
void HWinMux_StartBackend()
{
   AssertCoreLocks();
   if (!gMux.hostConnected) {
      Log("QEL-HWinMux: Failed HostConnect\n");
      return;
   }

   Bool candidates[HWINMUX_NUM_TYPES] = {};
   if (!RenderMain_IsHUXProxied()) {
      switch (RenderMain_GetRendererKind()) {
      case 6:
         candidates[HWINMUX_TYPE_GL] = TRUE;
         break;
      case 8:
         candidates[HWINMUX_TYPE_VK] = TRUE;
         break;
      default:
         break;
      }
   }
   // Both literals are shorter than 16 characters, so strncmp compares through the terminator and
   // only the exact names match; an empty or null setting forces nothing.
   const char *force = QELConfig_Get()->forcePresentation;
   if (force != nullptr && force[0] != '\0' && std::strncmp(force, "Vulkan", 16) != 0 &&
       std::strncmp(force, "VK", 16) != 0) {
      candidates[HWINMUX_TYPE_VK] = FALSE;
   }
   /* No presentation backend of types 1 to 6 is available to start. */
   for (uint32 type = HWINMUX_TYPE_VK; type < HWINMUX_NUM_TYPES; type++) {
      candidates[type] = FALSE;
   }
   HWinMux_LogTypes("StartBackend", candidates);

   Bool any = FALSE;
   for (Bool c : candidates) {
      any = any || c;
   }
   if (!any && !gMux.active) {
      Panic("QEL-HWinMux: Failed to start a presentation backend.\n");
   }
}

/*
 * The poll client: switch to None when the last window went, start a
 * backend when windows exist and none runs. It runs from the qel thread's
 * poll loop, which holds none of the locks it takes.
 */
void PollClient()
{
   // GL, then host events, then qel: the full set AssertCoreLocks asks for, released in reverse
   // order below.
   QELGL_Lock();
   QEL_LockHostEvents();
   QEL_Lock();
   if (gWindows->numWindows() == 0) {
      // This also runs when the current type is already None; the switch then skips the window
      // records and just stores None again.
      HWinMux_Switch();
   } else if (!gMux.active) {
      HWinMux_StartBackend();
   }
   QEL_Unlock();
   QEL_UnlockHostEvents();
   QELGL_Unlock();
}

}  // namespace

void HWinMux_SetWindowOps(const HWinMuxWindowOps *ops)
{
   // The pointer is kept, not the contents, so the operations must outlive their use here. Null
   // brings back the compositor's own window count.
   gWindows = ops != nullptr ? ops : &kCompositorWindows;
}

void HWinMux_Init(void)
{
   ASSERT(!gMux.initialised && !gMux.active);
   // Clears everything, including the poll client and window table of an earlier run. The window
   // operations live outside this struct and are not touched.
   gMux = HWinMuxState{};
   // Needed after the reset, which leaves 0, the value of MacOS.
   gMux.current = HWINMUX_TYPE_NONE;
   gMux.lock = MXUser_CreateExclLock("hwinMuxLock", kHWinMuxLockRank);
   for (uint32 i = 0; i < HWINMUX_NUM_TYPES; i++) {
      ASSERT(kTypes[i].type == i);
      ASSERT(std::strlen(kTypes[i].name) <= kMaxTypeNameLength);
      gMux.types[i] = kTypes[i];
   }
   Bool none[HWINMUX_NUM_TYPES] = {};
   HWinMux_LogTypes("Init", none);
   gMux.initialised = TRUE;
}

void HWinMux_Exit(void)
{
   // Active must already be clear, which the switch made by PowerOff sees to.
   ASSERT(gMux.initialised && !gMux.active);
   MXUser_DestroyExclLock(gMux.lock);
   ASSERT(gMux.numWindows == 0);
   gMux.lock = nullptr;
   gMux.windows = nullptr;
   gMux.initialised = FALSE;
}

void HWinMux_PowerOn(void)
{
   ASSERT(QEL_IsLocked());
   Bool allowed[HWINMUX_NUM_TYPES];
   for (uint32 i = 0; i < HWINMUX_NUM_TYPES; i++) {
      allowed[i] = HWinMux_IsBackendAllowed(i);
   }
   UNUSED_PARAM(allowed);
   /* None of the allowed types can start here: the list stays empty. */
   Bool none[HWINMUX_NUM_TYPES] = {};
   HWinMux_LogTypes("PowerOn", none);
   gMux.pollClient = QELPollClient{};
   // The poll client is registered by address; it lies in static storage, so the address stays
   // valid after this function returns.
   QELPoll_RegisterClient(&gMux.pollClient, PollClient);
}

void HWinMux_PowerOff(void)
{
   AssertCoreLocks();
   // Windows must be gone before power-off, as the switch below drops the current backend.
   ASSERT(gWindows->numWindows() == 0);
   HWinMux_Switch();
}

// First half of a renderer change: the current type goes to None under the caller's locks, and
// EndRendererSwitch follows once the new renderer is in place.
void HWinMux_BeginRendererSwitch(void)
{
   AssertCoreLocks();
   HWinMux_Switch();
}

void HWinMux_EndRendererSwitch(void)
{
   AssertCoreLocks();
   // Without windows nothing is started; the poll client tries again once one exists.
   if (gWindows->numWindows() != 0) {
      HWinMux_StartBackend();
   }
}

void HWinMux_Poll(void)
{
   ASSERT(QELGL_IsLocked());
   // Takes the qel lock on top of the GL lock the caller holds, the same relative order as in
   // PollClient.
   QEL_Lock();
   uint32 current = gMux.current;
   QEL_Unlock();
   UNUSED_PARAM(current);
}

Bool HWinMux_IsBackendActive(void)
{
   return gMux.active;
}

uint32 HWinMux_GetCurrentType(void)
{
   return gMux.current;
}

const char *HWinMux_GetTypeName(uint32 type)
{
   if (type < HWINMUX_NUM_TYPES) {
      // Reads the constant table rather than the copy in gMux, so names are available before Init
      // as well.
      return kTypes[type].name;
   }
   return type == HWINMUX_TYPE_NONE ? "None" : "Invalid";
}

Bool HWinMux_IsBackendAllowed(uint32 type)
{
   ASSERT(QELConfig_IsValid());
   const QELConfig *config = QELConfig_Get();
   switch (type) {
   case HWINMUX_TYPE_MACOS:
      return config->enableMacOSPresentation;
   case HWINMUX_TYPE_VK:
      return config->enableVulkanPresentation;
   case HWINMUX_TYPE_GL:
      return config->enableGLPresentation;
   case HWINMUX_TYPE_DX12:
      return config->enableDX12Presentation;
   case HWINMUX_TYPE_DXGI:
      return config->enableDXGIPresentation;
   case HWINMUX_TYPE_GDI:
      return config->enableGDIPresentation;
   case HWINMUX_TYPE_X11:
      return config->enableX11Presentation;
   default:
      // None and values outside the table have no setting of their own and count as allowed.
      return TRUE;
   }
}
