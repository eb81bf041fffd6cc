/*
 * DX views through the replay, over the test renderer: the definition
 * rules of the four kinds against their surfaces, the id spaces and
 * capacities, what a destroyed surface leaves of its views, which contexts
 * an unload tells, and the unload and reload around a backend switch.
 * Also: what every DX definition leaves when the renderer has no room.
 */
#include "public/qelReplayPayloads.h"
#include "role/replay/replayDXQueryCmds.h"
#include "role/replay/replayDXViewCmds.h"
#include "role/replay/replaySurfaceCmds.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDXContext.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/qsvgaSurface.h"
#include "tests/replay/dxCmdTestEnv.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace dxtest;

// Surface flags and formats under short names, so each table row below fits on a line or two. CUBE
// carries the array flag as well, because the cube surfaces here are arrays of faces: 6 for kCube
// and 12 for kCube12.
constexpr uint64 SR = SVGA3D_SURFACE_BIND_SHADER_RESOURCE;
constexpr uint64 RT = SVGA3D_SURFACE_BIND_RENDER_TARGET;
constexpr uint64 DS = SVGA3D_SURFACE_BIND_DEPTH_STENCIL;
constexpr uint64 UA = SVGA3D_SURFACE_BIND_UAVIEW;
constexpr uint64 RAW = SVGA3D_SURFACE_BIND_RAW_VIEWS;
constexpr uint64 CUBE = SVGA3D_SURFACE_CUBEMAP | SVGA3D_SURFACE_ARRAY;
constexpr uint64 ARRAY = SVGA3D_SURFACE_ARRAY;
constexpr uint64 VOLUME = SVGA3D_SURFACE_VOLUME;
constexpr uint32 RGBA = SVGA3D_R8G8B8A8_UNORM;
constexpr uint32 BUF = SVGA3D_BUFFER;

/* Render-ops slots of the views. */
enum : uint32 { kSlotDefineSRV = 80, kSlotDestroySRV = 81, kSlotDefineRTV = 82,
                kSlotDestroyRTV = 83, kSlotDefineDSV = 84, kSlotDestroyDSV = 85,
                kSlotDefineUAV = 86, kSlotDestroyUAV = 87 };

/* The test surfaces, by sid. */
enum : uint32 { kTex2D = 1, kCube = 2, kBuffer = 3, kDepth = 4, kRawBuffer = 5, kVolume = 6,
                kCube12 = 7, kStructured = 8 };

using Handler = uint32 (*)(const void *, uint32);

// Payload of a render-target view definition, seven words. In the texture rows a is the mip, b the
// first slice and c the slice count; for a 3D view the slices are depth slices of that mip.
Bytes
RTView(uint32 id, uint32 sid, uint32 format, uint32 dim, uint32 a, uint32 b, uint32 c)
{
   return Words32({ id, sid, format, dim, a, b, c });
}

// Payload of a shader-resource view definition, eight words whose last four change meaning with
// dim. For textures they are first mip, first slice or face, mip count and slice or face count.
// For a buffer (dim 1) a is the first element and b the count; for the extended buffer form (dim
// 6) c holds the flags as well.
Bytes
SRView(uint32 id, uint32 sid, uint32 format, uint32 dim, uint32 a, uint32 b, uint32 c, uint32 d)
{
   return Words32({ id, sid, format, dim, a, b, c, d });
}

// Payload for both depth-stencil definitions. The v2 command reads word7 as flags, while v1 must
// accept the same eight words and ignore that one.
Bytes
DSView(uint32 id, uint32 sid, uint32 format, uint32 dim, uint32 mip, uint32 first,
       uint32 size, uint32 word7 = 0)
{
   return Words32({ id, sid, format, dim, mip, first, size, word7 });
}

// Payload of an unordered-access view definition, nine words. Textures use a, b and c as mip,
// first slice and slice count; buffers use them as first element, element count and flags. The
// defaults leave d and pad at zero, and the texture rows expect a refusal when either of them is
// set.
Bytes
UAView(uint32 id, uint32 sid, uint32 format, uint32 dim, uint32 a, uint32 b, uint32 c,
       uint32 d = 0, uint32 pad = 0)
{
   return Words32({ id, sid, format, dim, a, b, c, d, pad });
}

// Fixture for the view tests. A test calls StartWithSurfaces first, then sends view commands
// through Run and inspects the caches, the slot counters of the test renderer, or the binding
// fields of a context.
class DXViewTest : public DXCmdTest {
protected:
   /* The replay over the test renderer, with the surfaces every test uses. */
   void StartWithSurfaces()
   {
      // The renderer and context 1 come before any surface or view. The ASSERTs in this helper end
      // only the helper itself, so a failure here is recorded but the calling test goes on.
      Start();
      ASSERT_EQ(Run(ReplayFifo_CmdSetGlobalDXContext, Words32({ 1 })), kDone);
      ASSERT_EQ(DefineContext(1), kDone);
      // Three mips and one slice, so mips 0 to 2 and slice 0 are the valid range. It binds as
      // render target, shader resource and UA view, which lets one surface serve three of the four
      // kinds.
      ASSERT_EQ(Surface(kTex2D, RGBA, RT | SR | UA, 3, { 64, 64, 1 }), kDone);
      // Six faces, and no UAVIEW flag: the unordered-access rules use this surface for their
      // missing-bind case.
      ASSERT_EQ(Surface(kCube, RGBA, RT | SR | CUBE, 1, { 32, 32, 1 }, 6), kDone);
      // 256 bytes hold 64 R32 words, which is the limit the 64 and 65 word rows test from both
      // sides.
      ASSERT_EQ(Surface(kBuffer, BUF, SR | UA, 1, { 256, 1, 1 }), kDone);
      // Four slices and two mips, and the only surface here with the depth-stencil flag.
      ASSERT_EQ(Surface(kDepth, SVGA3D_D24_UNORM_S8_UINT, DS | ARRAY, 2, { 64, 64, 1 }, 4),
                kDone);
      ASSERT_EQ(Surface(kRawBuffer, BUF, SR | UA | RAW, 1, { 256, 1, 1 }), kDone);
      // Eight depth slices at mip 0 and four at mip 1, so the slice limit of a 3D view depends on
      // the mip it names.
      ASSERT_EQ(Surface(kVolume, RGBA, RT | SR | VOLUME, 2, { 16, 16, 8 }), kDone);
      ASSERT_EQ(Surface(kCube12, RGBA, SR | CUBE, 1, { 16, 16, 1 }, 12), kDone);
      // 256 bytes at a stride of 16 make 16 elements. This is the only surface with a stride;
      // structured, append and counter views are checked against it.
      ASSERT_EQ(Surface(kStructured, BUF, SR | UA | SVGA3D_SURFACE_BUFFER_STRUCTURED, 1,
                        { 256, 1, 1 }, 1, 16),
                kDone);
   }

