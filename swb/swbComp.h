/*
 * Screen and window compositing. The compositor core (SWBComp) holds up to
 * 64 per-screen records with their layers, damage and the region of the
 * current frame; the screen compositor (SWBScreenComp) is one core for the
 * guest screens with the frame bracket of the frame step and the hooks of
 * a renderer switch; the window compositor (SWBWinComp) is one core for
 * user-interface windows.
 *
 * In the sandbox no screen is defined and no screen surface is bound, so
 * the core never holds a per-screen record: every frame runs the bracket
 * with no screen, damage finds no screen and switches drop nothing.
 *
 * Every entry point runs with qelLock held (on the qel or svga thread);
 * frame, surface and switch operations also with glLock.
 */
#pragma once

#include "base/rect.h"
#include "base/vm_basic_types.h"

#define SWBCOMP_MAX_SCREENS 64
#define SWBCOMP_MAX_LAYERS 64
#define SWBCOMP_TAG_SCREEN 10
#define SWBCOMP_TAG_WINDOW 11

typedef struct SWBCompSurfaceRef {
   uint32 id;     /* render-ops surface, all ones: none */
   uint32 field;
   uint32 mip;
} SWBCompSurfaceRef;

typedef struct SWBCompLayer {
   Rect rect;
   SWBCompSurfaceRef surface;
   uint8 rest[68];
} SWBCompLayer;
static_assert(sizeof(SWBCompLayer) == 96, "layer size");

typedef struct SWBCompScreen {
   uint64 layerMask;
   SWBCompLayer layers[SWBCOMP_MAX_LAYERS];
   VMRegion *damage;       /* changes since the last frame */
   VMRegion *second;
   VMRegion *frame;        /* what the current frame composites */
   VMRegion *fourth;
   VMRegion *layerRegions[SWBCOMP_MAX_LAYERS];
   uint64 regionMask;
   VMRegion *regions[SWBCOMP_MAX_LAYERS];
   SWBCompSurfaceRef current;
   uint32 currentExtra[2];
   uint8 byte0;
   uint32 ownedSurface;    /* all ones: none */
   uint8 byte1;
   uint32 furtherId;
} SWBCompScreen;

typedef struct SWBComp {
   uint8 frameActive;
   uint8 option;
   uint32 tag;
   VMRegion *region;
   uint64 screenMask;
   uint64 compositedMask;
   SWBCompScreen *screens[SWBCOMP_MAX_SCREENS];
} SWBComp;

/* Core. */
SWBComp *SWBComp_Create(uint32 tag);
void SWBComp_SetOption(SWBComp *comp, const uint8 *value);
void SWBComp_Destroy(SWBComp *comp);
void SWBComp_DestroyScreen(SWBComp *comp, uint32 index);
SWBCompScreen *SWBComp_GetScreen(SWBComp *comp, uint32 index);
SWBCompLayer *SWBComp_GetLayer(SWBComp *comp, uint32 index, uint32 layer);
void SWBComp_SetLayerSurface(SWBComp *comp, uint32 index, uint32 layer,
                             const SWBCompSurfaceRef *ref);
void SWBComp_ClearLayerSurface(SWBComp *comp, uint32 index, uint32 layer);
void SWBComp_AddDamage(SWBComp *comp, uint32 index, const Rect *rect);
VMRegion *SWBComp_GetFrameRegion(SWBComp *comp, uint32 index);
uint32 SWBComp_GetScreenSurface(SWBComp *comp, uint32 index);
void SWBComp_EndFrame(SWBComp *comp);
void SWBComp_BeginBackendSwitch(SWBComp *comp);
void SWBComp_EndBackendSwitch(SWBComp *comp);

/* Screen compositor. */
void SWBScreenComp_PowerOn(void);
void SWBScreenComp_PowerOff(void);
Bool SWBScreenComp_IsInitialised(void);
void SWBScreenComp_SetScreenSurface(uint32 screenId, uint32 surfaceId);
/* Opens the frame; the mask of screens composited in it (bit = screen id). */
uint32 SWBScreenComp_BeginFrame(void);
void SWBScreenComp_AssertInFrame(void);
void SWBScreenComp_EndFrame(void);
Bool SWBScreenComp_IsFrameActive(void);
void SWBScreenComp_UpdateRect(uint32 screenId, const Rect *rect);
void SWBScreenComp_UpdateScreen(uint32 screenId);
void SWBScreenComp_UpdateAllScreens(void);
VMRegion *SWBScreenComp_GetFrameRegion(uint32 screenId);
uint32 SWBScreenComp_GetScreenSurface(uint32 screenId);
/* The damage a screen gathered since its last frame (NULL without an entry). */
const VMRegion *SWBScreenComp_GetDamage(uint32 screenId);
void SWBScreenComp_BeginBackendSwitch(void);
void SWBScreenComp_EndBackendSwitch(void);
/*
 * Tests only: makes the entry of screenId present with the rectangle and a
 * core record, as a screen definition would. qelLock held.
 */
void SWBScreenComp_AddScreenForTest(uint32 screenId, const Rect *rect);

/* Window compositor. */
void SWBWinComp_PowerOn(void);
void SWBWinComp_PowerOff(void);
void SWBWinComp_EndFrame(uint32 screenMask);
void SWBWinComp_CursorShapeChanged(void);
void SWBWinComp_CursorMoved(void);
Bool SWBWinComp_CursorChangedFlag(void);
void SWBWinComp_AssertInitialised(void);
/* The host cursor's mode: {show, window}. */
void SWBWinComp_SetCursorMode(Bool show, uint32 window);
void SWBWinComp_BeginBackendSwitch(void);
void SWBWinComp_EndBackendSwitch(void);
