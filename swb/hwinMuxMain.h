/*
 * The presentation-backend multiplexer: chooses the backend that shows the
 * compositors' windows on the host and stops it around renderer switches.
 *
 * Here no user interface defines windows and no host connection for
 * presentation exists, so no backend ever starts: the current type stays
 * None and the multiplexer is the gate that renderer switches and
 * power-off pass through.
 *
 * Lock order: glLock, qelHostEventsLock, qelLock, then qelInputLock and
 * qelCursorPosLock.
 */
#pragma once

#include "base/vm_basic_types.h"

/* Presentation backend types; all-ones is None. */
enum {
   HWINMUX_TYPE_MACOS = 0,
   HWINMUX_TYPE_VK = 1,
   HWINMUX_TYPE_GL = 2,
   HWINMUX_TYPE_DX12 = 3,
   HWINMUX_TYPE_DXGI = 4,
   HWINMUX_TYPE_GDI = 5,
   HWINMUX_TYPE_X11 = 6,
   HWINMUX_NUM_TYPES = 7,
};
#define HWINMUX_TYPE_NONE 0xffffffffu

/*
 * Where the multiplexer learns how many compositor windows exist: the
 * compositor's query (SWBQuery_GetNumWindows) unless another is installed.
 */
typedef struct HWinMuxWindowOps {
   uint32 (*numWindows)(void);
} HWinMuxWindowOps;

/* ops must outlive its use; NULL puts the compositor's query back. */
void HWinMux_SetWindowOps(const HWinMuxWindowOps *ops);

/* Main thread, from the core's init and exit. */
void HWinMux_Init(void);
void HWinMux_Exit(void);
/* qel thread, under qelLock, before renderer selection. */
void HWinMux_PowerOn(void);
/* With glLock, qelHostEventsLock and qelLock held. */
void HWinMux_PowerOff(void);

/* The renderer switch's hooks; glLock, qelHostEventsLock and qelLock held. */
void HWinMux_BeginRendererSwitch(void);
void HWinMux_EndRendererSwitch(void);

/* The svga thread's shared-surface-ready action, with glLock held. */
void HWinMux_Poll(void);

Bool HWinMux_IsBackendActive(void);
uint32 HWinMux_GetCurrentType(void);
/* The name for 0 to 6, "None" for all-ones, "Invalid" otherwise. */
const char *HWinMux_GetTypeName(uint32 type);
/* The type's enable setting; TRUE for types outside 0 to 6. */
Bool HWinMux_IsBackendAllowed(uint32 type);