   // Defines a surface through the guest command instead of building the record directly, so the
   // view rules see what the replay stored. The struct starts zeroed, hence fields not set here go
   // out as 0. The stride lies outside the v3 part. The result is returned so that the caller can
   // assert it.
   uint32 Surface(uint32 sid, uint32 format, uint64 flags, uint32 mips, SVGA3dExtent size,
                  uint32 arraySize = 1, uint32 stride = 0)
   {
      QELReplayDefineGBSurfaceV4Cmd cmd = {};
      cmd.v3.sid = sid;
      cmd.v3.surfaceFlags = flags;
      cmd.v3.format = format;
      cmd.v3.numMipLevels = mips;
      cmd.v3.size = size;
      cmd.v3.arraySize = arraySize;
      cmd.bufferByteStride = stride;
      return Run(ReplayFifo_CmdDefineGBSurface_v4, Raw(cmd));
   }

   QSVGADXContext *Current() { return QSVGADX_GetCurrentContext(); }
};

// One row of a rules table: a command, its payload and whether the replay must take it. The name
// is printed when the result differs.
struct ViewCase {
   const char *name;
   Handler handler;
   Bytes payload;
   bool accepted;
};

class DXViewRulesTest : public DXViewTest {
protected:
   // Runs the rows in order against one shared state, so rows are not independent: an accepted
   // view stays defined and its id is taken for the rows after it. A refused row must leave its id
   // free, which is why the tables repeat an id until a row is accepted. EXPECT lets the remaining
   // rows run after a mismatch.
   void Check(std::initializer_list<ViewCase> cases)
   {
      for (const ViewCase &c : cases) {
         EXPECT_EQ(Run(c.handler, c.payload), c.accepted ? kDone : kFailed) << c.name;
      }
   }
};

TEST_F(DXViewRulesTest, RenderTargetViews)
{
   // The limits follow from the surfaces. Faces 5..6 of the six-face cube need 5 + 2 = 7 faces and
   // are refused. The first slice 0xFFFFFFFF with a count of 2 wraps to 1 in 32 bits, so a plain
   // sum would look in range. The volume has 8 >> 1 = 4 depth slices at mip 1, so a count of 4
   // passes and 5 fails.
   StartWithSurfaces();
   const Handler rt = ReplayFifo_CmdDXDefineRenderTargetView;
   constexpr uint32 k2D = QSVGADX_DIM_TEXTURE2D, k1D = QSVGADX_DIM_TEXTURE1D;
   Check({
      { "2D, mip 2", rt, RTView(1, kTex2D, RGBA, k2D, 2, 0, 1), true },
      { "2D, mip 3 of 3", rt, RTView(2, kTex2D, RGBA, k2D, 3, 0, 1), false },
      { "2D, no slices", rt, RTView(2, kTex2D, RGBA, k2D, 0, 0, 0), false },
      { "2D, slice 1 of 1", rt, RTView(2, kTex2D, RGBA, k2D, 0, 1, 1), false },
      { "1D view of a 2D surface", rt, RTView(2, kTex2D, RGBA, k1D, 0, 0, 1), false },
      { "dimension 0", rt, RTView(2, kTex2D, RGBA, 0, 0, 0, 1), false },
      { "dimension 6", rt, RTView(2, kTex2D, RGBA, 6, 0, 0, 1), false },
      { "format 0", rt, RTView(2, kTex2D, 0, k2D, 0, 0, 1), false },
      { "format 154", rt, RTView(2, kTex2D, 154, k2D, 0, 0, 1), false },
      { "depth format", rt, RTView(2, kTex2D, SVGA3D_D32_FLOAT, k2D, 0, 0, 1), false },
      { "cube, dimension 2", rt, RTView(2, kCube, RGBA, k1D, 0, 0, 1), false },
      { "cube, dimension 5", rt, RTView(2, kCube, RGBA, 5, 0, 0, 6), false },
      { "cube, 2D over faces 0..5", rt, RTView(2, kCube, RGBA, k2D, 0, 0, 6), true },
      { "cube, 2D face 5", rt, RTView(3, kCube, RGBA, k2D, 0, 5, 1), true },
      { "cube, 2D faces 5..6", rt, RTView(4, kCube, RGBA, k2D, 0, 5, 2), false },
      { "cube, first slice near 2^32", rt, RTView(4, kCube, RGBA, k2D, 0, 0xFFFFFFFFu, 2),
        false },
      { "3D, mip 1, depth slices 0..3", rt, RTView(4, kVolume, RGBA, 4, 1, 0, 4), true },
      { "3D, mip 1, depth slices 0..4", rt, RTView(5, kVolume, RGBA, 4, 1, 0, 5), false },
      { "3D, no slices", rt, RTView(5, kVolume, RGBA, 4, 0, 0, 0), false },
      { "surface without BIND_RENDER_TARGET", rt, RTView(5, kDepth, RGBA, k2D, 0, 0, 1), false },
      { "missing surface", rt, RTView(5, 99, RGBA, k2D, 0, 0, 1), false },
      { "sid all-ones", rt, RTView(5, SVGA3D_INVALID_ID, RGBA, k2D, 0, 0, 1), false },
      { "an id that exists", rt, RTView(1, kTex2D, RGBA, k2D, 0, 0, 1), false },
      { "short payload", rt, Words32({ 5, kTex2D, RGBA, k2D, 0, 0 }), false },
   });
   // Id 3 is the view of cube face 5 alone. A valid render id right after the definition shows
   // that the view was created on the renderer by the command itself, not at its first use.
   const QSVGADXRTView *v = QSVGADXView_LookupRTView(SVGA3D_INVALID_ID, 3);
   ASSERT_NE(v, nullptr);
   EXPECT_EQ(v->sid, (uint32)kCube);
   EXPECT_NE(v->renderId, SVGA3D_INVALID_ID) << "loaded at once";
   // Four rows are accepted, with ids 1 to 4. Equal counts in the renderer and in the cache show
   // that the refused rows neither reached the renderer nor left a record behind.
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotDefineRTV), 4u);
   EXPECT_EQ(QSVGADX_GetCache(QSVGADX_CACHE_RT_VIEW)->table.liveEntries, 4u);
}

