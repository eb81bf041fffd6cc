/*
 * Blue-screen text capture (see winBSOD.h).
 */
#include "backends/winBSOD/winBSOD.h"

#include "base/log.h"
#include "base/poll.h"
#include "base/rasterCursor.h"
#include "base/util.h"
#include "main/qel.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "public/qelStatsInfo.h"
#include "swb/swbMain.h"

#include <cstdlib>
#include <cstring>
#include <zlib.h>

// Turns the pixels of one screen into logged rows of text. WinBSOD_ScreenChanged starts or stops a
// capture; while one runs, WinBSOD_ScreenUpdate gathers the changed areas, Convert reduces them to
// one bit per pixel, and Decode matches cells against the glyph table and edits the grid. A row is
// logged when its text is about to be overwritten, and the remaining ones by Flush once new
// letters stop arriving or the capture ends. The state sits in gBSOD, and WinBSOD_PowerOn must
// allocate the grid before a capture can start.
QELSTAT_DEFINE_TIMED(StWinBSODScreenUpdate, "WinBSOD_ScreenUpdate");

namespace {

typedef struct WinBSODGlyph {
   uint32 crc;
   uint8 character;
   uint8 zero[3];
} WinBSODGlyph;
static_assert(sizeof(WinBSODGlyph) == 8);

/*
 * The cells whose CRC is known, most frequent first; the other printable
 * characters have no entry, so their cells keep what they held.
 */
const WinBSODGlyph WinBSODGlyphTable[] = {
   { 0x0F744682u, ' ', {} },
   { 0x3FCBF596u, 'e', {} },
   { 0xEFAD4922u, 'o', {} },
   { 0xC9F583EEu, 'r', {} },
   { 0x5032A3C8u, 't', {} },
   { 0xB7B8DD02u, 's', {} },
   { 0x89095C27u, 'U', {} },
   { 0, 0, {} },
};

constexpr uint32 kWhite = 0xFFFFFFFFu;
constexpr uint32 kBlue = 0xFF000082u;
constexpr uint32 kRetries = 4;

// The capture's whole state. The bitmap lives from StartCapture to StopCapture, the grid from
// power-on to power-off.
struct WinBSODState {
   uint32 definedScreens;
   uint8 *bitmap;
   // Area still to be converted into the bitmap; it grows with each update and is emptied after
   // Convert succeeds.
   Rect readBack;
   // The pixel Convert tests before it does any real work.
   VMPoint probe;
   // Area whose cells still have to be recognised; Decode empties it.
   Rect decode;
   uint32 state;
   char *grid;
   // One bit per row with text not yet logged. The 33 rows do not fit in 32 bits, hence the 64-bit
   // masks and the 1ull shifts.
   uint64 pendingRows;
   // Rows that were changed or already logged as context in this capture; an untouched row is
   // logged at most once as context.
   uint64 touchedRows;
   uint32 retriesLeft;
   uint32 screenId;
   uint8 lettersSeen;
   uint8 flushTickSeen;
   uint8 flushed;
   uint8 flushTimerScheduled;
   uint8 powered;
   uint8 enabled;
   uint8 capturing;
};

WinBSODState gBSOD;

/* ---- the compositor's and render-ops layer's screen source ---- */

void
CompFrameBounds(uint32 screenId, Rect *out)
{
   VMRegion_GetBoundingBox(SWBScreenComp_GetFrameRegion(screenId), out);
}

uint32
CompScreenSurface(uint32 screenId)
{
   return SWBScreenComp_GetScreenSurface(screenId);
}

void
CompMap(uint32 surfaceId, WinBSODMapping *out)
{
   // The render-ops map must survive until the unmap, so it is allocated here and travels in the
   // token; CompUnmap releases and frees it.
   QELRenderOpsMap *map = (QELRenderOpsMap *)UtilSafeCalloc(1, sizeof *map);
   SVGA3dSurfaceImageId image = { surfaceId, 0, 0 };
   QELRenderOps_MapSurfaceBasic(&image, 1, map);
   out->width = map->mapped.width;
   out->height = map->mapped.height;
   out->bytesPerPixel = 4;
   out->pitch = map->mapped.rowPitch;
   out->data = (const uint8 *)map->mapped.data;
   out->token = (uint64)(uintptr_t)map;
}

void
CompUnmap(WinBSODMapping *mapping)
{
   QELRenderOpsMap *map = (QELRenderOpsMap *)(uintptr_t)mapping->token;
   QELRenderOps_UnmapSurfaceBasic(map);
   free(map);
}

const WinBSODScreenOps kCompositorOps = { CompFrameBounds, CompScreenSurface, CompMap, CompUnmap };
const WinBSODScreenOps *gOps = &kCompositorOps;

/* ---- the text grid ---- */

char *
Row(uint32 r)
{
   // Each row takes 81 bytes, 80 characters and a NUL, so a row can be logged directly as a
   // string.
   return gBSOD.grid + r * (WINBSOD_COLS + 1);
}

void
ClearGrid(void)
{
   for (uint32 r = 0; r < WINBSOD_ROWS; r++) {
      memset(Row(r), ' ', WINBSOD_COLS);
      Row(r)[WINBSOD_COLS] = '\0';
   }
   gBSOD.pendingRows = 0;
   gBSOD.touchedRows = 0;
}

void
LogRow(uint32 r)
{
   Log("WinBSOD: (%2d) '%s'\n", (int)r, Row(r));
   gBSOD.pendingRows &= ~(1ull << r);
}

Bool
Bit(uint64 mask, uint32 r)
{
   return (mask >> r) & 1;
}

void FlushTimer(void *data);

// Logs the pending rows, and with them the untouched row right below each for context. It does
// nothing until a letter has been recognised, and runs once per capture, since flushed stays set
// until StopCapture or WinBSOD_PowerOn clears it.
void
Flush(void)
{
   ASSERT(QEL_IsLocked());
   if (!gBSOD.lettersSeen || gBSOD.flushed || gBSOD.grid == NULL) {
      return;
   }
   uint64 logged = 0;
   for (uint32 r = 0; r < WINBSOD_ROWS; r++) {
      if (Bit(gBSOD.pendingRows, r)) {
         LogRow(r);
         // Context rows are not entered in logged, so one context row does not pull in the next.
         logged |= 1ull << r;
      } else if (r > 0 && Bit(logged, r - 1) && !Bit(gBSOD.touchedRows, r)) {
         gBSOD.touchedRows |= 1ull << r;
         LogRow(r);
      }
   }
   gBSOD.flushed = 1;
   if (gBSOD.flushTimerScheduled) {
      gBSOD.flushTimerScheduled = 0;
      QELPoll_CallbackRemove(POLL_FLAG_PERIODIC, FlushTimer, NULL, POLL_REALTIME);
   }
}

void
FlushTimer(void *data)
{
   UNUSED_PARAM(data);
   QEL_Lock();
   WinBSOD_FlushTick();
   QEL_Unlock();
}

// Needs the grid from WinBSOD_PowerOn and no capture in progress. It starts in the wait state with
// empty areas, so the first conversion waits for a frame that reaches the bottom right corner.
void
StartCapture(uint32 screenId)
{
   ASSERT(gBSOD.bitmap == NULL);
   gBSOD.bitmap = (uint8 *)QELMM_SafeCalloc(QELMMPool_WinBSOD, 1, WINBSOD_BITMAP_SIZE);
   gBSOD.readBack = Rect{ 0, 0, 0, 0 };
   gBSOD.decode = Rect{ 0, 0, 0, 0 };
   gBSOD.probe = VMPoint{ 0, 0 };
   gBSOD.state = WINBSOD_STATE_WAIT;
   gBSOD.retriesLeft = kRetries;
   gBSOD.screenId = screenId;
   ClearGrid();
   gBSOD.capturing = 1;
   QEL_WatchFrames(QELFrame_WatcherWinBSOD, TRUE);
}

void
StopCapture(void)
{
   if (!gBSOD.capturing) {
      return;
   }
   // Must come before the flags and the grid are cleared, or the pending rows would be lost.
   Flush();
   gBSOD.lettersSeen = 0;
   gBSOD.flushTickSeen = 0;
   gBSOD.flushed = 0;
   // Flush removes the timer itself, but not when it returns early, so a timer still scheduled is
   // removed here.
   if (gBSOD.flushTimerScheduled) {
      gBSOD.flushTimerScheduled = 0;
      QELPoll_CallbackRemove(POLL_FLAG_PERIODIC, FlushTimer, NULL, POLL_REALTIME);
   }
   QELMM_Free(QELMMPool_WinBSOD, gBSOD.bitmap);
   gBSOD.bitmap = NULL;
   ClearGrid();
   gBSOD.capturing = 0;
   gBSOD.state = WINBSOD_STATE_OFF;
   QEL_WatchFrames(QELFrame_WatcherWinBSOD, FALSE);
}

Bool
Qualifies(const SWBScreen *screen)
{
   return gBSOD.definedScreens == 1 && screen->desc.width == WINBSOD_WIDTH &&
          screen->desc.height == WINBSOD_HEIGHT &&
          (!QELConfig_Get()->winbsodRequireVGA || (screen->flags & SWB_SCREEN_FLAG_VGA));
}

Bool
BlueOrWhite(const WinBSODMapping &m, VMPoint p)
{
   uint32 px;
   memcpy(&px, m.data + (size_t)p.y * m.pitch + (size_t)p.x * 4, sizeof px);
   // Drops the top byte, so a pixel matches whatever its alpha value is.
   px &= 0xFFFFFF;
   return px == 0xFFFFFF || px == 0x000082;
}

/* Reads the read-back area into the frame bitmap; FALSE when it is not a blue screen. */
Bool
Convert(uint32 surfaceId)
{
   WinBSODMapping m = {};
   gOps->mapSurface(surfaceId, &m);
   // The bitmap size and the pixel arithmetic depend on exactly this layout, so a different
   // mapping ends the process.
   VERIFY(m.width == WINBSOD_WIDTH && m.height == WINBSOD_HEIGHT && m.bytesPerPixel == 4 &&
          m.data != NULL && m.pitch >= WINBSOD_WIDTH * 4);
   Rect whole = { 0, 0, WINBSOD_WIDTH, WINBSOD_HEIGHT };
   ASSERT(Rect_Contains(whole, gBSOD.readBack));
   // Two single pixels, the probe and the bottom right corner, reject most unsuitable frames
   // before the full conversion is tried.
   Bool ok = BlueOrWhite(m, gBSOD.probe) && BlueOrWhite(m, VMPoint{ 639, 479 });
   if (ok) {
      VMPoint other;
      ok = Raster_PixelsToBits(m.data, m.pitch, gBSOD.readBack, kWhite, kBlue, gBSOD.bitmap,
                               WINBSOD_BITMAP_PITCH, &other);
      if (!ok) {
         // The point handed back by the failed conversion is tested first next time, so a frame
         // still unsuitable there is refused quickly.
         gBSOD.probe = other;
      }
   }
   gOps->unmapSurface(&m);
   return ok;
}

// Mirrors the bits of a byte by swapping nibbles, then pairs, then neighbours: 0x01 becomes 0x10,
// 0x40 and finally 0x80. The glyph CRCs expect the leftmost pixel in the high bit.
uint8
Reverse(uint8 b)
{
   b = (uint8)((b & 0xF0) >> 4 | (b & 0x0F) << 4);
   b = (uint8)((b & 0xCC) >> 2 | (b & 0x33) << 2);
   return (uint8)((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

Bool
IsLetter(char c)
{
   return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Compares each cell in the decode area with the grid and stores what changed, logging old text
// before it is lost. Any new letter also postpones the flush.
void
Decode(void)
{
   Bool letter = FALSE;
   uint64 logged = 0;
   for (uint32 r = 0; r < WINBSOD_ROWS; r++) {
      Rect band = { 0, (int32)(r * WINBSOD_ROW_PITCH), WINBSOD_WIDTH,
                    (int32)(r * WINBSOD_ROW_PITCH + WINBSOD_CELL_H) };
      Rect unused;
      if (!Rect_Intersect(&unused, band, gBSOD.decode)) {
         goto context;
      }
      for (uint32 c = 0; c < WINBSOD_COLS; c++) {
         Rect cell = { (int32)(c * WINBSOD_CELL_W), band.top, (int32)(c * WINBSOD_CELL_W + 8),
                       band.bottom };
         if (!Rect_Intersect(&unused, cell, gBSOD.decode)) {
            continue;
         }
         uint8 lines[WINBSOD_CELL_H];
         for (uint32 y = 0; y < WINBSOD_CELL_H; y++) {
            uint32 py = (uint32)band.top + y;
            lines[y] = py < WINBSOD_HEIGHT ? Reverse(gBSOD.bitmap[py * WINBSOD_BITMAP_PITCH + c]) : 0;
         }
         char ch = WinBSOD_LookupGlyph(WinBSOD_CellCRC(lines));
         char *cellChar = &Row(r)[c];
         // An unknown pattern leaves the cell as it was, and an unchanged character does not mark
         // the row.
         if (ch == 0 || ch == *cellChar) {
            continue;
         }
         letter = letter || IsLetter(ch);
         gBSOD.touchedRows |= 1ull << r;
         // One character replaces another, so new text is being written over old. The old row is
         // logged before the cell changes, then marked pending again for its new content.
         if (*cellChar != ' ' && ch != ' ') {
            LogRow(r);
            gBSOD.pendingRows |= 1ull << r;
            logged |= 1ull << r;
         } else if (*cellChar != ' ' && ch == ' ') {
            // Erasing logs the row only if it holds unlogged text. LogRow clears the pending bit,
            // so wiping the rest of the row does not log it again.
            if (Bit(gBSOD.pendingRows, r)) {
               LogRow(r);
               logged |= 1ull << r;
            }
         } else {
            gBSOD.pendingRows |= 1ull << r;
         }
         *cellChar = ch;
      }
   context:
      // Rows outside the decode area get here too: if row 5 was logged and row 6 is untouched, row
      // 6 is logged as context.
      if (r > 0 && Bit(logged, r - 1) && !Bit(gBSOD.touchedRows, r)) {
         gBSOD.touchedRows |= 1ull << r;
         LogRow(r);
      }
   }
   if (letter) {
      gBSOD.lettersSeen = 1;
      if (!gBSOD.flushTimerScheduled) {
         QELPoll_Callback(POLL_FLAG_PERIODIC, FlushTimer, NULL, POLL_REALTIME, 1000000);
         gBSOD.flushTimerScheduled = 1;
      }
      // Gives the text another full timer period to settle before WinBSOD_FlushTick may flush.
      gBSOD.flushTickSeen = 0;
   }
   gBSOD.decode = Rect{ 0, 0, 0, 0 };
}

} // namespace

void
WinBSOD_SetScreenOps(const WinBSODScreenOps *ops)
{
   gOps = ops != NULL ? ops : &kCompositorOps;
}

uint32
WinBSOD_CellCRC(const uint8 lines[WINBSOD_CELL_H])
{
   // The inner call yields zlib's initial CRC value; the outer one adds the 13 bytes of the cell.
   return (uint32)crc32(crc32(0L, Z_NULL, 0), lines, WINBSOD_CELL_H);
}

char
WinBSOD_LookupGlyph(uint32 crc)
{
   const WinBSODGlyph *g = WinBSODGlyphTable;
   // The entry with CRC 0 ends the table and holds character 0, so an unmatched CRC returns 0.
   while (g->crc != 0 && g->crc != crc) {
      g++;
   }
   return (char)g->character;
}

void
WinBSOD_PowerOn(void)
{
   ASSERT(QEL_IsLocked());
   gBSOD.grid = (char *)QELMM_SafeCalloc(QELMMPool_WinBSOD, 1, WINBSOD_GRID_SIZE);
   gBSOD.state = WINBSOD_STATE_OFF;
   gBSOD.lettersSeen = 0;
   gBSOD.flushTickSeen = 0;
   gBSOD.flushed = 0;
   gBSOD.flushTimerScheduled = 0;
   gBSOD.powered = 1;
   int32 enable = QELConfig_Get()->winbsodEnableWinBSODDetection;
   ASSERT(enable == -1 || enable == 0 || enable == 1);
   // Both -1 and 0 leave the capture disabled.
   gBSOD.enabled = enable == 1;
   uint32 iter;
   SWBScreen_IterInit(&iter);
   // Announces the screens that already exist. The grid and powered must be set by now, because
   // WinBSOD_ScreenChanged asserts powered and may start a capture that clears the grid.
   while (const SWBScreen *screen = SWBScreen_IterNext(&iter)) {
      WinBSOD_ScreenChanged(screen, WINBSOD_SCREEN_DEFINED | WINBSOD_SCREEN_POWER);
   }
}

void
WinBSOD_PowerOff(void)
{
   ASSERT(QEL_IsLocked());
   if (!gBSOD.powered) {
      /* A power-on that failed earlier powers everything off. */
      return;
   }
   uint32 iter;
   SWBScreen_IterInit(&iter);
   while (const SWBScreen *screen = SWBScreen_IterNext(&iter)) {
      WinBSOD_ScreenChanged(screen, WINBSOD_SCREEN_DESTROYED | WINBSOD_SCREEN_POWER);
   }
   // Flushes and stops before the grid is freed, since both steps use its rows.
   Flush();
   gBSOD.powered = 0;
   StopCapture();
   QELMM_Free(QELMMPool_WinBSOD, gBSOD.grid);
   gBSOD.grid = NULL;
   gBSOD.definedScreens = 0;
}

void
WinBSOD_ScreenChanged(const SWBScreen *screen, uint32 flags)
{
   ASSERT(QEL_IsLocked());
   ASSERT(gBSOD.powered);
   if (!gBSOD.enabled ||
       !(flags & (WINBSOD_SCREEN_DEFINED | WINBSOD_SCREEN_DESTROYED | WINBSOD_SCREEN_UPDATED))) {
      return;
   }
   if (flags & WINBSOD_SCREEN_DEFINED) {
      gBSOD.definedScreens++;
   } else if (flags & WINBSOD_SCREEN_DESTROYED) {
      ASSERT(gBSOD.definedScreens > 0);
      gBSOD.definedScreens--;
   } else {
      ASSERT(flags & WINBSOD_SCREEN_UPDATED);
   }
   if (Qualifies(screen)) {
      // The capture already follows this screen, so an update must not restart it and discard its
      // text.
      if (gBSOD.capturing && gBSOD.screenId == screen->desc.id) {
         return;
      }
      if (gBSOD.capturing) {
         StopCapture();
      }
      StartCapture(screen->desc.id);
   } else {
      StopCapture();
   }
}

void
WinBSOD_ScreenUpdate(uint32 screenId)
{
   QELSTAT_TIME_SCOPE(StWinBSODScreenUpdate);
   ASSERT(QEL_IsLocked());
   ASSERT(gBSOD.powered && gBSOD.enabled);
   ASSERT(SWBScreen_Lookup(screenId) != NULL);
   ASSERT(gBSOD.capturing && gBSOD.screenId == screenId);
   if (!gBSOD.capturing || gBSOD.screenId != screenId) {
      return;
   }
   Rect box;
   gOps->frameBounds(screenId, &box);
   Rect whole = { 0, 0, WINBSOD_WIDTH, WINBSOD_HEIGHT };
   ASSERT(!Rect_IsEmpty(box));
   ASSERT(Rect_Contains(whole, box));
   Rect clipped;
   if (!Rect_Intersect(&clipped, box, whole)) {
      return;
   }
   // The areas are added up before the checks that may return early, so nothing changed in the
   // meantime is missed by a later conversion.
   Rect_Union(&gBSOD.readBack, gBSOD.readBack, clipped);
   Rect_Union(&gBSOD.decode, gBSOD.decode, clipped);
   uint32 surface = gOps->screenSurface(screenId);
   if (surface == 0xFFFFFFFFu) {
      return;
   }
   if (gBSOD.state == WINBSOD_STATE_WAIT) {
      // Waits for a frame whose bounds reach the bottom right corner, (640, 480), before the first
      // conversion and after each failed one.
      if (clipped.right != WINBSOD_WIDTH || clipped.bottom != WINBSOD_HEIGHT) {
         return;
      }
      gBSOD.state = WINBSOD_STATE_CAPTURE;
   } else if (gBSOD.state != WINBSOD_STATE_CAPTURE) {
      return;
   }
   if (Convert(surface)) {
      // The bitmap is now current. On failure the area is kept, so the next attempt covers it
      // again.
      gBSOD.readBack = Rect{ 0, 0, 0, 0 };
   } else if (gBSOD.retriesLeft > 0) {
      // Four failures return to waiting and the fifth stops the capture. A success in between does
      // not refill the count; only StartCapture does.
      gBSOD.retriesLeft--;
      gBSOD.state = WINBSOD_STATE_WAIT;
      return;
   } else {
      StopCapture();
      return;
   }
   if (!Rect_IsEmpty(gBSOD.decode)) {
      Decode();
   }
}

void
WinBSOD_FlushTick(void)
{
   ASSERT(QEL_IsLocked());
   // The first tick after a new letter only sets the mark and the second flushes, so with a
   // one-second timer the text must stay without new letters for between one and two seconds.
   if (!gBSOD.flushTickSeen) {
      gBSOD.flushTickSeen = 1;
      return;
   }
   Flush();
}

Bool
WinBSOD_IsCapturing(void)
{
   return gBSOD.capturing;
}

uint32
WinBSOD_GetState(void)
{
   return gBSOD.state;
}

uint32
WinBSOD_GetRetriesLeft(void)
{
   return gBSOD.retriesLeft;
}

const char *
WinBSOD_GetRow(uint32 row)
{
   return gBSOD.grid != NULL && row < WINBSOD_ROWS ? Row(row) : NULL;
}
