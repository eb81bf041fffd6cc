/*
 * qsvgaContextCmd.h --
 *
 *    The commands that change the state of a legacy 3D context: render
 *    targets, transforms, depth range, render and texture-stage states,
 *    material, lights, viewport, clip planes, shader constants and the
 *    scissor rectangle. Each validates its payload, writes the state block
 *    of the context (qsvga3d.h) and marks its dirty block; nothing reaches
 *    the renderer before the next clear or draw.
 *
 *    Every operation returns the command's result, 256 done or 257 failed;
 *    a failure has been reported as a sandbox error (which raises the
 *    guest-error panic) and, where the check names the command, as
 *    "SVGA Driver Error". svga thread, glLock held.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/svga3d_geometry.h"
#include "public/svga3d_surface.h"
#include "role/svga/qsvga3d.h"

/* Payloads, as they stand in the command buffer. */
struct QSVGASetTransform {
   uint32 cid;
   uint32 type;          /* 1..14 */
   float matrix[16];
};
static_assert(sizeof(QSVGASetTransform) == 72);

struct QSVGASetZRange {
   uint32 cid;
   float min, max;
};
static_assert(sizeof(QSVGASetZRange) == 12);

struct QSVGARenderStatePair {
   uint32 state;
   uint32 value;
};
static_assert(sizeof(QSVGARenderStatePair) == 8);

struct QSVGASetRenderTarget {
   uint32 cid;
   uint32 type;          /* 0 depth, 1 stencil, 2..9 colour 0..7 */
   SVGA3dSurfaceImageId target;
};
static_assert(sizeof(QSVGASetRenderTarget) == 20);

struct QSVGATextureStateEntry {
   uint32 stage;
   uint32 name;
   uint32 value;
};
static_assert(sizeof(QSVGATextureStateEntry) == 12);

struct QSVGASetMaterial {
   uint32 cid;
   uint32 face;          /* 1..4 */
   QEL3dMaterial material;
};
static_assert(sizeof(QSVGASetMaterial) == 76);

struct QSVGASetLightData {
   uint32 cid;
   uint32 index;         /* 0..7 */
   uint32 data[29];      /* word 0: light type 1..4 */
};
static_assert(sizeof(QSVGASetLightData) == 124);

struct QSVGASetLightEnabled {
   uint32 cid;
   uint32 index;
   uint32 enabled;
};
static_assert(sizeof(QSVGASetLightEnabled) == 12);

struct QSVGASetRect {    /* SetViewport and SetScissorRect */
   uint32 cid;
   QEL3dRect rect;
};
static_assert(sizeof(QSVGASetRect) == 20);

struct QSVGASetClipPlane {
   uint32 cid;
   uint32 index;         /* 0..5 */
   float plane[4];
};
static_assert(sizeof(QSVGASetClipPlane) == 24);

struct QSVGASetShaderConst {
   uint32 cid;
   uint32 reg;
   uint32 type;          /* 1 vertex, 2 pixel */
   uint32 ctype;         /* 0 float, 1 integer, 2 boolean */
   /* values of 16 bytes to the end */
};
static_assert(sizeof(QSVGASetShaderConst) == 16);

uint32 QSVGAContextCmd_SetTransform(const QSVGASetTransform *cmd);
uint32 QSVGAContextCmd_SetZRange(const QSVGASetZRange *cmd);
uint32 QSVGAContextCmd_SetRenderState(uint32 cid, const QSVGARenderStatePair *pairs,
                                      uint32 count);
uint32 QSVGAContextCmd_SetRenderTarget(const QSVGASetRenderTarget *cmd);
uint32 QSVGAContextCmd_SetTextureState(uint32 cid, const QSVGATextureStateEntry *entries,
                                       uint32 count);
uint32 QSVGAContextCmd_SetMaterial(const QSVGASetMaterial *cmd);
uint32 QSVGAContextCmd_SetLightData(const QSVGASetLightData *cmd);
uint32 QSVGAContextCmd_SetLightEnabled(const QSVGASetLightEnabled *cmd);
uint32 QSVGAContextCmd_SetViewport(const QSVGASetRect *cmd);
uint32 QSVGAContextCmd_SetClipPlane(const QSVGASetClipPlane *cmd);
/* `values` holds valueBytes bytes; fewer than 16 set nothing. */
uint32 QSVGAContextCmd_SetShaderConst(const QSVGASetShaderConst *cmd, const void *values,
                                      uint32 valueBytes);
uint32 QSVGAContextCmd_SetScissorRect(const QSVGASetRect *cmd);

/*
 * One texture-stage state of a context; cmdId names the command in the
 * reports. FALSE after a report when the stage, the name or the value is
 * refused.
 */
Bool SVGA_SetSingleTextureState(uint32 cmdId, QSVGA3dContext *context, uint32 stage,
                                uint32 name, uint32 value);
/* The texture-state rules of a name and value; each failure is reported. */
Bool QSVGASurface_ValidateTextureState(uint32 name, uint32 value, Bool checkInactive,
                                       Bool limitedNames, Bool reportMissing);
