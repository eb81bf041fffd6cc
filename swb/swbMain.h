/*
 * Screens and windows: the table of guest screens (at most 16), the
 * records of user-interface windows, and the geometry queries of the input
 * pipeline, the cursor and the frame step. The module's life cycle and the
 * lock swbDataLock are here too; the compositors and the cursor have their
 * own headers (swb/swbComp.h, swb/swbCursor.h).
 *
 * In the sandbox no screen and no window is ever created: defining or
 * destroying a screen and destroying a window end in VERIFY, and no
 * operation creates a window record. The tables stay empty from init to
 * exit and every query finds nothing.
 *
 * swbDataLock (rank 2000) guards the tables for readers outside qelLock;
 * code on the qel or svga thread that holds qelLock reads without it.
 */
#pragma once

#include "base/rect.h"
#include "base/vm_basic_types.h"
#include "swb/swbComp.h"
#include "swb/swbCursor.h"

#define SWB_MAX_SCREENS 16
#define SWB_SCREEN_ID_NONE 0xFFFFFFFFu
#define SWB_WINDOW_ID_NONE 0xFFFFFFFFu
#define SWB_MAX_WINDOW_GROUPS 4096

typedef uint32 QELWindowId;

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

/* Bit 0 of a screen's flags: the guest shows it in a VGA mode. */
#define SWB_SCREEN_FLAG_VGA 0x1u

typedef struct SWBScreen {
   SWBScreenDesc desc;
   uint8 defined;
   uint8 flags;
   uint8 pad[2];
} SWBScreen;
static_assert(sizeof(SWBScreen) == 28, "screen slot size");

/* Window flags. */
#define SWB_WINDOW_FLAG_HOST_ORIGIN 0x01u   /* the UI supplied the host origin */
#define SWB_WINDOW_FLAG_CHECK_ORIGIN 0x06u  /* both bits: the periodic check looks at it */
#define SWB_WINDOW_FLAG_DESTROY 0x10u       /* to be destroyed */

typedef struct SWBWindowRecord {
   QELWindowId id;
   uint32 flags;
   uint32 groupId;           /* all ones: no group */
   Rect rect;                /* on its screen */
   uint32 screenId;          /* all ones: rect is in desktop coordinates */
   int32 originX;
   int32 originY;
   Rect srcRect;
   uint32 scale;             /* pixel scale factor of srcRect */
   uint8 originDetermined;
   uint8 pad0[3];
   QELWindowId nextId;       /* ring of the window group */
   QELWindowId prevId;
   uint8 rest[328];
} SWBWindowRecord;
static_assert(sizeof(SWBWindowRecord) == 400, "window record size");

#define SWB_WINDOW_COPY_SIZE 360

/* Flags of SWBQuery_NearestWindow. */
#define SWB_NEAREST_VISITED 0x01u
#define SWB_NEAREST_START_HIT 0x02u
#define SWB_NEAREST_HIT 0x04u
#define SWB_NEAREST_START_EDGE 0x08u
#define SWB_NEAREST_TOUCHED 0x10u

typedef struct BitVector BitVector;
typedef struct MXUserExclLock MXUserExclLock;

/* Life cycle, qelLock held: init and exit on the main thread, power on the qel thread. */
void SWBMain_Init(void);
void SWBMain_Exit(void);
void SWBMain_PowerOn(void);
void SWBMain_PowerOff(void);
Bool SWBMain_IsInitialised(void);
MXUserExclLock *SWBMain_GetDataLock(void);

/* Screens. Defining and destroying are not supported (VERIFY). */
void SWBScreen_Define(const SWBScreenDesc *desc);
void SWBScreen_Destroy(SWBScreen *screen);
/* NULL for an id above 15 or an undefined slot; qelLock or swbDataLock held. */
SWBScreen *SWBScreen_Lookup(uint32 screenId);
void SWBScreen_DestroyAll(void);
void SWBScreen_GetDesktopRect(const SWBScreen *screen, Rect *out);
void SWBScreen_GetLocalRect(const SWBScreen *screen, Rect *out);
void SWBScreen_IterInit(uint32 *iterator);
SWBScreen *SWBScreen_IterNext(uint32 *iterator);

/*
 * Tests only: puts a screen into the table as a definition would, or
 * (with NULL) empties the table. qelLock held.
 */
void SWBScreen_SetForTest(uint32 screenId, const SWBScreenDesc *desc, uint8 flags);

/* Queries; each takes swbDataLock itself. */
uint32 SWBQuery_GetNumWindows(void);
Bool SWBQuery_GetScreen(uint32 screenId, SWBScreenDesc *out);
Bool SWBQuery_FindScreenAtPoint(VMPoint point, Bool clampToNearest, VMPoint *outLocal,
                                SWBScreenDesc *out);
void SWBQuery_ScreenToDesktopPoint(const SWBScreenDesc *screen, VMPoint point, VMPoint *out);
void SWBQuery_ScreenToDesktopRect(const SWBScreenDesc *screen, const Rect *rect, Rect *out);
Bool SWBQuery_WindowAtPoint(uint32 screenId, VMPoint point, QELWindowId startId,
                            SWBWindowRecord *out, VMPoint *outWindowPoint);
Bool SWBQuery_WindowAtDesktopPoint(VMPoint point, QELWindowId startId, SWBWindowRecord *out,
                                   VMPoint *outWindowPoint);
Bool SWBQuery_NearestWindow(VMPoint point, QELWindowId *inOutId, VMPoint *outPoint,
                            uint32 *outFlags);
/* The window's source rectangle times its pixel scale; qelLock or swbDataLock held. */
void SWBQuery_GetWindowPixelRect(const SWBWindowRecord *window, Rect *out);

/* Windows; qelLock or swbDataLock held. */
SWBWindowRecord *SWBWindow_Lookup(QELWindowId id);
/* The defined window ids; NULL before init. */
const BitVector *SWBWindow_GetWindowIds(void);
void SWBWindow_Destroy(SWBWindowRecord *window);
void SWBWindow_DestroyAll(void);
Bool SWBWindow_GetOrigin(const SWBWindowRecord *window, VMPoint *out);
SWBWindowRecord *SWBWindow_NextInGroup(const SWBWindowRecord *window);
void SWBWindow_Poll(uint32 tick);
void SWBWindow_CheckOrigins(void);
void SWBWindow_CheckDestroyed(void);
int SWBWindow_AssertNoWindows(void);
void SWBWinOverlay_DestroyAll(void);
/* Origin checks done by SWBWindow_Poll so far (every fourth tick). */
uint32 SWBWindow_OriginCheckCount(void);
