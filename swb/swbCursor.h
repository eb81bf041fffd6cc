/*
 * The guest cursor: its state (shown or not, position, screen) as the
 * cursor-position stage pushes it, the notifications of its listeners and
 * the window compositor, and the cursor image cache.
 *
 * The cache keeps per cursor id (0..63) the image as defined (kind 0) and
 * the images derived from it: 32-bit colour with alpha (kind 1), scaled
 * for a window (kind 2) and renderer-side images (kind 3), with reference
 * counts, a 16 MiB budget and random eviction. Nothing in the sandbox
 * defines a cursor image, so the current cursor stays "none".
 *
 * Everything runs under qelLock; kind 3 also needs glLock.
 */
#pragma once

#include "base/rasterCursor.h"
#include "base/vm_basic_types.h"

#define SWBCURSOR_CACHE_KINDS 4
#define SWBCURSOR_CACHE_SLOTS 64
#define SWBCURSOR_CACHE_BUDGET (16u * 1024 * 1024)
#define SWBCURSOR_MAX_EXTENT 4096
#define SWBCURSOR_ID_NONE 0xFFFFFFFFu

typedef struct SWBWindowRecord SWBWindowRecord;

/* The argument of SWBCursor_SetCursorPos. */
typedef struct SWBCursorPosition {
   uint32 state;      /* 0 hidden, 1 shown */
   int32 x;
   int32 y;
   uint32 screenId;   /* all ones: no screen */
} SWBCursorPosition;
static_assert(sizeof(SWBCursorPosition) == 16, "cursor position size");

typedef struct SWBCursorCacheEntry {
   uint32 kind;
   uint32 cursorId;         /* all ones when free */
   uint32 size;             /* bytes of the image it owns, 0 when shared */
   uint32 refCount;
   uint8 copied;            /* copied from the kind-0 entry at creation */
   uint8 ownsImage;
   uint8 shared;            /* a derived entry shares its image */
   double scaleX;
   double scaleY;
   RasterCursor *image;
   uint32 zero;
   uint32 rendererIds[3];
} SWBCursorCacheEntry;

/*
 * Who hears of the guest cursor besides the window compositor: one slot
 * per listener, told in slot order and before the compositor. moved runs
 * when the stored position or visibility changed, changed when the shape
 * did (from the poll callback, glLock held too); both with qelLock held.
 * The pointer policies take "qelInputLock" themselves. The input pipeline
 * and the console manager fill their slots at power-on and clear them at
 * power-off.
 */
typedef enum SWBCursorListenerSlot {
   SWBCursorListener_PointerPolicies,
   SWBCursorListener_Console,
   SWBCursorListener_Count,
} SWBCursorListenerSlot;

typedef struct SWBCursorListener {
   void (*moved)(void);
   void (*changed)(void);
} SWBCursorListener;

/* qelLock held; a listener with both entries, or NULL to clear the slot. */
void SWBCursor_SetListener(SWBCursorListenerSlot slot, const SWBCursorListener *listener);

/* Cursor module. */
void SWBCursor_PowerOn(void);
void SWBCursor_PowerOff(void);
Bool SWBCursor_IsPoweredOn(void);
void SWBCursor_SetCursorPos(const SWBCursorPosition *pos);
void SWBCursor_GetCursorPos(SWBCursorPosition *out);
/* How often the stored position changed since power-on. */
uint32 SWBCursor_GetPositionChanges(void);
void SWBCursor_ProcessAction(void);
Bool SWBCursor_HasCursor(void);
uint8 SWBCursor_GetVisibleState(void);
void SWBCursor_GetWindowScale(const SWBWindowRecord *window, double *sx, double *sy);
Bool SWBCursor_IsScaleAllowed(double sx, double sy);
RasterCursor *SWBCursor_GetScaledImage(double sx, double sy);
void SWBCursor_ReleaseImage(RasterCursor *image);
void SWBCursor_BeginBackendSwitch(void);
void SWBCursor_EndBackendSwitch(void);

/* Cursor cache. */
void SWBCursorCache_Init(void);
void SWBCursorCache_Exit(void);
SWBCursorCacheEntry *SWBCursorCache_Lookup(uint32 kind, uint32 cursorId, double sx, double sy);
SWBCursorCacheEntry *SWBCursorCache_Acquire(uint32 kind, uint32 cursorId, double sx, double sy);
void SWBCursorCache_Unref(SWBCursorCacheEntry *entry);
void SWBCursorCache_ReleaseImage(const RasterCursor *image, uint32 kind);
Bool SWBCursorCache_HasCursor(void);
Bool SWBCursorCache_ClampHotspot(const RasterCursor *image, uint32 *x, uint32 *y);
uint32 SWBCursorCache_BytesInUse(void);
uint32 SWBCursorCache_GetCurrentId(void);
/*
 * A cursor definition: fills the kind-0 entry of cursorId (0..63) with the
 * image, which the cache then owns, and makes it the current cursor when
 * asked. Nothing in the sandbox defines cursors; this is the entry a
 * definition uses. qelLock held.
 */
void SWBCursorCache_Define(uint32 cursorId, RasterCursor *image, Bool makeCurrent);
