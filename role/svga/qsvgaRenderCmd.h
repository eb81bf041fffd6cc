/*
 * qsvgaRenderCmd.h --
 *
 *    The device model's blits between surface images (SURFACE_STRETCHBLT,
 *    DX_PRESENTBLT) and its two-dimensional commands on logic-op surfaces:
 *    raster-op blits, colour-keyed and stretched blits, colour fills,
 *    constant-alpha blends and ClearType text blends.
 *
 *    Each command has a validation and an execution step. The replay
 *    handler checks the payload length, calls the validation (which reports
 *    every refusal as "SVGA Driver Error" and returns FALSE), and hands an
 *    accepted payload to the execution, which asserts what was validated,
 *    calls the render operation and returns 256. svga thread, glLock held.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelRenderOps.h"
#include "public/svga3d_geometry.h"
#include "public/svga3d_surface.h"
#include "role/svga/qsvgaSurface.h"

#include <cstddef>

/* Payloads, as they stand in the command buffer. */
struct QSVGASurfaceStretchBlt {
   SVGA3dSurfaceImageId src;
   SVGA3dSurfaceImageId dst;
   SVGA3dVolumeBox srcBox;
   SVGA3dVolumeBox dstBox;
   uint32 mode;
};
static_assert(sizeof(QSVGASurfaceStretchBlt) == 76);

struct QSVGADXPresentBlt {
   uint32 srcSid;
   uint32 srcSubResource;
   uint32 dstSid;
   uint32 dstSubResource;
   SVGA3dVolumeBox srcBox;
   SVGA3dVolumeBox dstBox;
   uint32 mode;
};
static_assert(sizeof(QSVGADXPresentBlt) == 68);

struct QSVGALogicOpsBitBlt {
   SVGA3dSurfaceImageId src;
   SVGA3dSurfaceImageId dst;
   uint16 logicOp;
   uint16 rop3;
   /* SVGA3dVolumeCopyBox boxes[] to the end */
};
static_assert(sizeof(QSVGALogicOpsBitBlt) == 28);

/* TransBlt (key colour) and AlphaBlend (constant alpha) share one layout. */
struct QSVGALogicOpsBoxBlt {
   SVGA3dSurfaceImageId src;
   SVGA3dSurfaceImageId dst;
   uint32 value;
   uint32 flags;
   SVGA3dVolumeBox srcBox;
   SVGA3dSignedVolumeBox dstBox;
   SVGA3dVolumeBox clipBox;
};
static_assert(sizeof(QSVGALogicOpsBoxBlt) == 104);
static_assert(offsetof(QSVGALogicOpsBoxBlt, dstBox) == 56);

struct QSVGALogicOpsStretchBlt {
   SVGA3dSurfaceImageId src;
   SVGA3dSurfaceImageId dst;
   uint16 unused;
   uint16 mode;
   SVGA3dVolumeBox srcBox;
   SVGA3dSignedVolumeBox dstBox;
   SVGA3dVolumeBox clipBox;
};
static_assert(sizeof(QSVGALogicOpsStretchBlt) == 100);

struct QSVGALogicOpsColorFill {
   SVGA3dSurfaceImageId dst;
   uint32 color;
   uint16 logicOp;
   uint16 rop3;
   /* SVGA3dSizeRect rects[] to the end */
};
static_assert(sizeof(QSVGALogicOpsColorFill) == 20);

struct QSVGALogicOpsClearTypeBlend {
   SVGA3dSurfaceImageId tmp;
   SVGA3dSurfaceImageId dst;
   SVGA3dSurfaceImageId gammaSurface;
   SVGA3dSurfaceImageId alphaSurface;
   uint32 gamma;
   uint32 color;
   uint32 color2;
   int32 alphaOffsetX;
   int32 alphaOffsetY;
   /* SVGA3dVolumeBox boxes[] to the end */
};
static_assert(sizeof(QSVGALogicOpsClearTypeBlend) == 68);

/* Formats of a logic-op surface: class 1 all commands but ClearType, class 2 ClearType. */
enum { QSVGA_LOGICOPS_CLASS_BLIT = 1, QSVGA_LOGICOPS_CLASS_CLEARTYPE = 2 };

/* The image exists in an active surface; each failure is reported. */
Bool QSVGASurface_ValidateImage(const QSVGASurface *surface, uint32 face, uint32 mip);
/* Face and mip of a sub-resource index (automatic mipmaps count their levels). */
SVGA3dSurfaceImageId QSVGA3d_SubresourceToImage(const QSVGASurface *surface, uint32 index);
Bool QSVGARenderCmd_IsPresentFormat(uint32 format);
/* The format and binding rules of a copy or stretch between two surfaces. */
Bool QSVGARenderCmd_ValidateBltSurfaces(const QSVGASurface *src, const QSVGASurface *dst,
                                        Bool stretch, Bool nonMSToMS);
/* Validation and execution in one: 256 or 257. */
uint32 QSVGARenderCmd_SurfaceStretchBlt(const QSVGASurfaceStretchBlt *cmd);
uint32 QSVGARenderCmd_DXPresentBlt(const QSVGADXPresentBlt *cmd);

