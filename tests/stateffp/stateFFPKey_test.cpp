/*
 * The fixed-function key block: its byte layout, the fields the builder
 * derives from the legacy context state, the update test, the hashes and
 * equalities of the three program caches, and states that cannot be
 * keyed.
 */
#include "public/stateFFPKey.h"

#include "lib/stateFFP/stateFFPTrans.h"
#include "public/qel3dContext.h"
#include "public/qelRenderOps.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_commands.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Arbitrary ids that differ from each other, so that the two surface callbacks below can tell
// which binding the builder is asking about.
constexpr uint32 kColorTarget = 100, kDepthTarget = 101, kTexture = 200, kCubeTexture = 201;

// Render states are stored as uint32, so float states are written by their bits: F(1.0f) is
// 0x3F800000.
uint32
F(float f)
{
   return std::bit_cast<uint32>(f);
}

uint32
SurfaceKind(uint32 sid)
{
   return sid == kCubeTexture ? 4 : 2;
}

// A global because the format callback is a plain function that receives only a surface id. SetUp
// puts it back, or a case that picks another format would affect the next one.
uint32 gColorFormat = SVGA3D_A8R8G8B8;

uint32
SurfaceFormat(uint32 sid)
{
   if (sid == kColorTarget) {
      return gColorFormat;
   }
   return sid == kDepthTarget ? (uint32)SVGA3D_Z_D24S8 : (uint32)SVGA3D_A8R8G8B8;
}

QELRenderOpsVertexDecl
Element(uint32 usage, uint32 index, uint32 type = 2)
{
   QELRenderOpsVertexDecl d{};
   d.type = type;
   d.usage = usage;
   d.usageIndex = index;
   return d;
}

// Reads the raw storage instead of the named fields, so the tests can pin down where a field lies.
// The offset must be below sizeof(T).
template <typename T>
uint32
Byte(const T &key, uint32 offset)
{
   return ((const uint8 *)&key)[offset];
}

// Holds every input of the key builder plus the resulting block. Tests edit the inputs and call
// Build or Update; the table-driven ones also call SetUp by hand to start each case afresh.
class FFPKeyTest : public testing::Test {
public:
   void SetUp() override
   {
      state = std::make_unique<QEL3dContextState>();
      QEL3dContext_InitState(state.get());
      memset(&dirty, 0, sizeof dirty);
      QEL3dContext_MarkAllDirty(&dirty);
      memset(&caps, 0, sizeof caps);
      caps.semanticLinkage = 1;
      // The block is cleared before the context id goes in, since clearing it afterwards would
      // wipe the id. Using memset also gives padding a known value, which helps the whole-block
      // memcmp in the update test.
      memset(&block, 0, sizeof block);
      StateFFPKey_SetContextId(&block, 7);
      decl = {Element(STATEFFPKEY_USAGE_POSITION, 0), Element(STATEFFPKEY_USAGE_COLOR, 0, 4)};
      gColorFormat = SVGA3D_A8R8G8B8;
   }

   // Worked out from decl on each call, so a test may replace the declaration without keeping a
   // flag in step. A POSITIONT of index 1 does not count.
   Bool HasPositionT() const
   {
      for (const auto &e : decl) {
         if (e.usage == STATEFFPKEY_USAGE_POSITIONT && e.usageIndex == 0) {
            return TRUE;
         }
      }
      return FALSE;
   }

   // Primitive type 1 keys as triangles; the point cases pass 2.
   void Build(uint32 primitiveType = 1)
   {
      StateFFPKey_BuildVertexKey(state.get(), (uint32)decl.size(), decl.data(), HasPositionT(),
                                 &dirty, SurfaceKind, SurfaceFormat, primitiveType, &caps,
                                 &block);
   }

   // Returns TRUE when the key was rebuilt and FALSE when the stored one still holds. It takes the
   // same inputs as Build, so the two can be mixed within a test.
   Bool Update(uint32 primitiveType = 1)
   {
      return StateFFPKey_UpdateVertexKey(state.get(), (uint32)decl.size(), decl.data(),
                                         HasPositionT(), &dirty, SurfaceKind, SurfaceFormat,
                                         primitiveType, &caps, &block);
   }

   /* Only render state rs reported dirty. */
   void DirtyRenderState(uint32 rs)
   {
      // Everything else is cleared first, so exactly one bit remains. State 70, for example, would
      // be bit 6 of word 1.
      memset(&dirty, 0, sizeof dirty);
      dirty.flags = QEL3D_DIRTY_RENDERSTATES;
      dirty.renderStateMask[rs / 64] = 1ull << (rs % 64);
   }

   // Changes the value only and reports nothing dirty; use DirtyRenderState when Update has to see
   // a change.
   void SetRS(uint32 rs, uint32 value) { state->renderStates[rs] = value; }