TEST_F(DXViewRulesTest, DepthStencilViews)
{
   // The range checks use the four slices and two mips of kDepth: slices 1..3 end at 1 + 3 = 4 and
   // pass, a count of 4 ends at 5 and fails. A view needs both a depth format and a surface with
   // the depth-stencil flag, and each is broken in a row of its own.
   StartWithSurfaces();
   const Handler ds = ReplayFifo_CmdDXDefineDepthStencilView;
   const Handler ds2 = ReplayFifo_CmdDXDefineDepthStencilView_v2;
   const uint32 D24 = SVGA3D_D24_UNORM_S8_UINT;
   Check({
      { "slices 1..3, mip 1", ds, DSView(1, kDepth, D24, 3, 1, 1, 3), true },
      { "slices 1..4", ds, DSView(2, kDepth, D24, 3, 0, 1, 4), false },
      { "mip 2 of 2", ds, DSView(2, kDepth, D24, 3, 2, 0, 1), false },
      { "3D dimension", ds, DSView(2, kDepth, D24, 4, 0, 0, 1), false },
      { "colour format", ds, DSView(2, kDepth, RGBA, 3, 0, 0, 1), false },
      { "surface without BIND_DEPTH_STENCIL", ds, DSView(2, kTex2D, D24, 3, 0, 0, 1), false },
      { "v1 ignores word 7", ds, DSView(2, kDepth, D24, 3, 0, 0, 1, 0xFFFFFFFFu), true },
      { "v2 flags 3", ds2, DSView(3, kDepth, D24, 3, 0, 0, 1, 3), true },
      { "v2 flags 4", ds2, DSView(4, kDepth, D24, 3, 0, 0, 1, 4), false },
      { "v2 short payload", ds2, Words32({ 4, kDepth, D24, 3, 0, 0, 1 }), false },
   });
   // Acceptance alone does not show what was kept. View 2 was sent with all bits set in word 7
   // through v1 and must store 0, view 3 must store the v2 value 3, and the refused view 4 must
   // not exist.
   EXPECT_EQ(QSVGADXView_LookupDSView(SVGA3D_INVALID_ID, 2)->flags, 0u);
   EXPECT_EQ(QSVGADXView_LookupDSView(SVGA3D_INVALID_ID, 3)->flags, 3u);
   EXPECT_EQ(QSVGADXView_LookupDSView(SVGA3D_INVALID_ID, 4), nullptr);
}

TEST_F(DXViewRulesTest, ShaderResourceViews)
{
   // Mips and slices are ranges here: first mip 1 with 2 mips ends at 3 and passes, with 3 mips it
   // ends at 4 and fails. A cube view takes whole sets of six faces, so 12 from face 0 and 6 from
   // face 6 pass, 7 and 0 do not, and 12 from face 6 would need 18 of 12.
   StartWithSurfaces();
   const Handler sr = ReplayFifo_CmdDXDefineShaderResourceView;
   // Buffer rows count elements of the view format. A first word of 1 with a count of 0xFFFFFFFF
   // wraps to 0 in 32 bits and must still be refused. A raw view needs the typeless format and an
   // aligned start: word 4 passes where word 2 fails. With the buffer format the element size
   // comes from the stride of the surface, so kBuffer, which has none, is refused.
   const uint32 R32 = SVGA3D_R32_UINT, TYPELESS = SVGA3D_R32_TYPELESS;
   Check({
      { "2D, mips 1..2", sr, SRView(1, kTex2D, RGBA, 3, 1, 0, 2, 1), true },
      { "2D, mips 1..3", sr, SRView(2, kTex2D, RGBA, 3, 1, 0, 3, 1), false },
      { "2D, no mips", sr, SRView(2, kTex2D, RGBA, 3, 0, 0, 0, 1), false },
      { "cube of 12 faces", sr, SRView(2, kCube12, RGBA, 5, 0, 0, 1, 12), true },
      { "cube at face 6", sr, SRView(3, kCube12, RGBA, 5, 0, 6, 1, 6), true },
      { "cube of 7 faces", sr, SRView(4, kCube12, RGBA, 5, 0, 0, 1, 7), false },
      { "cube of no faces", sr, SRView(4, kCube12, RGBA, 5, 0, 0, 1, 0), false },
      { "cube beyond its faces", sr, SRView(4, kCube12, RGBA, 5, 0, 6, 1, 12), false },
      { "2D view of a cube's face", sr, SRView(4, kCube, RGBA, 3, 0, 2, 1, 1), true },
      { "3D with two slices", sr, SRView(5, kVolume, RGBA, 4, 0, 0, 1, 2), false },
      { "3D", sr, SRView(5, kVolume, RGBA, 4, 0, 0, 2, 1), true },
      { "buffer, 64 words", sr, SRView(6, kBuffer, R32, 1, 0, 64, 0, 0), true },
      { "buffer, 65 words", sr, SRView(7, kBuffer, R32, 1, 0, 65, 0, 0), false },
      { "buffer, from word 64", sr, SRView(7, kBuffer, R32, 1, 64, 1, 0, 0), false },
      { "buffer, no words", sr, SRView(7, kBuffer, R32, 1, 0, 0, 0, 0), false },
      { "buffer, count near 2^32", sr, SRView(7, kBuffer, R32, 1, 1, 0xFFFFFFFFu, 0, 0), false },
      { "extended raw from word 2", sr, SRView(7, kRawBuffer, TYPELESS, 6, 2, 4, 1, 0), false },
      { "extended raw from word 4", sr, SRView(7, kRawBuffer, TYPELESS, 6, 4, 4, 1, 0), true },
      { "extended raw, not typeless", sr, SRView(8, kRawBuffer, R32, 6, 4, 4, 1, 0), false },
      { "extended flags 2", sr, SRView(8, kRawBuffer, R32, 6, 0, 4, 2, 0), false },
      { "extended view of a texture", sr, SRView(8, kTex2D, RGBA, 6, 0, 4, 0, 0), false },
      { "structured, 16 elements of 16", sr, SRView(8, kStructured, BUF, 1, 0, 16, 0, 0), true },
      { "structured, 17 elements", sr, SRView(9, kStructured, BUF, 1, 0, 17, 0, 0), false },
      { "buffer format without a stride", sr, SRView(9, kBuffer, BUF, 1, 0, 4, 0, 0), false },
   });
   // Eight rows are accepted, with ids 1 to 8, and each creates one view on the renderer; the
   // refused rows must not add a call.
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotDefineSRV), 8u);
}

