/*
 * Screens and windows: the module, the window and screen compositors and
 * the cursor. In the sandbox no guest screen is ever defined.
 */
#pragma once

#include "base/vm_basic_types.h"

void SWBMain_Init(void);
void SWBMain_Exit(void);
void SWBMain_PowerOn(void);
void SWBMain_PowerOff(void);
void SWBWinComp_PowerOn(void);
void SWBWinComp_PowerOff(void);
void SWBScreenComp_PowerOn(void);
void SWBScreenComp_PowerOff(void);
void SWBCursor_PowerOn(void);
void SWBCursor_PowerOff(void);
void SWBScreen_DestroyAll(void);
void SWBWindow_Poll(uint32 seconds);

/* Renderer switches: the compositors and the cursor drop their render-side objects. */
void SWBScreenComp_BeginBackendSwitch(void);
void SWBScreenComp_EndBackendSwitch(void);
void SWBWinComp_BeginBackendSwitch(void);
void SWBWinComp_EndBackendSwitch(void);
void SWBCursor_BeginBackendSwitch(void);
void SWBCursor_EndBackendSwitch(void);

/* A screen's descriptor: x and y are its origin in desktop coordinates. */
typedef struct SWBScreenDesc {
   uint32 id;
   uint32 reserved;
   uint32 width;
   uint32 height;
   int32 x;
   int32 y;
} SWBScreenDesc;
static_assert(sizeof(SWBScreenDesc) == 24, "screen descriptor size");

/* Copies the descriptor of a defined screen; FALSE when it is not defined. */
Bool SWBQuery_GetScreen(uint32 screenId, SWBScreenDesc *out);

typedef struct BitVector BitVector;
typedef struct SWBWindowRecord SWBWindowRecord;

/* User-interface windows: there are none here. */
uint32 SWBQuery_GetNumWindows(void);
/* The defined window ids; NULL while no window table exists. */
const BitVector *SWBWindow_GetWindowIds(void);
SWBWindowRecord *SWBWindow_Lookup(uint32 windowId);
