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