TEST_F(DXViewRulesTest, UnorderedAccessViews)
{
   // In the buffer rows the flags word is 1 for raw, 2 for append and 4 for counter. Raw with
   // append (3) and the unknown value 8 are refused. Raw also needs the raw-views flag on its
   // surface, which kBuffer lacks, and append needs the structured buffer format: R32_UINT is
   // refused even on kStructured.
   StartWithSurfaces();
   const Handler ua = ReplayFifo_CmdDXDefineUAView;
   const uint32 R32 = SVGA3D_R32_UINT, TYPELESS = SVGA3D_R32_TYPELESS;
   Check({
      { "2D, mip 1", ua, UAView(1, kTex2D, RGBA, 3, 1, 0, 1), true },
      { "2D, mip 3 of 3", ua, UAView(2, kTex2D, RGBA, 3, 3, 0, 1), false },
      { "2D, pad word set", ua, UAView(2, kTex2D, RGBA, 3, 0, 0, 1, 0, 1), false },
      { "2D, last description word set", ua, UAView(2, kTex2D, RGBA, 3, 0, 0, 1, 1), false },
      { "cube dimension", ua, UAView(2, kTex2D, RGBA, 5, 0, 0, 1), false },
      { "buffer", ua, UAView(2, kBuffer, R32, 1, 0, 64, 0), true },
      { "buffer, 65 words", ua, UAView(3, kBuffer, R32, 1, 0, 65, 0), false },
      { "raw", ua, UAView(3, kRawBuffer, TYPELESS, 1, 4, 4, 1), true },
      { "raw without BIND_RAW_VIEWS", ua, UAView(4, kBuffer, TYPELESS, 1, 4, 4, 1), false },
      { "raw from word 2", ua, UAView(4, kRawBuffer, TYPELESS, 1, 2, 4, 1), false },
      { "raw and append", ua, UAView(4, kRawBuffer, TYPELESS, 1, 4, 4, 3), false },
      { "append of R32_UINT", ua, UAView(4, kStructured, R32, 1, 0, 4, 2), false },
      { "append of a structured buffer", ua, UAView(4, kStructured, BUF, 1, 0, 4, 2), true },
      { "counter of a structured buffer", ua, UAView(5, kStructured, BUF, 1, 0, 4, 4), true },
      { "flags 8", ua, UAView(6, kStructured, BUF, 1, 0, 4, 8), false },
      { "surface without BIND_UAVIEW", ua, UAView(6, kCube, RGBA, 3, 0, 0, 1), false },
   });
   // The accepted rows are ids 1 to 5, one renderer call each.
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotDefineUAV), 5u);
}

/* Only append and counter views keep a structure count; any other view is a guest error. */
TEST_F(DXViewRulesTest, StructureCountsNeedAnAppendOrCounterView)
{
   // The view ids matter to the loop below: 4 and 5 are the append and counter views, 6 and 7 the
   // plain buffer and the texture.
   StartWithSurfaces();
   const uint32 R32 = SVGA3D_R32_UINT;
   Check({
      { "append", ReplayFifo_CmdDXDefineUAView, UAView(4, kStructured, BUF, 1, 0, 4, 2), true },
      { "counter", ReplayFifo_CmdDXDefineUAView, UAView(5, kStructured, BUF, 1, 0, 4, 4), true },
      { "plain buffer", ReplayFifo_CmdDXDefineUAView, UAView(6, kBuffer, R32, 1, 0, 4, 0), true },
      { "texture", ReplayFifo_CmdDXDefineUAView, UAView(7, kTex2D, RGBA, 3, 0, 0, 1), true },
   });
   // Destination of the copies. Sid 20 lies clear of the fixture surfaces 1 to 8.
   ASSERT_EQ(Surface(20, BUF, SR | SVGA3D_SURFACE_BIND_VERTEX_BUFFER, 1, { 64, 1, 1 }), kDone);
   // Indexed by view - 4, so entry 0 addresses view 4 and entry 3 addresses view 7. Adding a view
   // to the loop needs an entry here too.
   const QELReplayDXReadbackStructureCountCmd readback[] = { { 4, 0 }, { 5, 0 }, { 6, 0 },
                                                             { 7, 0 } };
   // The set, copy and readback commands are each tried on every view, so a check dropped from
   // just one of them still shows. The copy names a valid destination for all four views, which
   // leaves the kind of view as the reason for a refusal.
   for (uint32 view = 4; view <= 7; view++) {
      const bool counter = view <= 5;
      SCOPED_TRACE(view);
      EXPECT_EQ(Run(ReplayFifo_CmdDXSetStructureCount, Words32({ view, 3 })),
                counter ? kDone : kFailed);
      EXPECT_EQ(Run(ReplayFifo_CmdDXCopyStructureCount, Words32({ view, 20, 0 })),
                counter ? kDone : kFailed);
      EXPECT_EQ(Run(ReplayFifo_CmdDXReadbackStructureCount, Raw(readback[view - 4])),
                counter ? kDone : kFailed);
   }
}

