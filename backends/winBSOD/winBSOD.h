/*
 * Capture of a guest blue-screen text: a 640x480 screen of white text on
 * blue is read off the screen pixels, each 8x13 character cell recognised
 * by the CRC-32 of its bits, kept in an 80x33 grid and logged row by row
 * ("WinBSOD: (%2d) '%s'").
 *
 * The capture watches frames (frame watcher 0) while exactly one suitable
 * screen is defined. Screens are never defined in the sandbox, so the
 * capture never starts there; what runs is its power-on and power-off.
 * Everything runs with qelLock held.
 */
#pragma once

#include "base/rect.h"
#include "base/vm_basic_types.h"

typedef struct SWBScreen SWBScreen;

#define WINBSOD_WIDTH 640
#define WINBSOD_HEIGHT 480
#define WINBSOD_COLS 80
#define WINBSOD_ROWS 33
#define WINBSOD_CELL_W 8
#define WINBSOD_CELL_H 13
#define WINBSOD_ROW_PITCH 14
#define WINBSOD_BITMAP_PITCH (WINBSOD_WIDTH / 8)
#define WINBSOD_BITMAP_SIZE (WINBSOD_BITMAP_PITCH * WINBSOD_HEIGHT)
#define WINBSOD_GRID_SIZE (WINBSOD_ROWS * (WINBSOD_COLS + 1))

/* Screen notification flags. */
#define WINBSOD_SCREEN_DEFINED 0x1u
#define WINBSOD_SCREEN_DESTROYED 0x2u
#define WINBSOD_SCREEN_POWER 0x4u
#define WINBSOD_SCREEN_UPDATED 0x8u

/* Capture states. */
#define WINBSOD_STATE_OFF 0
#define WINBSOD_STATE_WAIT 1
#define WINBSOD_STATE_CAPTURE 2

/* A mapped screen image: 32-bit pixels, pitch bytes per row. */
typedef struct WinBSODMapping {
   uint32 width;
   uint32 height;
   uint32 bytesPerPixel;
   uint32 pitch;
   const uint8 *data;
   uint64 token;   /* the source's own */
} WinBSODMapping;

/*
 * Where the capture takes a screen's frame from: the compositor's frame
 * region and screen surface, and the render-ops mapping of that surface.
 */
typedef struct WinBSODScreenOps {
   /* The bounding box of the screen's frame region. */
   void (*frameBounds)(uint32 screenId, Rect *out);
   /* The surface that backs the screen, all ones for none. */
   uint32 (*screenSurface)(uint32 screenId);
   void (*mapSurface)(uint32 surfaceId, WinBSODMapping *out);
   void (*unmapSurface)(WinBSODMapping *mapping);
} WinBSODScreenOps;

/* NULL installs the compositor's and render-ops layer's. */
void WinBSOD_SetScreenOps(const WinBSODScreenOps *ops);

void WinBSOD_PowerOn(void);
void WinBSOD_PowerOff(void);
void WinBSOD_ScreenChanged(const SWBScreen *screen, uint32 flags);
/* Frame watcher 0's hook for one composited screen. */
void WinBSOD_ScreenUpdate(uint32 screenId);
/* The periodic flush timer's tick (qel thread). */
void WinBSOD_FlushTick(void);

/* For observers. */
Bool WinBSOD_IsCapturing(void);
uint32 WinBSOD_GetState(void);
uint32 WinBSOD_GetRetriesLeft(void);
/* Row r of the text grid (80 characters), NULL without a grid. */
const char *WinBSOD_GetRow(uint32 row);
/* The character of a cell's 13 bit rows (leftmost pixel in the high bit); 0 when unknown. */
char WinBSOD_LookupGlyph(uint32 crc);
uint32 WinBSOD_CellCRC(const uint8 lines[WINBSOD_CELL_H]);
