/*
 * The fixed-function programs on the software device: every vertex,
 * geometry and pixel program of a table of keys translates to SPIR-V that
 * the external validator accepts and loads with the validation layer on;
 * equal keys give word-identical programs and bytes outside the hashed
 * part of a key never change one.
 */
#include "tests/stateffp/ffpProgramsTest.h"
#include "tests/zngi2spirv/zngi2spirvDevice.h"

#include "public/svga3d_formats.h"

#include <functional>
#include <string>

using namespace z2stest;
using namespace ffptest;

namespace {

// The capabilities travel with the block because generation takes both, and some cases change both
// together.
struct KeyCase {
   std::string name;
   StateFFPKeyBlock block;
   Shim3DCaps caps;
};

constexpr uint32 kPos = STATEFFPKEY_USAGE_POSITION, kColor = STATEFFPKEY_USAGE_COLOR,
                 kNormal = STATEFFPKEY_USAGE_NORMAL, kTex = STATEFFPKEY_USAGE_TEXCOORD,
                 kWeight = STATEFFPKEY_USAGE_BLENDWEIGHT, kPosT = STATEFFPKEY_USAGE_POSITIONT;

std::vector<KeyCase>
VertexKeys()
{
   std::vector<KeyCase> all;
   // The order matters. The default elements go in first so that f may replace them, and Finalise
   // runs after f so that the derived fields reflect what f changed.
   auto add = [&](std::string name, std::function<void(StateFFPKeyBlock &, Shim3DCaps &)> f) {
      KeyCase c{std::move(name), DefaultBlock(), Caps()};
      SetElements(&c.block, {Packed(kPos, 0), Packed(kColor, 0)});
      f(c.block, c.caps);
      Finalise(&c.block);
      all.push_back(c);
   };
   add("position and colour", [](auto &, auto &) {});
   add("pre-transformed with a texture coordinate", [](StateFFPKeyBlock &b, auto &) {
      SetElements(&b, {Packed(kPosT, 0), Packed(kColor, 0), Packed(kTex, 0, 2)});
      b.vertex.preTransformed = 1;
      b.vertex.lightingEnable = 1;
      b.vertex.texturedStages = 1;
   });
   // 0x25 is binary 100101, which sets bits 0, 2 and 5, one bit for each plane.
   add("clip planes 0, 2, 5", [](StateFFPKeyBlock &b, auto &) { b.vertex.clipPlaneEnable = 0x25; });
   add("six clip planes without linkage", [](StateFFPKeyBlock &b, Shim3DCaps &caps) {
      b.vertex.clipPlaneEnable = 0x3f;
      caps.semanticLinkage = 0;
   });
   // The single light is counted in lightCount while the point and spot counts stay zero, which
   // makes it directional. The normal is supplied so that it is blended along with the position.
   for (uint32 blend = 1; blend <= 3; blend++) {
      add("vertex blend " + std::to_string(blend), [blend](StateFFPKeyBlock &b, auto &) {
         SetElements(&b, {Packed(kPos, 0), Packed(kWeight, 0), Packed(kNormal, 0)});
         b.vertex.vertexBlend = blend;
         b.vertex.lightingEnable = 1;
         b.vertex.lightCount = 1;
      });
   }
   add("two point, one spot, two directional lights", [](StateFFPKeyBlock &b, auto &) {
      SetElements(&b, {Packed(kPos, 0), Packed(kNormal, 0), Packed(kColor, 0), Packed(kColor, 1)});
      b.vertex.lightingEnable = 1;
      b.vertex.lightCount = 5;
      // The counts are cumulative: of five lights, 0 and 1 are point lights, 2 is the spot because
      // the point-or-spot count is 3, and 3 and 4 are directional.
      b.vertex.pointLightCount = 2;
      b.vertex.pointOrSpotLightCount = 3;
      b.vertex.localViewer = 1;
      b.vertex.normalizeNormals = 1;
      // Source 1 takes colour 0 and source 2 takes colour 1, so both colour elements have to be in
      // the list above.
      b.vertex.diffuseSource = 1;
      b.vertex.specularSource = 2;
      b.vertex.ambientSource = 1;
      b.vertex.emissiveSource = 2;
   });
   // The default elements hold just position and colour, so the lighting code has to cope with a
   // normal that is not there.
   add("lighting without normals", [](StateFFPKeyBlock &b, auto &) {
      b.vertex.lightingEnable = 1;
      b.vertex.lightCount = 2;
   });
   for (uint32 mode = 1; mode <= 3; mode++) {
      add("vertex fog " + std::to_string(mode), [mode](StateFFPKeyBlock &b, auto &) {
         b.vertex.fogEnable = 1;
         b.vertex.vertexFogMode = mode;
      });
      add("pixel fog " + std::to_string(mode), [mode](StateFFPKeyBlock &b, auto &) {
         b.vertex.fogEnable = 1;
         b.vertex.pixelFogMode = mode;
         // Perspective is on for modes 1 and 3 and off for mode 2, so both settings occur among
         // the three laws.
         b.vertex.perspectiveProjection = mode & 1;
      });
   }
   // Both fog modes stay zero, which leaves the vertex element as the source of the fog factor.
   add("fog from the FOG element", [](StateFFPKeyBlock &b, auto &) {
      SetElements(&b, {Packed(kPos, 0), Packed(STATEFFPKEY_USAGE_FOG, 0)});
      b.vertex.fogEnable = 1;
   });
   add("point size, scaled, from PSIZE", [](StateFFPKeyBlock &b, auto &) {
      SetElements(&b, {Packed(kPos, 0), Packed(STATEFFPKEY_USAGE_PSIZE, 0)});
      b.vertex.pointSizeNeeded = 1;
      b.vertex.pointScaleEnable = 1;
   });
   // Five generation modes by five flag values give 25 keys. Coordinate set 1, with three
   // components, is the one supplied, and bit 1 of projectedStages belongs to the same stage whose
   // coordinates are configured. The viewer is local for the odd modes.
   for (uint32 gen = 0; gen <= 4; gen++) {
      for (uint32 flags : {0u, 1u, 3u, 7u, 15u}) {
         add("texture coordinate generation " + std::to_string(gen) + ", transform " +
                std::to_string(flags),
             [gen, flags](StateFFPKeyBlock &b, auto &) {
                SetElements(&b, {Packed(kPos, 0), Packed(kNormal, 0), Packed(kTex, 1, 3)});
                b.vertex.texturedStages = 0x3;
                b.vertex.stageCoords[1].texCoordIndex = 1;
                b.vertex.stageCoords[1].texCoordGen = gen;
                b.vertex.stageCoords[1].transformFlags = flags;
                b.vertex.projectedStages = 0x2;
                b.vertex.localViewer = gen & 1;
             });
      }
   }
   add("tangent and binormal with linkage, integer colour", [](StateFFPKeyBlock &b, Shim3DCaps &caps) {
      StateFFPPackedElement color = Packed(kColor, 0);
      // Packed leaves conversion at zero, so it is set on a local copy before the element goes
      // into the list. The capability below has to be on as well for the conversion to be
      // requested.
      color.conversion = STATEFFPKEY_CONVERT_UNSIGNED;
      SetElements(&b, {Packed(kPos, 0), Packed(STATEFFPKEY_USAGE_TANGENT, 0),
                       Packed(STATEFFPKEY_USAGE_BINORMAL, 0), color, Packed(kTex, 9, 2)});
      caps.convertIntegerInputs = 1;
   });
   add("texture coordinate 8 passed through", [](StateFFPKeyBlock &b, Shim3DCaps &caps) {
      SetElements(&b, {Packed(kPos, 0), Packed(kTex, 8, 2), Packed(STATEFFPKEY_USAGE_TANGENT, 0)});
      caps.semanticLinkage = 0;
   });
   return all;
}

/* A stage-0 key with a 2D texture bound. */
StateFFPKeyBlock
TexturedBlock(uint32 op, uint32 arg0, uint32 arg1, uint32 arg2)
{
   // Colour and alpha get the same operation and arguments, so one key exercises both halves of
   // the stage. The caller overwrites samplerDims when it needs another dimension or a second
   // texture.
   StateFFPKeyBlock b = DefaultBlock();
   b.pixel.samplerDims = STATEFFPKEY_DIM_2D;
   StateFFPStageOps &s = b.pixel.stageOps[0];
   s.colorOp = op;
   s.colorArg0 = arg0;
   s.colorArg1 = arg1;
   s.colorArg2 = arg2;
   s.alphaOp = op;
   s.alphaArg0 = arg0;
   s.alphaArg1 = arg1;
   s.alphaArg2 = arg2;
   return b;
}

std::vector<KeyCase>
PixelKeys()
{
   std::vector<KeyCase> all;
   // The block is taken by value, so Finalise changes the copy. It also recomputes stageCount,
   // which is why the cases that fill in stage 1 do not set the count themselves.
   auto add = [&](std::string name, StateFFPKeyBlock b, Shim3DCaps caps = Caps()) {
      Finalise(&b);
      all.push_back({std::move(name), b, caps});
   };
   add("diffuse only", DefaultBlock());
   // All 32 values are tried, whether or not they name an operation, and each must still give a
   // program that translates and loads.
   for (uint32 op = 0; op < 32; op++) {
      add("operation " + std::to_string(op),
          TexturedBlock(op, ARG_SPECULAR, ARG_TEXTURE, ARG_DIFFUSE));
   }
   // Six sources by four modifier sets give 24 keys. The modifiers are flag bits above the source
   // number: source 3 with both is 3 | 0x10 | 0x20 = 0x33.
   for (uint32 src = 1; src <= 6; src++) {
      for (uint32 mod : {0u, (uint32)ARG_ALPHA, (uint32)ARG_COMPLEMENT,
                         (uint32)(ARG_ALPHA | ARG_COMPLEMENT)}) {
         add("argument " + std::to_string(src) + " modifier " + std::to_string(mod),
             TexturedBlock(4, 0, src | mod, ARG_TEXTURE));
      }
   }
   // A bump stage shifts the coordinates of the stage after it, so stage 1 has to sample a texture
   // too. Each operation is built with and without projection on that second stage.
   for (uint32 bump : {14u, 24u}) {
      for (uint32 projected : {0u, 1u}) {
         StateFFPKeyBlock b = TexturedBlock(bump, 0, ARG_TEXTURE, ARG_DIFFUSE);
         // samplerDims packs three bits per stage, so stage 1 starts at bit 3.
         b.pixel.samplerDims = STATEFFPKEY_DIM_2D | (STATEFFPKEY_DIM_2D << 3);
         b.pixel.stageOps[1] = {4, 0, ARG_TEXTURE, ARG_CURRENT, 2, 0, 0, ARG_CURRENT, 0, 0};
         // projectedStages has one bit per stage; shifting by one sets the bit of stage 1, the
         // stage whose coordinates are shifted.
         b.vertex.projectedStages = (uint8)(projected << 1);
         add("bump " + std::to_string(bump) + " projected " + std::to_string(projected), b);
      }
   }
   {
      StateFFPKeyBlock b = TexturedBlock(19, 0, ARG_TEXTURE, ARG_DIFFUSE);
      b.pixel.samplerDims = STATEFFPKEY_DIM_2D | (STATEFFPKEY_DIM_CUBE << 3);
      // Stage 1 has no texture argument of its own. Premodulate in stage 0 brings in the texture
      // of the next stage, so a cube dimension still has to be given there.
      b.pixel.stageOps[1] = {2, 0, ARG_CURRENT, 0, 2, 0, 0, ARG_CURRENT, 0, 0};
      add("premodulate, then a cube stage that reads CURRENT", b);
   }
   for (uint32 dim : {STATEFFPKEY_DIM_VOLUME, STATEFFPKEY_DIM_CUBE, STATEFFPKEY_DIM_DEPTH}) {
      StateFFPKeyBlock b = TexturedBlock(2, 0, ARG_TEXTURE, 0);
      b.pixel.samplerDims = dim;
      add("dimension " + std::to_string(dim), b);
   }
   for (uint32 f = 1; f <= 7; f++) {
      StateFFPKeyBlock b = DefaultBlock();
      b.pixel.alphaFunc = f;
      add("alpha function " + std::to_string(f), b);
   }
   // Four modes by two kinds of linkage give eight keys. Mode 0 keeps fog enabled without a law
   // per pixel. Specular is on too, so the program has both the specular add and the fog blend to
   // fit in.
   for (uint32 mode = 0; mode <= 3; mode++) {
      for (Bool linkage : {TRUE, FALSE}) {
         StateFFPKeyBlock b = DefaultBlock();
         b.vertex.fogEnable = 1;
         b.vertex.specularEnable = 1;
         b.vertex.pixelFogMode = mode;
         b.vertex.perspectiveProjection = mode & 1;
         Shim3DCaps caps = Caps();
         caps.semanticLinkage = linkage;
         add("fog " + std::to_string(mode) + (linkage ? "" : " by semantic"), b, caps);
      }
   }
   // The list mixes formats with alpha, without alpha, luminance and block compressed, because a
   // colour-key comparison depends on which channels a format stores and how precisely.
   for (uint32 format : {SVGA3D_A8R8G8B8, SVGA3D_X8R8G8B8, SVGA3D_R5G6B5, SVGA3D_X1R5G5B5,
                         SVGA3D_A1R5G5B5, SVGA3D_A4R4G4B4, SVGA3D_LUMINANCE8, SVGA3D_DXT1}) {
      StateFFPKeyBlock b = TexturedBlock(2, 0, ARG_TEXTURE, 0);
      b.pixel.samplers[0].colorKeyEnable = 1;
      b.pixel.samplers[0].format = format;
      add("colour key of format " + std::to_string(format), b);
   }
   {
      StateFFPKeyBlock b = DefaultBlock();
      b.pixel.outputGamma = 1;
      b.pixel.flatShading = 1;
      // 0xFF marks the input as absent, while the stage below still asks for specular; the
      // generator must find a substitute instead of reading an undeclared input.
      b.pixel.sm2InputMap[1] = 0xFF;
      b.pixel.stageOps[0].colorArg1 = ARG_SPECULAR;
      add("output gamma, flat, no specular input", b);
   }
   return all;
}

/* Geometry keys, each with the vertex program whose outputs it reads. */
std::vector<KeyCase>
GeometryKeys()
{
   std::vector<KeyCase> all;
   // Works like the helper in VertexKeys, but starts with two colours, a texture coordinate and a
   // point size, so that the geometry program has more than a position to carry through.
   auto add = [&](std::string name, std::function<void(StateFFPKeyBlock &, Shim3DCaps &)> f) {
      KeyCase c{std::move(name), DefaultBlock(), Caps()};
      SetElements(&c.block, {Packed(kPos, 0), Packed(kColor, 0), Packed(kColor, 1),
                             Packed(kTex, 0, 2), Packed(STATEFFPKEY_USAGE_PSIZE, 0)});
      f(c.block, c.caps);
      Finalise(&c.block);
      all.push_back(c);
   };
   add("points passed through", [](StateFFPKeyBlock &b, auto &) {
      b.vertex.topologyClass = STATEFFPKEY_TOPOLOGY_POINTS;
   });
   add("large points", [](StateFFPKeyBlock &b, auto &) {
      b.vertex.topologyClass = STATEFFPKEY_TOPOLOGY_POINTS;
      b.vertex.pointGeometryNeeded = 1;
      b.vertex.pointSizeNeeded = 1;
   });
   add("sprites over a texture coordinate", [](StateFFPKeyBlock &b, auto &) {
      b.vertex.topologyClass = STATEFFPKEY_TOPOLOGY_POINTS;
      b.vertex.spriteEmulation = 1;
      b.vertex.spriteTexCoordSlot = 3;
      b.vertex.texturedStages = 1;
   });
   add("sprites without one, by semantic", [](StateFFPKeyBlock &b, Shim3DCaps &caps) {
      b.vertex.topologyClass = STATEFFPKEY_TOPOLOGY_POINTS;
      b.vertex.spriteEmulation = 1;
      caps.semanticLinkage = 0;
   });
   add("wrapped lines", [](StateFFPKeyBlock &b, auto &) {
      b.vertex.topologyClass = STATEFFPKEY_TOPOLOGY_LINES;
      b.vertex.wrapModes = 0x3;
      b.vertex.texturedStages = 1;
   });
   add("wrapped flat triangles", [](StateFFPKeyBlock &b, auto &) {
      b.vertex.wrapModes = 0xF;
      b.vertex.texturedStages = 1;
   });
   // topologyClass stays at triangles, so the point geometry here comes from the fill mode and not
   // from the primitive type.
   add("triangles in point fill", [](StateFFPKeyBlock &b, auto &) {
      b.vertex.pointGeometryNeeded = 1;
      b.vertex.pointSizeNeeded = 1;
   });
   add("clipped triangles without linkage", [](StateFFPKeyBlock &b, Shim3DCaps &caps) {
      b.vertex.clipPlaneEnable = 0x3f;
      b.vertex.wrapModes = 0x5;
      b.vertex.texturedStages = 1;
      caps.semanticLinkage = 0;
   });
   return all;
}

// The failed assertions inside Check end that call and not the test, so the loops below go on to
// the next key and one run reports each key that fails.
class FFPProgramsOnDevice : public OnDevice {
protected:
   /* Translates, validates and loads one program. */
   void Check(uint32 stage, const Generated &g)
   {
      ASSERT_TRUE(g.ok);
      ZNGI2SpirvBindingLayout layout = Layout();
      // The scratch constant file is sized by the program's state references. A program without
      // references still gets one entry, because an array of size zero cannot be declared.
      layout.constFileSize[ZNGI2SPIRV_CONST_SCRATCH] = (uint16)std::max(1u, g.refs.numRefs);
      ZNGI2SpirvVariantKey key = Key(stage);
      if (stage == ZNGI_KIND_FRAG) {
         // Render targets concern pixel programs alone, so the other stages keep the default
         // variant key.
         key.rtBound = 1;
      }
      spirvtest::Words spirv = Translate(stage, g.words, key, Device(), layout);
      ASSERT_NE(spirv->wordCount, 0u) << LogText();
      EXPECT_SPIRV_VALID(spirv);
      VkShaderModule m = Module(spirv);
      ASSERT_NE(m, VK_NULL_HANDLE);
      VK.DestroyShaderModule(dev->device, m, VK.allocator);
   }
};

TEST_F(FFPProgramsOnDevice, VertexProgramsOfATableOfKeys)
{
   for (const KeyCase &c : VertexKeys()) {
      SCOPED_TRACE(c.name);
      Check(ZNGI_KIND_VERT, VertexProgram(c.block, c.caps));
   }
}

TEST_F(FFPProgramsOnDevice, PixelProgramsOfATableOfKeys)
{
   for (const KeyCase &c : PixelKeys()) {
      SCOPED_TRACE(c.name);
      Check(ZNGI_KIND_FRAG, PixelProgram(c.block, c.caps));
   }
}

TEST_F(FFPProgramsOnDevice, GeometryProgramsOfATableOfKeys)
{
   for (const KeyCase &c : GeometryKeys()) {
      SCOPED_TRACE(c.name);
      // The geometry program reads the outputs of the vertex program, so that is generated first
      // from the same key and capabilities. This assertion stands in the test body and so ends the
      // whole test when it fails.
      Generated vs = VertexProgram(c.block, c.caps);
      ASSERT_TRUE(vs.ok);
      Check(ZNGI_KIND_GEOM, GeometryProgram(c.block, c.caps, vs.signature));
   }
   /* An expanded triangle program whose vertex program has no position faces one way. */
   StateFFPKeyBlock b = DefaultBlock();
   b.vertex.pointGeometryNeeded = 1;
   // The signature is written by hand because it must lack a position: its single entry is a
   // colour.
   ZNGISignature sig{};
   sig.count = 1;
   sig.entries[0] = {1, ZNGI_SEM_COLOR, 0, ZNGI_MASK_XYZW};
   Check(ZNGI_KIND_GEOM, GeometryProgram(b, Caps(), sig));
}

/* Programs depend on the hashed bytes of their key and on nothing else. */
TEST_F(FFPProgramsOnDevice, EqualKeysGiveEqualWordsAndUnhashedBytesChangeNothing)
{
   for (const KeyCase &c : VertexKeys()) {
      SCOPED_TRACE(c.name);
      Generated a = VertexProgram(c.block, c.caps);
      StateFFPKeyBlock other = c.block;
      /* Element words beyond the count and the geometry part are not vertex-program bytes. */
      uint32 n = StateFFPKey_ElementCount(&other.vertex);
      // With two elements, for example, slots 2 and up are filled with a normal. A generator that
      // ignored the count would see it and emit different words.
      for (uint32 i = n; i < STATEFFPKEY_MAX_ELEMENTS; i++) {
         other.vertex.elements[i] = Packed(STATEFFPKEY_USAGE_NORMAL, 0);
      }
      other.vertex.wrapModes = ~0ull;
      other.vertex.spriteEmulation = 1;
      other.pixel.stageOps[5].colorOp = 7;
      // Checked before the words are compared: if the two keys did not count as equal, identical
      // programs would say nothing about the key's rule.
      ASSERT_TRUE(StateFFPKey_VertexBaseEqual(&c.block.vertex, &other.vertex));
      Generated b = VertexProgram(other, c.caps);
      EXPECT_EQ(a.words, b.words);
      // The state references have to agree as well, since the same words fed from different state
      // would compute something else.
      EXPECT_EQ(memcmp(a.refs.refs, b.refs.refs, sizeof a.refs.refs), 0);
   }
   for (const KeyCase &c : GeometryKeys()) {
      SCOPED_TRACE(c.name);
      // One signature, taken from the unchanged key, serves both geometry programs, so any
      // difference between them must come from the key.
      ZNGISignature sig = VertexProgram(c.block, c.caps).signature;
      Generated a = GeometryProgram(c.block, c.caps, sig);
      StateFFPKeyBlock other = c.block;
      for (uint32 i = StateFFPKey_ElementCount(&other.vertex); i < STATEFFPKEY_MAX_ELEMENTS; i++) {
         other.vertex.elements[i] = Packed(STATEFFPKEY_USAGE_COLOR, 1);
      }
      other.pixel.alphaFunc = 3;
      other.pixel.stageOps[0].colorOp = 13;
      // Repeats the last step of Finalise, so that the pixel key's copy of the vertex flags
      // matches the edited block.
      memcpy(&other.pixel.vertexFlags, &other.vertex, 4);
      // This compares the full vertex key, unlike the base comparison above, because the wrap and
      // sprite fields do shape a geometry program.
      ASSERT_TRUE(StateFFPKey_VertexEqual(&c.block.vertex, &other.vertex));
      EXPECT_EQ(a.words, GeometryProgram(other, c.caps, sig).words);
   }
   for (const KeyCase &c : PixelKeys()) {
      SCOPED_TRACE(c.name);
      Generated a = PixelProgram(c.block, c.caps);
      StateFFPKeyBlock other = c.block;
      // Stages from stageCount on are given an operation with texture arguments, which would show
      // up in the words if the generator read past the count.
      for (uint32 s = other.pixel.stageCount; s < STATEFFPKEY_NUM_STAGES; s++) {
         other.pixel.stageOps[s] = {4, 5, 4, 4, 4, 5, 5, 4, 4, 0};
      }
      memset(other.pixel.sm3InputLayout, 0x5A, sizeof other.pixel.sm3InputLayout);
      // Changes a vertex element without running Finalise again: the pixel key takes over just the
      // first four bytes of the vertex key, and the comparison below confirms that it still
      // matches.
      other.vertex.elements[3] = Packed(STATEFFPKEY_USAGE_NORMAL, 0);
      ASSERT_TRUE(StateFFPKey_PixelEqual(&c.block.pixel, &other.pixel));
      Generated b = PixelProgram(other, c.caps);
      EXPECT_EQ(a.words, b.words);
   }
}

}  // namespace
