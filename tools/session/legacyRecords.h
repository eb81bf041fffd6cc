/*
 * Payloads of the legacy 3D commands as the host writes them (wrap them in
 * hostrec::Record3D with their id for a stream), and a few small shader
 * model 2 programs. Header only, for the unit tests of the legacy device
 * model and the end-to-end sessions of the legacy draw path.
 */
#pragma once

#include "public/qel3dContext.h"
#include "public/qelRenderOps.h"
#include "tools/hostpeer/hostPeerRecords.h"
#include "public/svga3d_commands.h"

#include <cstring>
#include <initializer_list>
#include <vector>

namespace legacyrec {

using hostrec::Bytes;

// Builds command payloads as plain byte vectors, without the command id, which the caller supplies
// when wrapping them. A builder lays down its leading 32-bit words through Words, passing floats
// through F so that their bits survive, and then appends a variable tail with Cat or
// hostrec::Append. The functions share no state, so call order matters only to whoever reads the
// resulting stream. Values are written out because the ids have a gap at 1058.
enum : uint32 {
   kDefineContext = 1045,
   kDestroyContext = 1046,
   kSetTransform = 1047,
   kSetZRange = 1048,
   kSetRenderState = 1049,
   kSetRenderTarget = 1050,
   kSetTextureState = 1051,
   kSetMaterial = 1052,
   kSetLightData = 1053,
   kSetLightEnabled = 1054,
   kSetViewport = 1055,
   kSetClipPlane = 1056,
   kClear = 1057,
   kDefineShader = 1059,
   kDestroyShader = 1060,
   kSetShader = 1061,
   kSetShaderConst = 1062,
   kDrawPrimitives = 1063,
   kSetScissorRect = 1064,
};

enum : uint32 { kVertex = 1, kPixel = 2 };
enum : uint32 { kRTDepth = 0, kRTStencil = 1, kRTColor0 = 2 };
enum : uint32 { kConstFloat = 0, kConstInt = 1, kConstBool = 2 };

inline Bytes
Words(std::initializer_list<uint32> words)
{
   Bytes out(words.size() * 4);
   // The data pointer of an empty vector may be null, which memcpy does not accept even for zero
   // bytes.
   if (!out.empty()) {
      memcpy(out.data(), words.begin(), out.size());
   }
   return out;
}

// Copies the bit pattern instead of converting the number: 1.0f gives 0x3F800000, where a cast
// would give 1.
inline uint32
F(float f)
{
   uint32 u;
   memcpy(&u, &f, 4);
   return u;
}

inline Bytes
Cat(Bytes a, const Bytes &b)
{
   a.insert(a.end(), b.begin(), b.end());
   return a;
}

/* vs_2_0: dcl_position v0; mov oPos, v0. */
inline std::vector<uint32>
PassThroughVS()
{
   return { 0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000,
            0x02000001, 0xC00F0000, 0x90E40000, 0x0000FFFF };
}

/* ps_2_0: mov oC0, c0. */
inline std::vector<uint32>
ConstantPS()
{
   return { 0xFFFF0200, 0x02000001, 0x800F0800, 0xA0E40000, 0x0000FFFF };
}

// No code length is written, so it shows only in the payload size: the eight words of
// PassThroughVS give 12 + 32 = 44 bytes.
inline Bytes
DefineShader(uint32 cid, uint32 shid, uint32 type, const std::vector<uint32> &code)
{
   Bytes out = Words({ cid, shid, type });
   hostrec::Append(&out, code.data(), code.size() * 4);
   return out;
}

// The type comes before shid here, the reverse of DefineShader.
inline Bytes
SetShader(uint32 cid, uint32 type, uint32 shid)
{
   return Words({ cid, type, shid });
}

inline Bytes
SetRenderTarget(uint32 cid, uint32 type, uint32 sid, uint32 face = 0, uint32 mip = 0)
{
   return Words({ cid, type, sid, face, mip });
}

// Pairs keep their order and duplicates stay. There is no count word: two pairs give 4 + 2 * 8 =
// 20 bytes.
inline Bytes
SetRenderStates(uint32 cid, std::initializer_list<std::pair<uint32, uint32>> pairs)
{
   Bytes out = Words({ cid });
   for (const auto &p : pairs) {
      out = Cat(out, Words({ p.first, p.second }));
   }
   return out;
}

struct TextureState {
   uint32 stage, name, value;
};

inline Bytes
SetTextureStates(uint32 cid, const std::vector<TextureState> &entries)
{
   Bytes out = Words({ cid });
   for (const TextureState &e : entries) {
      out = Cat(out, Words({ e.stage, e.name, e.value }));
   }
   return out;
}

inline Bytes
RectCmd(uint32 cid, uint32 x, uint32 y, uint32 w, uint32 h)
{
   return Words({ cid, x, y, w, h });
}

inline Bytes
SetZRange(uint32 cid, float zmin, float zmax)
{
   return Words({ cid, F(zmin), F(zmax) });
}

// The array parameter is really a pointer, so the caller must supply 16 readable floats; they are
// copied in the order given, without transposing.
inline Bytes
SetTransform(uint32 cid, uint32 type, const float m[16])
{
   Bytes out = Words({ cid, type });
   hostrec::Append(&out, m, 64);
   return out;
}

/* Float vectors from reg on; each value is four floats. */
inline Bytes
SetShaderConstF(uint32 cid, uint32 reg, uint32 type, const std::vector<float> &values)
{
   // The size of values is not checked against whole vectors. Eight floats give 16 + 32 = 48
   // bytes.
   Bytes out = Words({ cid, reg, type, kConstFloat });
   hostrec::Append(&out, values.data(), values.size() * 4);
   return out;
}

// Without rects the payload ends after its five fixed words, at 20 bytes.
inline Bytes
Clear(uint32 cid, uint32 flags, uint32 color, float depth, uint32 stencil,
      std::initializer_list<SVGA3dSizeRect> rects = {})
{
   Bytes out = Words({ cid, flags, color, F(depth), stencil });
   for (const SVGA3dSizeRect &r : rects) {
      hostrec::Append(&out, &r, sizeof r);
   }
   return out;
}

inline QELRenderOpsVertexDecl
Decl(uint32 type, uint32 usage, uint32 sid, uint32 offset, uint32 stride, uint32 usageIndex = 0)
{
   QELRenderOpsVertexDecl d = {};
   d.type = type;
   d.usage = usage;
   d.usageIndex = usageIndex;
   d.sid = sid;
   d.offset = offset;
   d.stride = stride;
   return d;
}

// Zeroing alone would leave indexSid as 0, which is not the invalid id, so it is set explicitly;
// an indexed draw must overwrite it.
inline QELRenderOpsPrimitiveRange
Range(uint32 primType, uint32 count)
{
   QELRenderOpsPrimitiveRange r = {};
   r.primType = primType;
   r.primitiveCount = count;
   r.indexSid = SVGA3D_INVALID_ID;
   return r;
}

inline Bytes
DrawPrimitives(uint32 cid, const std::vector<QELRenderOpsVertexDecl> &decls,
               const std::vector<QELRenderOpsPrimitiveRange> &ranges)
{
   Bytes out = Words({ cid, (uint32)decls.size(), (uint32)ranges.size() });
   // sizeof does not evaluate decls[0], so an empty vector is fine here. Declarations must precede
   // ranges, matching the order of the two counts.
   hostrec::Append(&out, decls.data(), decls.size() * sizeof decls[0]);
   hostrec::Append(&out, ranges.data(), ranges.size() * sizeof ranges[0]);
   return out;
}

}  // namespace legacyrec