Bool QSVGARenderCmd_SameImage(const SVGA3dSurfaceImageId *a, const SVGA3dSurfaceImageId *b);
/* Operation 1..7; 7 with a ROP3 below 256 whose nibbles agree, 1..6 with 0xFFFF. */
Bool QSVGARenderCmd_ValidateRop3(uint32 logicOp, uint32 rop3);
Bool QSVGARenderCmd_ValidateLogicOpsSurface(const QSVGASurface *surface, uint32 formatClass);
/* w, h and d non-zero and the box inside the extent; else a report naming cmdId. */
Bool QSVGACmd_ValidateBox(uint32 cmdId, const SVGA3dExtent *extent, const SVGA3dVolumeBox *box);

Bool QSVGARenderCmd_ValidateLogicOpsBitBlt(const QSVGALogicOpsBitBlt *cmd,
                                           const SVGA3dVolumeCopyBox *boxes, uint32 count);
uint32 QSVGARenderCmd_LogicOpsBitBlt(const QSVGALogicOpsBitBlt *cmd,
                                     const SVGA3dVolumeCopyBox *boxes, uint32 count,
                                     Bool noNote);

Bool QSVGARenderCmd_ValidateLogicOpsTransBlt(const QSVGALogicOpsBoxBlt *cmd);
/* The destination is clipped to the validated clip box (the slot has none). */
uint32 QSVGARenderCmd_LogicOpsTransBlt(const QSVGALogicOpsBoxBlt *cmd, Bool noNote);

/* Validation and execution in one: 256 or 257. */
uint32 QSVGARenderCmd_LogicOpsStretchBlt(const QSVGALogicOpsStretchBlt *cmd);

/* Drops empty rectangles in place; *remaining receives how many are left. */
Bool QSVGARenderCmd_ValidateLogicOpsColorFill(const QSVGALogicOpsColorFill *cmd,
                                              SVGA3dSizeRect *rects, uint32 count,
                                              uint32 *remaining);
uint32 QSVGARenderCmd_LogicOpsColorFill(const QSVGALogicOpsColorFill *cmd,
                                        const SVGA3dSizeRect *rects, uint32 count,
                                        Bool noNote);

/* cmdId names the command in reports (the current or the deprecated id). */
Bool QSVGARenderCmd_ValidateLogicOpsAlphaBlend(uint32 cmdId, const QSVGALogicOpsBoxBlt *cmd);
uint32 QSVGARenderCmd_LogicOpsAlphaBlend(const QSVGALogicOpsBoxBlt *cmd, QSVGASurface *src,
                                         QSVGASurface *dst, Bool noNote);
/* The same with the flags of the caller's choice (the deprecated id passes the guest's). */
uint32 QSVGARenderCmd_LogicOpsAlphaBlendEx(const QSVGALogicOpsBoxBlt *cmd, QSVGASurface *src,
                                           QSVGASurface *dst, uint32 flags, Bool noNote);

Bool QSVGARenderCmd_ValidateLogicOpsClearTypeBlend(const QSVGALogicOpsClearTypeBlend *cmd,
                                                   const SVGA3dVolumeBox *boxes,
                                                   uint32 count);
uint32 QSVGARenderCmd_LogicOpsClearTypeBlend(const QSVGALogicOpsClearTypeBlend *cmd,
                                             const SVGA3dVolumeBox *boxes, uint32 count,
                                             Bool noNote);

/*
 * CLEAR, GENERATE_MIPMAPS and DRAW_PRIMITIVES: validation and execution in
 * one (256 or 257). Every check comes before the render operation. A
 * missing context or surface fails quietly (the lookup's own report and
 * the sandbox report only).
 */
struct QSVGAClear {
   uint32 cid;
   uint32 flags;        /* 1 colour, 2 depth, 4 stencil; bit 3 only as 9 */
   uint32 color;
   float depth;
   uint32 stencil;
   /* SVGA3dSizeRect rects[] to the end */
};
static_assert(sizeof(QSVGAClear) == 20);

struct QSVGAGenerateMipmaps {
   uint32 sid;
   uint32 filter;
};
static_assert(sizeof(QSVGAGenerateMipmaps) == 8);

struct QSVGADrawPrimitives {
   uint32 cid;
   uint32 numVertexDecls;
   uint32 numRanges;
   /* declarations, ranges and optionally one divisor per declaration follow */
};
static_assert(sizeof(QSVGADrawPrimitives) == 12);
static_assert(sizeof(QELRenderOpsVertexDecl) == 36);
static_assert(sizeof(QELRenderOpsPrimitiveRange) == 28);

#define QSVGA_DRAW_MAX_DECLS  32u
#define QSVGA_DRAW_MAX_RANGES 32u

uint32 QSVGARenderCmd_Clear(const QSVGAClear *cmd, uint32 numRects, const SVGA3dSizeRect *rects);
uint32 QSVGARenderCmd_GenerateMipmaps(const QSVGAGenerateMipmaps *cmd);
/*
 * `rest` holds the declarations, ranges and divisors (`bytes` of them);
 * the draw reads copies of them, with render-side surface ids.
 */
uint32 QSVGARenderCmd_DrawPrimitives(const QSVGADrawPrimitives *cmd, const void *rest,
                                     uint32 bytes);
