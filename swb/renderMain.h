/*
 * Renderer selection and the renderer's life cycle.
 *
 * Power-on decides which renderer runs, from the nine renderer kinds and
 * the renderer policy of the configuration, and starts it; power-off stops
 * it. Every start or stop of a renderer runs inside one backend switch,
 * which quiesces the replay, the compositors, the cursor and the
 * presentation multiplexer; while a switch is in progress the render-ops
 * layer hands out no table.
 *
 * Everything runs under glLock: on the qel thread (power-on, power-off) or
 * on the svga thread (the action handlers).
 */
#pragma once

#include "base/vm_basic_types.h"

struct QELRenderOpsCaps;
struct QELRenderOpsTable;

/* Renderer kinds. Only kinds 0 and 8 have tables in this system. */
enum {
   RENDERMAIN_KIND_BASICOPS = 0,
   RENDERMAIN_KIND_HUX = 1,
   RENDERMAIN_KIND_SW = 2,
   RENDERMAIN_KIND_DX12 = 3,
   RENDERMAIN_KIND_DX11 = 4,
   RENDERMAIN_KIND_DX11BASIC = 5,
   RENDERMAIN_KIND_GLBASIC = 6,
   RENDERMAIN_KIND_MTL = 7,
   RENDERMAIN_KIND_VK = 8,
   RENDERMAIN_NUM_KINDS = 9,
};
#define RENDERMAIN_KIND_NONE 0xffffffffu

/* One row of the kind table, rebuilt at every power-on. */
typedef struct RenderMainRendererKind {
   uint32 kind;
   const char *longName;     /* at most 17 characters */
   const char *name;         /* at most 9 characters */
   uint8 allowed;
   uint8 basic;              /* never probed, never allowed at power-on */
   uint8 accelerated;        /* a hardware renderer */
} RenderMainRendererKind;

/*
 * The table that runs a renderer of kind 0 or 8: the null renderer's and
 * the Vulkan renderer's tables are there from the start; a kind without a
 * table is probed and fails to start. Test programs put their own renderer
 * here before power-on.
 */
void RenderMain_SetRendererTable(uint32 kind, const QELRenderOpsTable *table);
const QELRenderOpsTable *RenderMain_GetRendererTable(uint32 kind);

/* qel thread, glLock held, qelLock and the host-events lock released. */
Bool RenderMain_PowerOn(void);
void RenderMain_PowerOff(void);

/* Starts kind (stopping the running renderer first), or only stops with all-ones. */
Bool RenderMain_StartRenderer(uint32 kind, Bool mustSucceed);
void RenderMain_ProbeRenderers(Bool want3D, Bool softwareOnly, Bool applySWPolicy,
                               uint32 enabled);

void RenderMain_BeginBackendSwitch(void);
void RenderMain_EndBackendSwitch(void);
Bool RenderMain_IsBackendSwitching(void);

/*
 * The participants of a backend switch, one begin/end pair each (either
 * may be NULL), called in the order of the slots unless said otherwise,
 * with glLock held and the locks written beside the slot. The system's own
 * modules are registered from the start, except the replay, which its role
 * registers; a test program may register its own pairs in their place.
 */
enum {
   RENDERMAIN_SWITCH_REPLAY = 0,      /* no other lock; begins first, ends after HWinMux */
   RENDERMAIN_SWITCH_SCREEN_COMP = 1, /* begin: host events and qelLock; end: qelLock */
   RENDERMAIN_SWITCH_CURSOR = 2,      /* as the screen compositor */
   RENDERMAIN_SWITCH_WIN_COMP = 3,    /* as the screen compositor */
   RENDERMAIN_SWITCH_HWIN_MUX = 4,    /* host events and qelLock; ends before the replay */
   RENDERMAIN_SWITCH_CONTROL_MGR = 5, /* as the screen compositor */
   RENDERMAIN_SWITCH_FRAME = 6,       /* no other lock; ends last */
   RENDERMAIN_SWITCH_NUM_PARTICIPANTS = 7,
};

typedef struct RenderMainSwitchParticipant {
   void (*begin)(void);
   void (*end)(void);
} RenderMainSwitchParticipant;

/* p must outlive its use (a constant table); NULL leaves the slot empty. */
void RenderMain_RegisterSwitchParticipant(uint32 slot, const RenderMainSwitchParticipant *p);

/*
 * The render-ops layer's part in a switch, glLock held and no other lock:
 * at the begin the readback context goes and a running renderer is synced
 * with a full fence; at the end the capability mask is rebuilt first. The
 * layer's own entry points unless other operations are installed.
 */
typedef struct RenderMainLayerOps {
   void (*destroyReadbackContext)(void);
   uint64 (*insertFenceAndFlush)(void);
   void (*syncToFence)(uint64 seq);
   void (*buildCapMask)(void);
} RenderMainLayerOps;

/* NULL puts the layer's own entry points back. */
void RenderMain_SetLayerOps(const RenderMainLayerOps *ops);

/*
 * What renderer selection reports outside the renderer: a lost renderer
 * and a reset to the role, which installs them (a NULL slot reports
 * nothing), and messages to the user (QELMsg_Post when NULL). Any thread.
 */
typedef struct RenderMainReportOps {
   void (*lostRenderer)(void);
   void (*resetRenderer)(void);
   void (*postMessage)(uint32 severity, const char *text);
} RenderMainReportOps;

/* ops must outlive its use; NULL: no role. */
void RenderMain_SetReportOps(const RenderMainReportOps *ops);

/* The renderer's device is lost: tell the svga thread and the host. Any thread. */
void RenderMain_PostLostRenderer(void);
Bool RenderMain_IsRendererLost(void);

uint32 RenderMain_GetRendererKind(void);
uint32 RenderMain_GetSelectedRendererKind(void);
Bool RenderMain_IsHUXProxied(void);
QELRenderOpsCaps *RenderMain_GetSelectedRendererCaps(void);
uint32 RenderMain_GetMaxTextureSize(void);
/* The long or short name of a kind; "None" for all-ones. */
const char *RenderMain_GetRendererLongName(uint32 kind);
const char *RenderMain_GetRendererName(uint32 kind);

/* Handlers of the svga thread's LostRenderer, ResetRenderer and Recording actions. */
void RenderMain_HandleLostRenderer(void);
void RenderMain_HandleResetRenderer(void);
void RenderMain_HandleRecording(void);
/* The same handlers under the names the core's action dispatcher uses. */
void RenderMain_LostRendererAction(void);
void RenderMain_ResetRendererAction(void);
void RenderMain_RecordingAction(void);

/* Client 3 of the 1 Hz poll. */
void RenderMain_Poll1Hz(uint32 seconds);
