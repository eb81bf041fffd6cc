/*
 * The frame benchmarks' scene drawn by a legacy context, the Direct3D 9
 * way: a 64x64 A8R8G8B8 target cleared each frame, then 1,000 small
 * triangles (2x2-pixel cells of a 32x32 grid), each after a SetShaderConst
 * of the vertex stage's c0 that moves it (a vs_2_0 adds c0 to the
 * position; a ps_2_0 writes its own c0, set white once a frame). With
 * `pixelConstants` every draw also sets the pixel stage's c0 to its
 * CellColor.
 */
#pragma once

#include "tests/e2e/framesBench.h"
#include "tools/session/legacyRecords.h"

namespace legacyframes {

using hostrec::Bytes;
using hostrec::Record3D;
using namespace legacyrec;

constexpr uint32 kCid = 1, kTargetSid = 10, kVertexSid = 11;

/* vs_2_0: dcl_position v0; add oPos, v0, c0. */
inline std::vector<uint32>
OffsetVS()
{
   return { 0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x03000002,
            0xC00F0000, 0x90E40000, 0xA0E40000, 0x0000FFFF };
}

/* The target, the triangle's vertices, the context, its fixed state and both shaders. */
inline std::vector<Bytes>
SetupRecords()
{
   using framesbench::kCell;
   using framescene::kSize;
   const float tri[3][4] = { { -1.0f, 1.0f, 0, 1 }, { -1.0f + kCell, 1.0f, 0, 1 },
                             { -1.0f, 1.0f - kCell, 0, 1 } };
   Bytes data(sizeof tri);
   memcpy(data.data(), tri, sizeof tri);
   return {
      hostrec::DefineV3(kTargetSid, SVGA3D_A8R8G8B8,
                        SVGA3D_SURFACE_BIND_RENDER_TARGET | SVGA3D_SURFACE_BIND_SHADER_RESOURCE,
                        1, { kSize, kSize, 1 }),
      dxrec::Buffer(kVertexSid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, (uint32)data.size()),
      hostrec::UploadEntire({ kVertexSid, 0, 0 }, data),
      Record3D(kDefineContext, Words({ kCid })),
      Record3D(kSetRenderTarget, SetRenderTarget(kCid, kRTColor0, kTargetSid)),
      Record3D(kSetViewport, RectCmd(kCid, 0, 0, kSize, kSize)),
      Record3D(kSetZRange, SetZRange(kCid, 0.0f, 1.0f)),
      Record3D(kSetRenderState, SetRenderStates(kCid, { { QEL3dRS::ZENABLE, 0 },
                                                        { QEL3dRS::CULLMODE, 1 } })),
      Record3D(kDefineShader, DefineShader(kCid, 1, kVertex, OffsetVS())),
      Record3D(kDefineShader, DefineShader(kCid, 2, kPixel, ConstantPS())),
      Record3D(kSetShader, SetShader(kCid, kVertex, 1)),
      Record3D(kSetShader, SetShader(kCid, kPixel, 2)),
      Record3D(kSetShaderConst, SetShaderConstF(kCid, 0, kPixel, { 1, 1, 1, 1 })),
   };
}

/* One frame: the clear, then per draw the constants that move (and colour) it and the draw. */
inline Bytes
FrameRecords(bool pixelConstants)
{
   using namespace framesbench;
   Bytes frame = Record3D(kClear, Clear(kCid, 1, 0xFF000000, 1.0f, 0));
   if (!pixelConstants) {
      /* White, after a frame that coloured its draws. */
      hostrec::Append(&frame, Record3D(kSetShaderConst,
                                       SetShaderConstF(kCid, 0, kPixel, { 1, 1, 1, 1 })));
   }
   const Bytes draw = Record3D(
      kDrawPrimitives,
      DrawPrimitives(kCid, { Decl(3, 0, kVertexSid, 0, 16) }, { Range(1, 1) }));
   for (uint32 i = 0; i < kDraws; i++) {
      float offset[4];
      CellOffset(i, offset);
      hostrec::Append(&frame, Record3D(kSetShaderConst,
                                       SetShaderConstF(kCid, 0, kVertex,
                                                       { offset[0], offset[1], 0, 0 })));
      if (pixelConstants) {
         float c[4];
         CellColor(i, c);
         hostrec::Append(&frame, Record3D(kSetShaderConst, SetShaderConstF(
                                                              kCid, 0, kPixel,
                                                              { c[0], c[1], c[2], c[3] })));
      }
      hostrec::Append(&frame, draw);
   }
   return frame;
}

} // namespace legacyframes
