/*
 * Clears of unordered-access views (shim-backend slots 16-18): with four
 * unsigned values, four floats, or four floats inside a box. A clear
 * becomes, by preference, a buffer fill, an image clear, an attachment
 * clear through a render-target binding, or a dispatch of the meta fill
 * pipeline over a texel-buffer view; the value is first converted into
 * the bit pattern of the view's format. svga thread under glLock.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/svga3d_geometry.h"

struct Shim3DContext;
struct Shim3DDirtyState;
struct VKRResourceView;

void VKRClearUAV_DXClearUAViewUint(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                   VKRResourceView *view, const uint32 *values);
void VKRClearUAV_DXClearUAViewFloat(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                    VKRResourceView *view, const float *values);
/* `values` holds four floats; of the box only x, y, w and h count. */
void VKRClearUAV_DXClearUAViewBox(uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                  VKRResourceView *view, const SVGA3dVolumeBox *box,
                                  const uint32 *values);

/* The SVGA3D format of the same memory layout as a Vulkan format; 0 when none. */
uint32 VKRClearUAV_SvgaFormatOfVkFormat(uint32 vkFormat);
/*
 * Packs four unsigned values into the view format's bytes (out: 16
 * bytes). Returns the bytes written.
 */
uint32 VKRClearUAV_PackUint(uint32 svgaFormat, const uint32 values[4], uint8 out[16]);
/* A box clear's float channel for an integer format of `bits` (alpha of R10G10B10A2_UINT: 2). */
int64 VKRClearUAV_FloatToInt(float value, uint32 bits, Bool isSigned);