TEST_F(DXViewRulesTest, IdsAreCheckedForEveryKindAndEachKindHasItsOwnSpace)
{
   StartWithSurfaces();
   const uint32 D24 = SVGA3D_D24_UNORM_S8_UINT;
   // 0xFFFF is the highest id accepted below, so 0x10000 is the first one out of range. 0x10001
   // would turn into id 1 if it were cut to 16 bits, and the last two lie at the top of the 32-bit
   // range.
   for (uint32 id : { 0x10000u, 0x10001u, 0xFFFFFFFEu, SVGA3D_INVALID_ID }) {
      Check({
         { "RT", ReplayFifo_CmdDXDefineRenderTargetView, RTView(id, kTex2D, RGBA, 3, 0, 0, 1),
           false },
         { "DS", ReplayFifo_CmdDXDefineDepthStencilView, DSView(id, kDepth, D24, 3, 0, 0, 1),
           false },
         { "SR", ReplayFifo_CmdDXDefineShaderResourceView,
           SRView(id, kTex2D, RGBA, 3, 0, 0, 1, 1), false },
         { "UA", ReplayFifo_CmdDXDefineUAView, UAView(id, kTex2D, RGBA, 3, 0, 0, 1), false },
      });
      // Lookups face the same ids as definitions, so they have to check the range themselves and
      // return null instead of reaching outside the table.
      EXPECT_EQ(ReplayFifo_FindRTView(id), nullptr) << "an out-of-range lookup finds nothing";
      EXPECT_EQ(ReplayFifo_FindUAView(id), nullptr);
   }
   /* The same id in the four kinds. */
   Check({
      { "RT 0xFFFF", ReplayFifo_CmdDXDefineRenderTargetView,
        RTView(0xFFFF, kTex2D, RGBA, 3, 0, 0, 1), true },
      { "DS 0xFFFF", ReplayFifo_CmdDXDefineDepthStencilView,
        DSView(0xFFFF, kDepth, D24, 3, 0, 0, 1), true },
      { "SR 0xFFFF", ReplayFifo_CmdDXDefineShaderResourceView,
        SRView(0xFFFF, kTex2D, RGBA, 3, 0, 0, 1, 1), true },
      { "UA 0xFFFF", ReplayFifo_CmdDXDefineUAView, UAView(0xFFFF, kTex2D, RGBA, 3, 0, 0, 1),
        true },
   });
   /* Destroys: each of its kind, a missing one named by its command. */
   {
      LevelLogCapture log;
      // No shader-resource view 7 was defined, so the destroy fails. The log must name the
      // command, because the same id may exist in another kind.
      EXPECT_EQ(Run(ReplayFifo_CmdDXDestroyShaderResourceView, Words32({ 7 })), kFailed);
      EXPECT_NE(log.All().find("DXDestroyShaderResourceView"), std::string::npos) << log.All();
   }
   // All four kinds hold id 0xFFFF at this point. Destroying the render-target view makes a second
   // destroy of it fail, yet the other three still succeed, so one kind's destroy does not touch
   // the others. Bytes(2) is shorter than the 32-bit id the command has to read.
   Check({
      { "destroy RT", ReplayFifo_CmdDXDestroyRenderTargetView, Words32({ 0xFFFF }), true },
      { "destroy RT again", ReplayFifo_CmdDXDestroyRenderTargetView, Words32({ 0xFFFF }),
        false },
      { "destroy DS", ReplayFifo_CmdDXDestroyDepthStencilView, Words32({ 0xFFFF }), true },
      { "destroy SR", ReplayFifo_CmdDXDestroyShaderResourceView, Words32({ 0xFFFF }), true },
      { "destroy UA", ReplayFifo_CmdDXDestroyUAView, Words32({ 0xFFFF }), true },
      { "destroy of id 0x1FFFF", ReplayFifo_CmdDXDestroyUAView, Words32({ 0x1FFFF }), false },
      { "destroy without an id", ReplayFifo_CmdDXDestroyUAView, Bytes(2), false },
   });
   // One call per kind: the repeated, out-of-range and short destroys, and the one for the missing
   // id 7, never got as far as the renderer.
   for (uint32 slot : { kSlotDestroyRTV, kSlotDestroyDSV, kSlotDestroySRV, kSlotDestroyUAV }) {
      EXPECT_EQ(TestRenderer_SlotCalls(slot), 1u) << slot;
   }
}

TEST_F(DXViewTest, TheCacheHoldsItsSoftLimitAndAsksForMaintenanceThere)
{
   StartWithSurfaces();
   // Read from the cache description, so the test follows a change of the limit. With a limit of N
   // the loop defines ids 0 to N - 2, the next definition is the Nth, and id N must be refused.
   const uint32 softLimit = QSVGADX_GetCacheDesc(QSVGADX_CACHE_RT_VIEW)->softLimit;
   for (uint32 id = 0; id < softLimit - 1; id++) {
      ASSERT_EQ(Run(ReplayFifo_CmdDXDefineRenderTargetView, RTView(id, kTex2D, RGBA, 3, 0, 0, 1)),
                kDone);
   }
   // One entry below the limit nothing has been requested yet; this pins the request to the
   // definition that reaches the limit.
   EXPECT_FALSE(QSVGA3d_GetState()->maintenanceRequested);
   const Bytes last = RTView(softLimit - 1, kTex2D, RGBA, 3, 0, 0, 1);
   // The handler is called directly and not through Run, so the request flag and the pending
   // action are read right after the handler itself.
   ASSERT_EQ(ReplayFifo_CmdDXDefineRenderTargetView(last.data(), (uint32)last.size()), kDone);
   EXPECT_TRUE(QSVGA3d_GetState()->maintenanceRequested);
   EXPECT_NE(QELThread_TakeSVGAActions() & QEL_ACTION_BIT(QEL_Action_QSVGA_CheckCaches), 0u);
   EXPECT_EQ(Run(ReplayFifo_CmdDXDefineRenderTargetView,
                 RTView(softLimit, kTex2D, RGBA, 3, 0, 0, 1)),
             kFailed)
      << "refused before it is inserted";
   // The count stands exactly at the limit: the last permitted view went in and the refused one
   // did not.
   EXPECT_EQ(QSVGADX_GetCache(QSVGADX_CACHE_RT_VIEW)->table.liveEntries, softLimit);
}