   std::unique_ptr<QEL3dContextState> state;
   QEL3dContextDirty dirty;
   Shim3DCaps caps;
   StateFFPKeyBlock block;
   std::vector<QELRenderOpsVertexDecl> decl;
};

TEST_F(FFPKeyTest, FieldsSitAtTheirBytes)
{
   StateFFPKeyBlock b;
   memset(&b, 0, sizeof b);
   // Fields are filled with ones, so a checked byte shows both where a field starts and how wide
   // it is.
   b.vertex.elementCount = 0x1f;
   b.vertex.elementCountHigh = 1;
   b.vertex.pointSizeNeeded = 1;
   b.vertex.topologyClass = 3;
   b.vertex.spriteTexCoordSlot = 0x1f;
   b.pixel.stageCount = 0xf;
   b.pixel.alphaFunc = 7;
   EXPECT_EQ(Byte(b.vertex, 4), 0x1fu);
   EXPECT_EQ(Byte(b.vertex, 7), 0x02u);  /* bit 25 of word 4 */
   EXPECT_EQ(Byte(b.vertex, 10), 0x80u);
   // The topology class fills the low two bits and the sprite slot starts at bit 4: 3 | (0x1f <<
   // 4) is 0x1f3.
   EXPECT_EQ(Byte(b.vertex, 192) | (Byte(b.vertex, 193) << 8), 0x1f3u);
   uint16 u16;
   // Four bits starting at bit 5 cross a byte boundary, so both bytes are read together as one
   // 16-bit value.
   memcpy(&u16, (const uint8 *)&b.pixel + 6, 2);
   EXPECT_EQ(u16, 0xfu << 5);
   EXPECT_EQ(Byte(b.pixel, 0), 7u);

   StateFFPKey_SetContextId(&b, 0x11223344);
   const uint8 *raw = (const uint8 *)&b;
   // The id is stored in three places of the block, and a single SetContextId call has to write
   // them all.
   for (uint32 offset : {16u, 196u, 212u}) {
      uint32 id;
      memcpy(&id, raw + offset, 4);
      EXPECT_EQ(id, 0x11223344u) << offset;
   }
}

TEST_F(FFPKeyTest, PackedElementsAndTexCoordCounts)
{
   // In the expected word the low byte is the component count for texture coordinates and 0 for
   // other usages, then come the usage, the usage index, and a top byte that depends on the
   // declaration type. 0x00030502 thus reads as two components, usage 5, index 3, top byte 0.
   struct {
      uint32 type, usage, index, word;
   } cases[] = {
      {1, STATEFFPKEY_USAGE_TEXCOORD, 3, 0x00030502}, /* FLOAT2 texcoord: two components */
      {5, STATEFFPKEY_USAGE_COLOR, 1, 0x04010a00},    /* UBYTE4 */
      {7, STATEFFPKEY_USAGE_NORMAL, 0, 0x02000300},   /* SHORT4 */
      {13, STATEFFPKEY_USAGE_POSITION, 2, 0x05020000}, /* UDEC3 */
      {4, STATEFFPKEY_USAGE_TEXCOORD, 0, 0x00000504}, /* D3DCOLOR texcoord: four */
      {6, STATEFFPKEY_USAGE_TEXCOORD, 1, 0x02010502}, /* SHORT2 texcoord: two, signed */
   };
   for (const auto &c : cases) {
      QELRenderOpsVertexDecl e = Element(c.usage, c.index, c.type);
      StateFFPPackedElement p = StateFFPKey_PackVertexElement(&e);
      uint32 word;
      memcpy(&word, &p, 4);
      EXPECT_EQ(word, c.word) << c.type;
   }

   StateFFPVertexKey key;
   memset(&key, 0, sizeof key);
   // Indexed by the transform flags. The low entries are not in rising order: 1 gives two
   // coordinates and 2 gives one. Flags 4 to 7 give three, and 8 to 15 give four.
   const uint32 counts[16] = {0, 2, 1, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4};
   for (uint32 flags = 0; flags < 16; flags++) {
      // Only stage 5 is filled in, so a lookup that read another stage would find flags of 0 and
      // fail from flags 1 onwards.
      key.stageCoords[5].transformFlags = flags;
      EXPECT_EQ(StateFFPKey_TexCoordCount(&key, 5), counts[flags]) << flags;
   }
}

