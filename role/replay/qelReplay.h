/*
 * QELReplay: the replay role's glue around the replay loop, on the svga
 * thread with glLock held: setup and cleanup, debug markers and the guest
 * screen slots.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "base/rect.h"
#include "public/qelFifo.h"
#include "public/qelRenderOps.h"
#include "public/svga3d_caps.h"

#define QELREPLAY_NUM_SCREENS 16u

/* A guest screen slot; none is ever defined in the sandbox. */
typedef struct QELReplayScreen {
   uint8 defined;
   uint32 renderSurfaceId;      /* all-ones: none */
   uint32 width;
   uint32 height;
   uint8 *buffer;               /* pool ReplayFifo, NULL: none */
} QELReplayScreen;

/*
 * Builds the replay parameter block from the configuration, clears the
 * screen slots and initialises the replay over FIFO A (fifo).
 */
void QELReplay_Setup(QELFifo *fifo);
/*
 * Destroys the compositor's guest screens (under qelLock), frees the screen
 * slots and tears the replay down.
 */
void QELReplay_Cleanup(void);

/*
 * The device caps the replay works with, from the selected renderer's caps
 * record: a renderer without 3D gives the caps of its record taken as 3D,
 * with "3D" and "DXCONTEXT" cleared; "DXCONTEXT" is also cleared unless
 * "qelReplay.reportDXContext" is set. glLock held, a renderer selected.
 */
void QELReplay_LoadRendererCaps(SVGA3dDevCaps *devCaps);

/*
 * Where the replay reads the selected renderer's caps record: renderer
 * selection's (RenderMain_GetSelectedRendererCaps) unless another source
 * is installed. Called with glLock held.
 */
typedef struct QELReplayCapsOps {
   const struct QELRenderOpsCaps *(*selectedCaps)(void);
} QELReplayCapsOps;

/* ops must outlive its use (a constant table); NULL puts renderer
 * selection's record back. */
void QELReplay_SetCapsOps(const QELReplayCapsOps *ops);

/* Hands text to the renderer's debug-marker slot. */
void QELReplay_DebugMarker(const char *text);
/* The marker "Command: <n>" with the replay's command counter. */
void QELReplay_MarkCommand(void);

/*
 * Submits a basic 2D operation between two render-side images through the
 * render-ops layer. The caller has checked the command; a request the
 * layer does not serve is an internal error. Called with glLock held.
 */
void QELReplay_BasicBlt(const QELRenderOpsBasicBlt *blt, const SVGA3dSurfaceImageId *src,
                        const SVGA3dSurfaceImageId *dst, const Rect *srcRect,
                        const Rect *dstRect, const Rect *clipRects, uint32 numClipRects);

/* Destroys a screen slot's render-side surface and buffer; screen < 16. */
void QELReplay_FreeScreen(uint32 screen);
const QELReplayScreen *QELReplay_GetScreen(uint32 screen);