TEST_F(DXViewTest, ADestroyedSurfaceOrphansItsViewsAndUnbindsThem)
{
   StartWithSurfaces();
   ASSERT_EQ(Run(ReplayFifo_CmdDXDefineRenderTargetView, RTView(1, kTex2D, RGBA, 3, 0, 0, 1)),
             kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXDefineShaderResourceView,
                 SRView(2, kTex2D, RGBA, 3, 0, 0, 1, 1)),
             kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXDefineUAView, UAView(3, kTex2D, RGBA, 3, 0, 0, 1)), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXDefineShaderResourceView,
                 SRView(4, kCube, RGBA, 3, 0, 0, 1, 1)),
             kDone);
   /* The context binds the RT, SR and UA views by their guest ids. */
   QSVGADXContext *c = Current();
   // The binding fields are written directly, without bind commands. A context keeps two values
   // for a slot, the view id the guest used and the render id in state, and both must be cleared
   // when the surface goes.
   c->renderTargetViewId[2] = 1;
   c->state.renderTargetViews[2] = QSVGADXView_LookupRTView(SVGA3D_INVALID_ID, 1)->renderId;
   c->bindings[kPixel].srViewId[9] = 2;
   c->csUaViewId[5] = 3;
   // View 4 belongs to kCube and is the control: it must survive the destruction of kTex2D.
   c->bindings[kPixel].srViewId[10] = 4;
   const uint32 rtDestroys = TestRenderer_SlotCalls(kSlotDestroyRTV);

   EXPECT_EQ(Run(ReplayFifo_CmdDestroySurface, Words32({ kTex2D })), kDone);
   // Two shader-resource views exist, but just one belongs to kTex2D. A count of exactly 1
   // therefore also shows that the view of kCube kept its render side.
   for (uint32 slot : { kSlotDestroyRTV, kSlotDestroySRV, kSlotDestroyUAV }) {
      EXPECT_EQ(TestRenderer_SlotCalls(slot), 1u) << "the render side went: " << slot;
   }
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotDestroyRTV), rtDestroys + 1);
   const QSVGADXRTView *rt = QSVGADXView_LookupRTView(SVGA3D_INVALID_ID, 1);
   ASSERT_NE(rt, nullptr) << "the record stays for the guest's destroy";
   // Orphaned means that the record and its id remain while the surface link and the render id are
   // gone. The guest still owns the id and has to destroy it before using it again.
   EXPECT_TRUE(QSVGADXVIEW_IS_ORPHANED(rt));
   EXPECT_EQ(rt->renderId, SVGA3D_INVALID_ID);
   EXPECT_TRUE(QSVGADXVIEW_IS_ORPHANED(QSVGADXView_LookupUAView(SVGA3D_INVALID_ID, 3)));
   EXPECT_EQ(c->renderTargetViewId[2], SVGA3D_INVALID_ID);
   EXPECT_EQ(c->state.renderTargetViews[2], SVGA3D_INVALID_ID);
   EXPECT_EQ(c->bindings[kPixel].srViewId[9], SVGA3D_INVALID_ID);
   EXPECT_EQ(c->state.stages[1].shaderResources[9], SVGA3D_INVALID_ID);
   EXPECT_EQ(c->csUaViewId[5], SVGA3D_INVALID_ID) << "UA views go with their surface";
   EXPECT_EQ(c->bindings[kPixel].srViewId[10], 4u) << "a view of another surface stays";

   /* A new surface with the same sid is not reached through the old views. */
   ASSERT_EQ(Surface(kTex2D, RGBA, RT | SR | UA, 3, { 64, 64, 1 }), kDone);
   // Views are not tied to a surface by sid alone. Without the orphan mark, view 1 would now reach
   // a new surface it was never checked against.
   EXPECT_TRUE(QSVGADXVIEW_IS_ORPHANED(QSVGADXView_LookupRTView(SVGA3D_INVALID_ID, 1)));
   {
      LevelLogCapture log;
      // The plain lookup still returns the orphan, while the getter used for binding refuses it
      // and logs a guest error. Loading it must fail too, since there is no surface to create a
      // render view from.
      EXPECT_EQ(QSVGADXView_GetRTView(c, 1), nullptr) << "binding it is a guest error";
      EXPECT_NE(log.All().find("SVGA Driver Error: qsvgaDXView.cpp:"), std::string::npos);
      QSVGADXLoadScope scope;
      EXPECT_FALSE(QSVGADXView_LoadRTView(QSVGADXView_LookupRTView(SVGA3D_INVALID_ID, 1)));
   }
   EXPECT_EQ(ReplayFifo_GetUAView(1250, 3), nullptr);
   // Takes whatever actions are pending after the refused lookups and drops them before the
   // destroys go through Run.
   QELThread_TakeSVGAActions();
   EXPECT_EQ(Run(ReplayFifo_CmdDXDestroyRenderTargetView, Words32({ 1 })), kDone);
   EXPECT_EQ(Run(ReplayFifo_CmdDXDestroyUAView, Words32({ 3 })), kDone);
   EXPECT_EQ(Run(ReplayFifo_CmdDXDestroyShaderResourceView, Words32({ 2 })), kDone);
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotDestroyRTV), rtDestroys + 1)
      << "an orphan's destroy has no render side left to destroy";
   /* Its id is free for a view of the new surface. */
   EXPECT_EQ(Run(ReplayFifo_CmdDXDefineRenderTargetView, RTView(1, kTex2D, RGBA, 3, 0, 0, 1)),
             kDone);
}