TEST_F(FFPKeyTest, FixedFunctionDrawKeysItsState)
{
   // Render target slot 2 takes the colour surface in these tests, and slot 0 the depth surface.
   state->renderTargets[2].sid = kColorTarget;
   state->textureStages[0][QEL3dTS::BIND_TEXTURE] = kTexture;
   state->textureStages[3][QEL3dTS::BIND_TEXTURE] = kCubeTexture;
   // The two parts end up in different fields: 0x8000 sets the bit of stage 1 in projectedStages,
   // giving 0x2, while the 3 becomes its transformFlags.
   state->textureStages[1][QEL3dTS::TEXTURETRANSFORMFLAGS] = 0x8000 | 3;
   state->textureStages[0][QEL3dTS::COLOROP] = 4;
   state->textureStages[0][QEL3dTS::COLORARG2] = 3;
   state->textureStages[1][QEL3dTS::COLOROP] = 4;
   SetRS(QEL3dRS::SPECULARENABLE, 1);
   SetRS(QEL3dRS::CLIPPLANEENABLE, 0xff);
   Build();
   const StateFFPVertexKey &vk = block.vertex;
   const StateFFPPixelKey &pk = block.pixel;
   EXPECT_TRUE(StateFFPKey_IsDrawable(&block));
   EXPECT_EQ(vk.vsId, SVGA3D_INVALID_ID);
   EXPECT_EQ(StateFFPKey_ElementCount(&vk), 2u);
   EXPECT_EQ(vk.specularEnable, 1u);
   // Eight planes were enabled, but the key keeps only the low six bits.
   EXPECT_EQ(vk.clipPlaneEnable, 0x3fu);
   EXPECT_EQ(vk.projectedStages, 0x2u);
   EXPECT_EQ(vk.stageCoords[1].transformFlags, 3u);
   // This test never sets a coordinate index; stage 1 uses set 1 by default.
   EXPECT_EQ(vk.stageCoords[1].texCoordIndex, 1u);
   EXPECT_EQ(vk.topologyClass, STATEFFPKEY_TOPOLOGY_TRIANGLES);
   EXPECT_EQ(vk.vsInputsSupplied, 0xFFFFu);
   EXPECT_EQ(StateFFPKey_SamplerDim(&pk, 0), STATEFFPKEY_DIM_2D);
   EXPECT_EQ(StateFFPKey_SamplerDim(&pk, 3), STATEFFPKEY_DIM_CUBE);
   EXPECT_EQ(StateFFPKey_SamplerDim(&pk, 1), STATEFFPKEY_DIM_NONE);
   /* Stage 0 modulates its texture with diffuse; stage 1 has no texture and ends the chain. */
   EXPECT_EQ(pk.stageCount, 1u);
   EXPECT_EQ(vk.texturedStages, 0x1u);
   const uint8 defaultMap[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
   EXPECT_EQ(memcmp(pk.sm2InputMap, defaultMap, 10), 0);
   uint32 flags;
   memcpy(&flags, &vk, 4);
   // The pixel key carries a copy of the first 32-bit word of the vertex key, so a change to those
   // vertex flags changes the pixel key too.
   EXPECT_EQ(pk.vertexFlags, flags);
   EXPECT_EQ(StateFFPKey_GetVertexKey(&block), &block);
}

/* One state change and the fields it must (or must not) give. */
TEST_F(FFPKeyTest, RenderStatesToFields)
{
   // One row: set edits the freshly reset fixture, check looks at the block built from it, and
   // primitiveType stays at triangles unless the row gives another.
   struct Case {
      const char *name;
      std::function<void(FFPKeyTest *)> set;
      std::function<void(const StateFFPKeyBlock &)> check;
      uint32 primitiveType = 1;
   };
   const Case cases[] = {
      {"alpha test ALWAYS reads as no test",
       [](FFPKeyTest *t) {
          t->SetRS(QEL3dRS::ALPHATESTENABLE, 1);
          // Function 8 passes every pixel, so it is keyed like a disabled test and needs no
          // program of its own.
          t->SetRS(QEL3dRS::ALPHAFUNC, 8);
       },
       [](const StateFFPKeyBlock &b) { EXPECT_EQ(b.pixel.alphaFunc, 0u); }},
      {"alpha test GREATER",
       [](FFPKeyTest *t) {
          t->SetRS(QEL3dRS::ALPHATESTENABLE, 1);
          t->SetRS(QEL3dRS::ALPHAFUNC, 5);
       },
       [](const StateFFPKeyBlock &b) { EXPECT_EQ(b.pixel.alphaFunc, 5u); }},
      {"alpha test dropped by the caps",
       [](FFPKeyTest *t) {
          t->SetRS(QEL3dRS::ALPHATESTENABLE, 1);
          t->SetRS(QEL3dRS::ALPHAFUNC, 5);
          t->caps.noAlphaTestInKey = 1;
       },
       [](const StateFFPKeyBlock &b) { EXPECT_EQ(b.pixel.alphaFunc, 0u); }},
      {"fog function outside 1-3 keeps fog on with mode 0",
       [](FFPKeyTest *t) {
          t->SetRS(QEL3dRS::FOGENABLE, 1);
          // The low half of FOGMODE holds the fog function, and 7 is not one of the three known
          // ones. Fog must stay enabled while the mode falls back to 0.
          t->SetRS(QEL3dRS::FOGMODE, 7);
       },
       [](const StateFFPKeyBlock &b) {
          EXPECT_EQ(b.vertex.fogEnable, 1u);
          EXPECT_EQ(b.vertex.vertexFogMode, 0u);
       }},
      {"per-pixel exp2 fog with a perspective projection",
       [](FFPKeyTest *t) {
          t->SetRS(QEL3dRS::FOGENABLE, 1);
          // The high half says where fog is evaluated: with 2 there, the function in the low half
          // goes to pixelFogMode and vertexFogMode stays 0. Here that function is 2, exp2.
          t->SetRS(QEL3dRS::FOGMODE, 2 | (2 << 16));
          // Transform 3 is the projection, and element 11 is the term that carries z into w.
          // Setting it to non-zero makes the projection a perspective one.
          t->state->transforms[3][11] = 1.0f;
       },
       [](const StateFFPKeyBlock &b) {
          EXPECT_EQ(b.vertex.pixelFogMode, STATEFFPKEY_FOG_EXP2);
          EXPECT_EQ(b.vertex.vertexFogMode, 0u);
          EXPECT_EQ(b.vertex.perspectiveProjection, 1u);
       }},
      {"vertex linear fog, affine projection",
       [](FFPKeyTest *t) {
          t->SetRS(QEL3dRS::FOGENABLE, 1);
          t->SetRS(QEL3dRS::FOGMODE, 3);
       },
       [](const StateFFPKeyBlock &b) {
          EXPECT_EQ(b.vertex.vertexFogMode, STATEFFPKEY_FOG_LINEAR);
          EXPECT_EQ(b.vertex.perspectiveProjection, 0u);
       }},
      {"range fog keys vertex fog only",
       [](FFPKeyTest *t) {
          t->SetRS(QEL3dRS::FOGENABLE, 1);
          t->SetRS(QEL3dRS::FOGMODE, 3);
          t->SetRS(QEL3dRS::RANGEFOGENABLE, 1);
       },
       [](const StateFFPKeyBlock &b) { EXPECT_EQ(b.vertex.rangeFog, 1u); }},
      {"range fog is not keyed for table fog",
       [](FFPKeyTest *t) {
          t->SetRS(QEL3dRS::FOGENABLE, 1);
          // Function 3 with a high half of 2 is linear fog per pixel, so the range flag set below
          // must not reach the key.
          t->SetRS(QEL3dRS::FOGMODE, 3 | (2 << 16));
          t->SetRS(QEL3dRS::RANGEFOGENABLE, 1);
       },
       [](const StateFFPKeyBlock &b) {
          EXPECT_EQ(b.vertex.pixelFogMode, STATEFFPKEY_FOG_LINEAR);
          EXPECT_EQ(b.vertex.rangeFog, 0u);
       }},
      {"a minimum point size above 1 needs a size even at size 1",
       [](FFPKeyTest *t) {
          t->SetRS(QEL3dRS::POINTSIZE, F(1.0f));
          // The requested size of 1 would need nothing by itself, but the minimum raises it to 15,
          // so the decision has to look at the minimum as well.
          t->SetRS(QEL3dRS::POINTSIZEMIN, F(15.0f));
       },
       [](const StateFFPKeyBlock &b) {
          EXPECT_EQ(b.vertex.pointSizeNeeded, 1u);
          EXPECT_EQ(b.vertex.pointGeometryNeeded, 1u);
       },
       2},
      {"point size 1.0 needs no size",
       [](FFPKeyTest *t) { t->SetRS(QEL3dRS::POINTSIZE, F(1.0f)); },
       [](const StateFFPKeyBlock &b) {
          EXPECT_EQ(b.vertex.pointSizeNeeded, 0u);
          EXPECT_EQ(b.vertex.topologyClass, STATEFFPKEY_TOPOLOGY_POINTS);
       },
       2},
      {"point size 1.0001 needs one, and emulated large points a geometry program",
       [](FFPKeyTest *t) { t->SetRS(QEL3dRS::POINTSIZE, F(1.0001f)); },
       [](const StateFFPKeyBlock &b) {
          EXPECT_EQ(b.vertex.pointSizeNeeded, 1u);
          EXPECT_EQ(b.vertex.pointGeometryNeeded, 1u);
       },
       2},
      {"point scaling without PSIZE: large points only by the fill terms",
       [](FFPKeyTest *t) {
          // A size of 4 is large, yet with scaling on and no PSIZE element in the declaration the
          // geometry bit must stay clear, unlike in the unscaled case above.
          t->SetRS(QEL3dRS::POINTSIZE, F(4.0f));
          t->SetRS(QEL3dRS::POINTSCALEENABLE, 1);
       },
       [](const StateFFPKeyBlock &b) { EXPECT_EQ(b.vertex.pointGeometryNeeded, 0u); },
       2},
      {"sprites: emulated, the coordinate at slot 3",
       [](FFPKeyTest *t) { t->SetRS(QEL3dRS::POINTSPRITEENABLE, 1); },
       [](const StateFFPKeyBlock &b) {
          EXPECT_EQ(b.vertex.spriteEmulation, 1u);
          EXPECT_EQ(b.vertex.spriteTexCoordSlot, 3u);
       },
       2},
      {"point fill of triangles with depth bias",
       [](FFPKeyTest *t) {
          // Fill mode 1 draws the triangles as points. The geometry bit must be set here even
          // though the caps offer native point fill, with a depth bias, Z enabled and a depth
          // surface bound.
          t->SetRS(QEL3dRS::FILLMODE, 1);
          t->caps.nativePointFill = 1;
          t->SetRS(QEL3dRS::DEPTHBIAS, F(0.5f));
          t->SetRS(QEL3dRS::ZENABLE, 1);
          t->state->renderTargets[0].sid = kDepthTarget;
       },
       [](const StateFFPKeyBlock &b) { EXPECT_EQ(b.vertex.pointGeometryNeeded, 1u); }},
      {"output gamma on a 565 target",
       [](FFPKeyTest *t) {
          t->SetRS(QEL3dRS::OUTPUTGAMMA, F(2.2f));
          t->state->renderTargets[2].sid = kColorTarget;
          gColorFormat = SVGA3D_R5G6B5;
       },
       [](const StateFFPKeyBlock &b) { EXPECT_EQ(b.pixel.outputGamma, 1u); }},
      {"output gamma on an A8R8G8B8 target",
       [](FFPKeyTest *t) {
          t->SetRS(QEL3dRS::OUTPUTGAMMA, F(2.2f));
          t->state->renderTargets[2].sid = kColorTarget;
       },
       [](const StateFFPKeyBlock &b) { EXPECT_EQ(b.pixel.outputGamma, 0u); }},
      {"output gamma without a colour target",
       [](FFPKeyTest *t) {
          t->SetRS(QEL3dRS::OUTPUTGAMMA, F(2.2f));
          // The callback would answer 565, but no colour target is bound, so that format must not
          // count.
          gColorFormat = SVGA3D_R5G6B5;
       },
       [](const StateFFPKeyBlock &b) { EXPECT_EQ(b.pixel.outputGamma, 0u); }},
      {"light counts by type",
       [](FFPKeyTest *t) {
          const uint32 types[8] = {4, 1, 3, 1, 2, 1, 1, 1};
          // Lights 0, 2, 3 and 4 are on, with types 4, 3, 1 and 2. That makes four lights, one of
          // them a point light, and two that are point or spot. The disabled lights are all of
          // type 1, so counting them by mistake would show in each total.
          const uint32 enabled[8] = {1, 0, 1, 1, 1, 0, 0, 0};
          for (uint32 i = 0; i < 8; i++) {
             t->state->lights[i].enabled = enabled[i];
             t->state->lights[i].data[0] = types[i];
          }
       },
       [](const StateFFPKeyBlock &b) {
          EXPECT_EQ(b.vertex.lightCount, 4u);
          EXPECT_EQ(b.vertex.pointLightCount, 1u);
          EXPECT_EQ(b.vertex.pointOrSpotLightCount, 2u);
       }},
      {"material sources only with vertex materials",
       [](FFPKeyTest *t) {
          t->SetRS(QEL3dRS::DIFFUSEMATERIALSOURCE, 1);
          // With vertex materials off, the source chosen above has no effect and must read as 0,
          // so that equivalent states share a key.
          t->SetRS(QEL3dRS::VERTEXMATERIALENABLE, 0);
       },
       [](const StateFFPKeyBlock &b) { EXPECT_EQ(b.vertex.diffuseSource, 0u); }},
      {"flat shading",
       [](FFPKeyTest *t) { t->SetRS(QEL3dRS::SHADEMODE, 1); },
       [](const StateFFPKeyBlock &b) { EXPECT_EQ(b.pixel.flatShading, 1u); }},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // Cases change the state, the caps and the colour format, so each needs the whole fixture
      // reset before its own change.
      SetUp();
      c.set(this);
      Build(c.primitiveType);
      EXPECT_TRUE(StateFFPKey_IsDrawable(&block));
      c.check(block);
   }
}

TEST_F(FFPKeyTest, GuestShadersAndPositionT)
{
   // The smallest bytecode that names a shader version: a version token, here vs_3_0, and the end
   // token. The arrays are static because the state refers to them by pointer.
   static const uint32 vs3[2] = {0xFFFE0300, 0x0000FFFF};
   static const uint32 ps2[2] = {0xFFFF0200, 0x0000FFFF};
   /* Fog with a vs_3_0 bound is not keyed. */
   state->shaders[0] = {5, sizeof vs3, vs3};
   SetRS(QEL3dRS::FOGENABLE, 1);
   // Stays off for the rest of this test, unlike the fixture's default.
   caps.semanticLinkage = 0;
   Build();
   EXPECT_EQ(block.vertex.fogEnable, 0u);
   EXPECT_EQ(block.vertex.vsId, 5u);

   /* POSITIONT of index 1 keeps the shader; of index 0 the fixed-function path takes over. */
   decl = {Element(STATEFFPKEY_USAGE_POSITIONT, 1)};
   Build();
   EXPECT_EQ(block.vertex.vsId, 5u);
   decl = {Element(STATEFFPKEY_USAGE_POSITIONT, 0)};
   Build();
   EXPECT_EQ(block.vertex.preTransformed, 1u);
   // Shader 5 is still bound in the state; the key drops it because the vertices are already
   // transformed.
   EXPECT_EQ(block.vertex.vsId, SVGA3D_INVALID_ID);

   /* A guest pixel shader: every stage counts as textured. */
   state->shaders[1] = {6, sizeof ps2, ps2};
   Build();
   EXPECT_EQ(block.pixel.psId, 6u);
   // All eight bits are set although no texture is bound in this test.
   EXPECT_EQ(block.vertex.texturedStages, 0xFFu);
}

TEST_F(FFPKeyTest, UpdateRebuildsOnlyWhenAKeyedInputChanged)
{
   Build();
   StateFFPKeyBlock before = block;

   // SetUp marked everything dirty, so the bits are cleared here to see what Update decides
   // without them.
   memset(&dirty, 0, sizeof dirty);
   EXPECT_FALSE(Update());
   DirtyRenderState(QEL3dRS::FOGCOLOR);  /* reaches programs through references */
   EXPECT_FALSE(Update());
   // An Update that returns FALSE must leave the block untouched, byte for byte.
   EXPECT_EQ(memcmp(&before, &block, sizeof block), 0);

   /* Every keyed render state, ZENABLE and DEPTHBIAS among them. */
   for (uint32 rs : {QEL3dRS::ZENABLE, QEL3dRS::DEPTHBIAS, QEL3dRS::ALPHAFUNC, QEL3dRS::WRAP15,
                     QEL3dRS::OUTPUTGAMMA, QEL3dRS::VERTEXBLEND, QEL3dRS::FILLMODE,
                     QEL3dRS::POINTSIZEMIN, QEL3dRS::RANGEFOGENABLE}) {
      // The value itself does not change. A dirty bit on a keyed state is enough for a rebuild, so
      // the result is TRUE even when the new key would be the same.
      DirtyRenderState(rs);
      EXPECT_TRUE(Update()) << rs;
   }
   memset(&dirty, 0, sizeof dirty);
   for (uint64 flag : {QEL3D_DIRTY_RENDERTARGETS, QEL3D_DIRTY_TEXTURESTAGES, QEL3D_DIRTY_MATRICES,
                       QEL3D_DIRTY_LIGHTS, QEL3D_DIRTY_SHADERS}) {
      // Assigned rather than or-ed in, so each group has to trigger the rebuild by itself.
      dirty.flags = flag;
      EXPECT_TRUE(Update()) << flag;
   }
   // With nothing dirty, only the primitive type and the declaration can cause a rebuild. Type 5
   // falls in the same topology class as type 1, whereas type 3 does not.
   dirty.flags = 0;
   EXPECT_FALSE(Update(5)) << "a strip is still a triangle";
   EXPECT_TRUE(Update(3)) << "lines";
   decl[1] = Element(STATEFFPKEY_USAGE_COLOR, 1, 4);
   EXPECT_TRUE(Update(3)) << "an element changed";
   decl.push_back(Element(STATEFFPKEY_USAGE_NORMAL, 0));
   EXPECT_TRUE(Update(3)) << "an element more";
   // The same call again returns FALSE, which shows that the rebuild stored the longer
   // declaration.
   EXPECT_FALSE(Update(3));

   /* A clear has no declaration: only dirty state rebuilds. */
   EXPECT_FALSE(StateFFPKey_UpdateVertexKey(state.get(), 0, nullptr, FALSE, &dirty, SurfaceKind,
                                            SurfaceFormat, 0, &caps, &block));
   dirty.flags = QEL3D_DIRTY_SHADERS;
   EXPECT_TRUE(StateFFPKey_UpdateVertexKey(state.get(), 0, nullptr, FALSE, &dirty, SurfaceKind,
                                           SurfaceFormat, 0, &caps, &block));
   EXPECT_EQ(block.pixel.samplerDims, 0u);
   // Primitive type 0 is accepted here because there are no elements; with a declaration the same
   // type makes the key undrawable, as a later test checks.
   EXPECT_TRUE(StateFFPKey_IsDrawable(&block));
}

TEST_F(FFPKeyTest, ThirtyTwoElementsAreNotZero)
{
   // The element count is split into five low bits and a high bit. The low bits of 32 are 0, so
   // without the high bit a full declaration would look like this empty one.
   decl.clear();
   Build();
   uint64 empty = StateFFPKey_HashVertex(&block.vertex);
   StateFFPKeyBlock emptyKey = block;
   decl.assign(32, Element(STATEFFPKEY_USAGE_TEXCOORD, 0, 1));
   decl[0] = Element(STATEFFPKEY_USAGE_POSITION, 0);
   // Nothing is dirty, so Update has to notice the change from the declaration alone.
   memset(&dirty, 0, sizeof dirty);
   EXPECT_TRUE(Update());
   EXPECT_EQ(StateFFPKey_ElementCount(&block.vertex), 32u);
   EXPECT_NE(StateFFPKey_HashVertex(&block.vertex), empty);
   EXPECT_FALSE(StateFFPKey_VertexEqual(&block.vertex, &emptyKey.vertex));
   // The stored count must read back as 32, or each draw with this declaration would rebuild the
   // key.
   EXPECT_FALSE(Update());
}

TEST_F(FFPKeyTest, StatesThatCannotBeKeyedAreNotDrawable)
{
   // Each case starts from the drawable default and makes one change that the key cannot
   // represent. Such a key must be marked undrawable instead of being cut down to something that
   // looks valid.
   struct {
      const char *name;
      std::function<void(FFPKeyTest *)> set;
      uint32 primitiveType;
   } cases[] = {
      {"primitive type 7", [](FFPKeyTest *) {}, 7},
      {"primitive type 0 with a declaration", [](FFPKeyTest *) {}, 0},
      {"vertex blend 4", [](FFPKeyTest *t) { t->SetRS(QEL3dRS::VERTEXBLEND, 4); }, 1},
      {"material source 3",
       [](FFPKeyTest *t) {
          t->SetRS(QEL3dRS::VERTEXMATERIALENABLE, 1);
          t->SetRS(QEL3dRS::EMISSIVEMATERIALSOURCE, 3);
       },
       1},
      {"wrap 16", [](FFPKeyTest *t) { t->SetRS(QEL3dRS::WRAP3, 16); }, 1},
      {"usage 14", [](FFPKeyTest *t) { t->decl.push_back(Element(14, 0)); }, 1},
      {"declaration type 17", [](FFPKeyTest *t) { t->decl.push_back(Element(5, 1, 17)); }, 1},
      {"33 elements",
       [](FFPKeyTest *t) { t->decl.assign(33, Element(STATEFFPKEY_USAGE_POSITION, 0)); }, 1},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      SetUp();
      c.set(this);
      Build(c.primitiveType);
      EXPECT_FALSE(StateFFPKey_IsDrawable(&block));
      // Update may either rebuild or leave the key alone. What counts is that an undrawable key
      // does not become drawable through it, which the next line checks in both cases.
      EXPECT_TRUE(Update(c.primitiveType) || !StateFFPKey_IsDrawable(&block));
      EXPECT_FALSE(StateFFPKey_IsDrawable(&block));
   }
   /* A good state afterwards is drawable again. */
   SetUp();
   Build();
   EXPECT_TRUE(StateFFPKey_IsDrawable(&block));
}

TEST_F(FFPKeyTest, HashesCoverWhatTheProgramsRead)
{
   static const uint32 vs2[2] = {0xFFFE0200, 0x0000FFFF};
   static const uint32 ps2[2] = {0xFFFF0200, 0x0000FFFF};
   state->shaders[0] = {5, sizeof vs2, vs2};
   state->shaders[1] = {6, sizeof ps2, ps2};
   caps.semanticLinkage = 0;
   Build();
   // Kept as the reference; the later builds are compared with it.
   StateFFPKeyBlock a = block;
   /* A stage operation is outside both the vertex and the pixel bytes of guest shaders. */
   state->textureStages[0][QEL3dTS::COLOROP] = 7;
   Build();
   // The caches hash first and compare afterwards, so keys that should share a program must agree
   // in both, and the hashes are checked along with the equalities.
   EXPECT_EQ(StateFFPKey_HashVertexBase(&a.vertex), StateFFPKey_HashVertexBase(&block.vertex));
   EXPECT_EQ(StateFFPKey_HashVertex(&a.vertex), StateFFPKey_HashVertex(&block.vertex));
   EXPECT_EQ(StateFFPKey_HashPixel(&a.pixel), StateFFPKey_HashPixel(&block.pixel));
   EXPECT_TRUE(StateFFPKey_PixelEqual(&a.pixel, &block.pixel));
   EXPECT_TRUE(StateFFPKey_VertexEqual(&a.vertex, &block.vertex));

   /* Declarations differing only in an integer type share a guest program, unless converted. */
   decl[1].type = 5;
   Build();
   EXPECT_TRUE(StateFFPKey_VertexBaseEqual(&a.vertex, &block.vertex));
   StateFFPKeyBlock ubyte = block;
   caps.convertIntegerInputs = 1;
   Build();
   StateFFPKeyBlock converted = block;
   decl[1].type = 4;
   Build();
   // Both keys were built with conversion on and differ only in the element type, 5 against 4, so
   // now they must not share a program.
   EXPECT_FALSE(StateFFPKey_VertexBaseEqual(&converted.vertex, &block.vertex));
   EXPECT_NE(StateFFPKey_HashVertexBase(&converted.vertex),
             StateFFPKey_HashVertexBase(&block.vertex));
   EXPECT_TRUE(StateFFPKey_VertexBaseEqual(&ubyte.vertex, &a.vertex));

   /* The same state in another context is another key. */
   StateFFPKeyBlock other = block;
   // Only the context id differs from the block, so the inequalities below can come from nothing
   // else.
   StateFFPKey_SetContextId(&other, 8);
   EXPECT_FALSE(StateFFPKey_VertexBaseEqual(&other.vertex, &block.vertex));
   EXPECT_FALSE(StateFFPKey_PixelEqual(&other.pixel, &block.pixel));
   EXPECT_NE(StateFFPKey_HashPixel(&other.pixel), StateFFPKey_HashPixel(&block.pixel));
}

TEST_F(FFPKeyTest, StageSummary)
{
   // After the operation and its two arguments come whether stage 0 has a texture, the expected
   // stage count and the expected mask of textured stages. Argument 4 is the texture and 3 is
   // diffuse. Selecting argument 2 with (4, 3) never reads the texture, so the stage counts even
   // with none bound; modulating the same pair reads it and ends the chain at 0.
   struct {
      const char *name;
      uint32 op, arg1, arg2;
      Bool texture;
      uint32 count, mask;
   } cases[] = {
      {"modulate texture, no texture bound", 4, 4, 3, FALSE, 0, 0},
      {"select arg 2 of diffuse, arg 1 texture", 3, 4, 3, FALSE, 1, 0},
      {"select arg 1 of texture, bound", 2, 4, 3, TRUE, 1, 1},
      {"select arg 1 of diffuse", 2, 3, 4, FALSE, 1, 0},
      {"add diffuse and texture, no texture", 5, 3, 4, FALSE, 0, 0},
      {"disabled", 1, 4, 3, TRUE, 0, 0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      StateFFPPixelKey key;
      memset(&key, 0, sizeof key);
      for (uint32 s = 0; s < 8; s++) {
         // Operation 1 disables a stage. The zero left by memset is not that value, so it is
         // written to each stage to make the chain end after stage 0.
         key.stageOps[s].colorOp = 1;
      }
      key.stageOps[0].colorOp = c.op;
      key.stageOps[0].colorArg1 = c.arg1;
      key.stageOps[0].colorArg2 = c.arg2;
      // Alpha just selects diffuse, so any texture use found comes from the colour half.
      key.stageOps[0].alphaOp = 2;
      key.stageOps[0].alphaArg1 = 3;
      key.samplerDims = c.texture ? (uint32)STATEFFPKEY_DIM_2D : 0u;
      // Starts at a value no case expects, so a count of 0 proves that the function wrote it.
      uint32 count = 99;
      EXPECT_EQ(StateFFPTrans_SummariseStages(&key, &count), c.mask);
      EXPECT_EQ(count, c.count);
   }

   /* A premodulating stage makes the next one fetch its texture. */
   StateFFPPixelKey key;
   memset(&key, 0, sizeof key);
   // Stage 0 uses operation 19 and stage 1 merely selects argument 2, the current colour, so
   // neither names a texture argument. The mask is still 0x2, as stage 1 supplies the texture for
   // stage 0. Stage 2 is disabled, which makes the count 2.
   key.stageOps[0] = {19, 0, 3, 3, 2, 0, 0, 3, 3, 0};
   key.stageOps[1] = {2, 0, 2, 2, 2, 0, 0, 2, 2, 0};
   key.stageOps[2].colorOp = 1;
   uint32 count = 0;
   EXPECT_EQ(StateFFPTrans_SummariseStages(&key, &count), 0x2u);
   EXPECT_EQ(count, 2u);
}

}  // namespace