TEST_F(DXViewTest, AnUnloadTellsTheContextsThatBindTheView)
{
   StartWithSurfaces();
   // Context 7 will hold the bindings and context 0 none, so the test can tell a targeted
   // invalidation from one that hits every context.
   ASSERT_EQ(DefineContext(0), kDone);
   ASSERT_EQ(DefineContext(7), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXDefineRenderTargetView, RTView(5, kTex2D, RGBA, 3, 0, 0, 1)),
             kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXDefineShaderResourceView,
                 SRView(5, kTex2D, RGBA, 3, 0, 0, 1, 1)),
             kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXDefineUAView, UAView(5, kTex2D, RGBA, 3, 0, 0, 1)), kDone);
   QSVGADXContext *binder = QSVGADX_LookupContext(7);
   QSVGADXContext *zero = QSVGADX_LookupContext(0);
   // The slots are high-numbered on purpose: a search of the bindings that stops early would miss
   // them. All three views share id 5, so clearing the bit of the wrong kind would show as well.
   binder->renderTargetViewId[7] = 5;
   binder->bindings[kCompute].srViewId[127] = 5;
   binder->uaViewId[63] = 5;
   // Each row unloads one kind and lists the valid bits it must clear. An unordered-access view
   // clears both the graphics and the compute bit, although only uaViewId binds it here. The
   // lambdas capture nothing, which is what lets them convert to plain function pointers.
   const struct {
      const char *name;
      void (*unload)(void);
      uint32 bits;
   } kinds[] = {
      { "RT", [] { QSVGADXView_UnloadRTView(QSVGADXView_LookupRTView(SVGA3D_INVALID_ID, 5)); },
        QSVGADX_VALID_RT_VIEW },
      { "SR", [] { QSVGADXView_UnloadSRView(QSVGADXView_LookupSRView(SVGA3D_INVALID_ID, 5)); },
        QSVGADX_VALID_SR_VIEW },
      { "UA", [] { QSVGADXView_UnloadUAView(QSVGADXView_LookupUAView(SVGA3D_INVALID_ID, 5)); },
        QSVGADX_VALID_UA_VIEW | QSVGADX_VALID_CS_UA_VIEW },
   };
   for (const auto &k : kinds) {
      // Both contexts start each round with all bits valid; otherwise bits cleared by the previous
      // kind would still be missing and the exact comparison would fail.
      binder->validBits = zero->validBits = QSVGADX_VALID_ALL;
      QSVGADXLoadScope scope;
      k.unload();
      EXPECT_EQ(binder->validBits, QSVGADX_VALID_ALL & ~k.bits) << k.name;
      EXPECT_EQ(zero->validBits, (uint32)QSVGADX_VALID_ALL) << k.name << ": not context 0";
   }
}

TEST_F(DXViewTest, ABackendSwitchUnloadsAndReloadsViewsAndTheirSlots)
{
   StartWithSurfaces();
   // Hooks the replay into the backend switch for the length of this test; the last line takes it
   // out again so that later tests start without a participant.
   RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_REPLAY, &kReplaySwitch);
   const uint32 D24 = SVGA3D_D24_UNORM_S8_UINT;
   ASSERT_EQ(Run(ReplayFifo_CmdDXDefineRenderTargetView, RTView(1, kTex2D, RGBA, 3, 0, 0, 1)),
             kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXDefineDepthStencilView, DSView(2, kDepth, D24, 3, 0, 0, 1)),
             kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXDefineShaderResourceView,
                 SRView(3, kCube, RGBA, 5, 0, 0, 1, 6)),
             kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXDefineUAView, UAView(4, kBuffer, SVGA3D_R32_UINT, 1, 0, 8, 0)),
             kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXDefineRenderTargetView, RTView(9, kVolume, RGBA, 4, 0, 0, 8)),
             kDone);
   // Destroying the volume after defining view 9 on it turns that view into an orphan, which the
   // reload has to step over.
   ASSERT_EQ(Run(ReplayFifo_CmdDestroySurface, Words32({ kVolume })), kDone);
   QSVGADXContext *c = Current();
   // One binding of each kind, by guest id. The reload must turn these ids into fresh render ids
   // in c->state.
   c->renderTargetViewId[0] = 1;
   c->depthStencilViewId = 2;
   c->bindings[kVertex].srViewId[0] = 3;
   c->uaViewId[1] = 4;
   c->renderTargetViewId[1] = 9;   /* an orphan: a guest's stale binding */

   // The unload drops the render ids but keeps the records with their sids and the guest ids bound
   // in the context. The reload has nothing else to rebuild from.
   ReplayFifo_UnloadForBackendSwitch();
   EXPECT_EQ(QSVGADXView_LookupRTView(SVGA3D_INVALID_ID, 1)->renderId, SVGA3D_INVALID_ID);
   EXPECT_EQ(QSVGADXView_LookupUAView(SVGA3D_INVALID_ID, 4)->renderId, SVGA3D_INVALID_ID);
   EXPECT_EQ(QSVGADXView_LookupSRView(SVGA3D_INVALID_ID, 3)->sid, (uint32)kCube) << "views keep their sid";
   {
      LevelLogCapture log;
      QELReplay_ReloadAfterBackendSwitch();
      // The stale binding of view 9 is reported by its id, and the reload carries on. The check
      // after this scope makes sure it raised no error panic, since a guest can leave such a
      // binding behind by itself.
      EXPECT_NE(log.All().find("Unable to find bound object during reload: id=9"),
                std::string::npos) << log.All();
   }
   EXPECT_EQ(QELThread_TakeSVGAActions() & QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic), 0u);
   EXPECT_NE(QSVGADXView_LookupRTView(SVGA3D_INVALID_ID, 1)->renderId, SVGA3D_INVALID_ID);
   EXPECT_EQ(QSVGADXView_LookupRTView(SVGA3D_INVALID_ID, 9)->renderId, SVGA3D_INVALID_ID) << "an orphan stays unloaded";
   // Render ids may differ after the switch, so the context is compared with what each view holds
   // now, not with values saved before the unload. Slot 1, bound to the orphan, must be invalid
   // instead of keeping an id from the old backend.
   EXPECT_EQ(c->state.renderTargetViews[0], QSVGADXView_LookupRTView(SVGA3D_INVALID_ID, 1)->renderId);
   EXPECT_EQ(c->state.renderTargetViews[1], SVGA3D_INVALID_ID);
   EXPECT_EQ(c->state.depthStencilView, QSVGADXView_LookupDSView(SVGA3D_INVALID_ID, 2)->renderId);
   EXPECT_EQ(c->state.stages[0].shaderResources[0], QSVGADXView_LookupSRView(SVGA3D_INVALID_ID, 3)->renderId);
   EXPECT_EQ(c->state.uaViews[1], QSVGADXView_LookupUAView(SVGA3D_INVALID_ID, 4)->renderId);
   EXPECT_NE(c->state.uaViews[1], SVGA3D_INVALID_ID);
   // New render ids must also be sent to the backend, so the reload marks the slots dirty. The
   // count covers 8 render-target slots, although only slots 0 and 1 were bound.
   EXPECT_TRUE(c->dirty.flags & QEL3DDX_DIRTY_RENDER_TARGETS);
   EXPECT_TRUE(c->dirty.flags & QEL3DDX_DIRTY_UAVIEWS);
   EXPECT_EQ(c->dirty.renderTargetCount, 8u);
   RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_REPLAY, nullptr);
}

} // namespace

// Every definition runs twice with the same id, first with its renderer slot full and then with
// room. The first must fail with a logged error and leave no record; the second must succeed,
// which it could not if the failed attempt had kept the id.
TEST_F(DXViewTest, ARendererWithoutRoomRefusesEachDefinitionAndKeepsNothingOfIt)
{
   StartWithSurfaces();
   const uint32 D24 = SVGA3D_D24_UNORM_S8_UINT;
   const QSVGADXBlendDef blend = Blend();
   const QSVGADXDepthStencilDef ds = DepthStencil();
   const QSVGADXRasterizerDef rs = Rasterizer();
   const QSVGADXSamplerDef sampler = Sampler();
   // Wraps a command and its payload in a callable. Both are captured by value, because the
   // callable runs later, in the loop, and more than once, when the temporary payload is long
   // gone.
   const auto run = [this](Handler h, Bytes payload) {
      return [this, h, payload] { return Run(h, payload); };
   };
   // Each row pairs a definition with the renderer slot it must go through and a lookup that finds
   // its record. The slot has to match the definition: filling the wrong one would let the first
   // attempt succeed. Ids run from 2 to 13, as context 1 already exists.
   const struct {
      const char *name;
      uint32 slot;
      std::function<uint32()> define;
      std::function<bool()> present;
   } cases[] = {
      { "context", kSlotDefineContext, [this] { return DefineContext(2); },
        [] { return QSVGADX_LookupContext(2) != nullptr; } },
      { "shader", kSlotDefineShader, [this] { return DefineShader(3, kVertex); },
        [] { return QSVGADX_LookupShader(3) != nullptr; } },
      { "element layout", 88,
        run(ReplayFifo_CmdDXDefineElementLayout, ElementLayout(4, { Element(0, 0) })),
        [] { return QSVGADX_LookupElementLayout(SVGA3D_INVALID_ID, 4) != nullptr; } },
      { "blend state", 90, run(ReplayFifo_CmdDXDefineBlendState, WithId(5, &blend, sizeof blend)),
        [] { return QSVGADX_LookupBlendState(SVGA3D_INVALID_ID, 5) != nullptr; } },
      { "depth-stencil state", 92,
        run(ReplayFifo_CmdDXDefineDepthStencilState, WithId(6, &ds, sizeof ds)),
        [] { return QSVGADX_LookupDepthStencilState(SVGA3D_INVALID_ID, 6) != nullptr; } },
      { "rasterizer state", 94, run(ReplayFifo_CmdDXDefineRasterizerState, WithId(7, &rs, 28)),
        [] { return QSVGADX_LookupRasterizerState(SVGA3D_INVALID_ID, 7) != nullptr; } },
      { "sampler state", 96,
        run(ReplayFifo_CmdDXDefineSamplerState, WithId(8, &sampler, sizeof sampler)),
        [] { return QSVGADX_LookupSamplerState(SVGA3D_INVALID_ID, 8) != nullptr; } },
      { "stream output", 100, run(ReplayFifo_CmdDXDefineStreamOutput, StreamOutput(9, { 0 })),
        [] { return QSVGADX_LookupStreamOutput(SVGA3D_INVALID_ID, 9) != nullptr; } },
      { "render-target view", kSlotDefineRTV,
        run(ReplayFifo_CmdDXDefineRenderTargetView, RTView(10, kTex2D, RGBA, 3, 0, 0, 1)),
        [] { return ReplayFifo_FindRTView(10) != nullptr; } },
      { "depth-stencil view", kSlotDefineDSV,
        run(ReplayFifo_CmdDXDefineDepthStencilView, DSView(11, kDepth, D24, 3, 0, 0, 1)),
        [] { return QSVGADXView_LookupDSView(SVGA3D_INVALID_ID, 11) != nullptr; } },
      { "shader-resource view", kSlotDefineSRV,
        run(ReplayFifo_CmdDXDefineShaderResourceView, SRView(12, kTex2D, RGBA, 3, 0, 0, 1, 1)),
        [] { return QSVGADXView_LookupSRView(SVGA3D_INVALID_ID, 12) != nullptr; } },
      { "unordered-access view", kSlotDefineUAV,
        run(ReplayFifo_CmdDXDefineUAView, UAView(13, kTex2D, RGBA, 3, 0, 0, 1)),
        [] { return ReplayFifo_FindUAView(13) != nullptr; } },
   };
   for (const auto &c : cases) {
      // Only the slot under test is full, so the refusal comes from this definition's own renderer
      // call.
      TestRenderer_SetFullSlots({ c.slot });
      {
         LevelLogCapture log;
         EXPECT_EQ(c.define(), kFailed) << c.name;
         EXPECT_NE(log.All().find("SVGA Driver Error"), std::string::npos) << c.name << log.All();
      }
      // Checked before the slot is emptied and the definition repeated, since after that a record
      // is expected to exist.
      EXPECT_FALSE(c.present()) << c.name << ": a refused definition leaves no record";
      TestRenderer_SetFullSlots({});
      EXPECT_EQ(c.define(), kDone) << c.name << ": the same id once the renderer has room";
      EXPECT_TRUE(c.present()) << c.name;
   }
}
