/*
 * Texture-stage programs drawn on the software device against a model of
 * the Direct3D 9 texture stages written from their definitions: every
 * operation and argument, premodulation and bump mapping, then the pixel
 * back end (alpha test, specular and fog, output gamma) and colour keys.
 * A pre-transformed quad covers the target with constant colours and
 * constant textures, so every pixel holds the model's value.
 */
#include "tests/stateffp/ffpDraw.h"

#include "public/svga3d_formats.h"

#include <bit>
#include <cmath>
#include <functional>
#include <string>

using namespace ffptest;

namespace {

using Color = std::array<float, 4>;

/* Colours chosen so that no operation lands on a rounding edge. */
const Color kDiffuse = {0.30f, 0.50f, 0.90f, 0.70f};
const Color kSpecular = {0.10f, 0.60f, 0.30f, 0.20f};
const uint32 kTexel0 = 0x99336dcc; /* 0xAABBGGRR */
const uint32 kTexel1 = 0x80c04020;
const uint32 kTextureFactor = 0x66407fbf; /* ARGB */

Color
Bytes(uint32 rgba)
{
   Color c;
   for (uint32 i = 0; i < 4; i++) {
      c[i] = (float)((rgba >> (8 * i)) & 0xFF) / 255.0f;
   }
   return c;
}

Color
Argb(uint32 argb)
{
   return {(float)((argb >> 16) & 0xFF) / 255.0f, (float)((argb >> 8) & 0xFF) / 255.0f,
           (float)(argb & 0xFF) / 255.0f, (float)(argb >> 24) / 255.0f};
}

float
Sat(float x)
{
   return std::min(1.0f, std::max(0.0f, x));
}

/* The values the stage arguments name, at one stage. */
struct StageInputs {
   Color texture, diffuse, specular, factor, current;
};

Color
Arg(const StageInputs &in, uint32 arg)
{
   Color v;
   switch (arg & 15) {
   case ARG_TFACTOR:
      v = in.factor;
      break;
   case ARG_CURRENT:
      v = in.current;
      break;
   case ARG_DIFFUSE:
      v = in.diffuse;
      break;
   case ARG_TEXTURE:
      v = in.texture;
      break;
   case ARG_SPECULAR:
      v = in.specular;
      break;
   default:
      v = {1, 1, 1, 1}; /* the stage constant */
      break;
   }
   if (arg & ARG_ALPHA) {
      v = {v[3], v[3], v[3], v[3]};
   }
   if (arg & ARG_COMPLEMENT) {
      for (float &x : v) {
         x = 1.0f - x;
      }
   }
   return v;
}

/* One Direct3D 9 texture operation on lane c of its three arguments. */
float
Operation(uint32 op, const StageInputs &in, uint32 arg0, uint32 arg1, uint32 arg2, uint32 c)
{
   const float a0 = Arg(in, arg0)[c], a1 = Arg(in, arg1)[c], a2 = Arg(in, arg2)[c];
   const float a1a = Arg(in, arg1)[3];
   switch (op) {
   case 3:
      return Sat(a2);
   case 4:
      return Sat(a1 * a2);
   case 5:
      return Sat(a1 + a2);
   case 6:
      return Sat(a1 + a2 - 0.5f);
   case 7:
      return Sat(a1 - a2);
   case 8:
      return Sat(in.texture[3] * a1 + (1 - in.texture[3]) * a2);
   case 9:
      return Sat(in.diffuse[3] * a1 + (1 - in.diffuse[3]) * a2);
   case 10:
      return Sat(in.current[3] * a1 + (1 - in.current[3]) * a2);
   case 11:
      return Sat(in.factor[3] * a1 + (1 - in.factor[3]) * a2);
   case 12:
      return Sat(2 * a1 * a2);
   case 13:
      return Sat(4 * a1 * a2);
   case 16:
      return Sat(a1 + a2 * (1 - in.texture[3]));
   case 17:
      return Sat(2 * (a1 + a2 - 0.5f));
   case 18:
      return Sat(a1 + a2 * (1 - a1));
   case 20:
      return Sat(a1a * a2 + a1);
   case 21:
      return Sat(a1 * a2 + a1a);
   case 22:
      return Sat((1 - a1a) * a2 + a1);
   case 23:
      return Sat((1 - a1) * a2 + a1a);
   case 25:
      return Sat(a1 * a2 + a0);
   case 26:
      return Sat(a0 * a1 + (1 - a0) * a2);
   default: /* 2, 19, 0 and 27-31 */
      return Sat(a1);
   }
}

/* Stage 0 with the colour and alpha operation op on (arg0, arg1, arg2). */
Color
StageModel(uint32 op, const StageInputs &in, uint32 arg0, uint32 arg1, uint32 arg2)
{
   if (op == 1 || op == 14 || op == 24) {
      return in.diffuse; /* the chain ends, or the stage only perturbs the next one */
   }
   if (op == 15) {
      Color A1 = Arg(in, arg1), A2 = Arg(in, arg2);
      float d = 0;
      for (uint32 i = 0; i < 3; i++) {
         d += (A1[i] - 0.5f) * (A2[i] - 0.5f);
      }
      float v = Sat(4 * d);
      return {v, v, v, v};
   }
   Color out;
   for (uint32 c = 0; c < 4; c++) {
      out[c] = Operation(op, in, arg0, arg1, arg2, c);
   }
   return out;
}

class FFPPixelDraw : public FFPDrawOnDevice {
protected:
   void SetUp() override
   {
      FFPDrawOnDevice::SetUp();
      block = DefaultBlock();
      SetElements(&block, {Packed(STATEFFPKEY_USAGE_POSITIONT, 0),
                           Packed(STATEFFPKEY_USAGE_COLOR, 0), Packed(STATEFFPKEY_USAGE_COLOR, 1),
                           Packed(STATEFFPKEY_USAGE_TEXCOORD, 0, 2),
                           Packed(STATEFFPKEY_USAGE_FOG, 0)});
      block.vertex.preTransformed = 1;
      state->renderStates[QEL3dRS::TEXTUREFACTOR] = kTextureFactor;
      inputs = {Bytes(kTexel0), kDiffuse, kSpecular, Argb(kTextureFactor), kDiffuse};
   }

   /* Binds a 2D texture at stage s. */
   void BindTexture(uint32 s) { block.pixel.samplerDims |= (uint64)STATEFFPKEY_DIM_2D << (3 * s); }

   /* Draws the covering quad with the current key; returns the centre pixel. */
   uint32 DrawQuad(float fog = 1.0f)
   {
      Finalise(&block);
      Shim3DCaps caps = Caps();
      DrawSetup s;
      Generated vs = VertexProgram(block, caps);
      Generated ps = PixelProgram(block, caps);
      EXPECT_TRUE(vs.ok && ps.ok);
      s.vs = {ZNGI_KIND_VERT, vs.words, vs.refs};
      s.ps = {ZNGI_KIND_FRAG, ps.words, ps.refs};
      s.numInputs = 5;
      const float corners[4][2] = {{0, 0}, {32, 0}, {0, 32}, {32, 32}};
      for (const auto &xy : corners) {
         const float v[20] = {xy[0], xy[1], 0.5f, 1.0f,
                              kDiffuse[0], kDiffuse[1], kDiffuse[2], kDiffuse[3],
                              kSpecular[0], kSpecular[1], kSpecular[2], kSpecular[3],
                              0.25f, 0.25f, 0.0f, 1.0f,
                              fog, 0, 0, 0};
         s.vertices.insert(s.vertices.end(), v, v + 20);
      }
      s.textureCount = 2;
      s.texels[0].fill(texel0);
      s.texels[1].fill(kTexel1);
      s.clear = 0x01020304;
      std::vector<uint32> pixels = Draw(s);
      EXPECT_EQ(Pixel(pixels, 0, 0), Pixel(pixels, 31, 31)) << "a constant quad";
      return Pixel(pixels, 16, 16);
   }

   void SetStage(uint32 s, uint32 op, uint32 arg0, uint32 arg1, uint32 arg2)
   {
      block.pixel.stageOps[s] = {op, arg0, arg1, arg2, op, 0, 0, 0, 0, 0};
      block.pixel.stageOps[s].alphaArg0 = arg0;
      block.pixel.stageOps[s].alphaArg1 = arg1;
      block.pixel.stageOps[s].alphaArg2 = arg2;
   }

   StageInputs inputs;
   uint32 texel0 = kTexel0;
};

TEST_F(FFPPixelDraw, EveryOperationMatchesItsDefinition)
{
   for (uint32 op = 0; op < 32; op++) {
      SCOPED_TRACE("operation " + std::to_string(op));
      BindTexture(0);
      SetStage(0, op, ARG_SPECULAR, ARG_TEXTURE, ARG_DIFFUSE);
      Color want = StageModel(op, inputs, ARG_SPECULAR, ARG_TEXTURE, ARG_DIFFUSE);
      EXPECT_TRUE(Near(DrawQuad(), want.data()));
   }
}

TEST_F(FFPPixelDraw, EveryArgumentAndModifier)
{
   BindTexture(0);
   for (uint32 src = 1; src <= 6; src++) {
      for (uint32 mod : {0u, (uint32)ARG_ALPHA, (uint32)ARG_COMPLEMENT,
                         (uint32)(ARG_ALPHA | ARG_COMPLEMENT)}) {
         SCOPED_TRACE("source " + std::to_string(src) + ", modifiers " + std::to_string(mod));
         /* Modulate by the texture, so that the stage reads it whatever the source. */
         SetStage(0, 4, 0, src | mod, ARG_TEXTURE);
         Color want = StageModel(4, inputs, 0, src | mod, ARG_TEXTURE);
         EXPECT_TRUE(Near(DrawQuad(), want.data()));
      }
   }
}

TEST_F(FFPPixelDraw, PremodulationAndBumpMapping)
{
   BindTexture(0);
   BindTexture(1);
   const Color t0 = Bytes(kTexel0), t1 = Bytes(kTexel1);

   /* Stage 0 premodulates its texel; stage 1 reads CURRENT = texel 1 x stage 0's result. */
   SetStage(0, 19, 0, ARG_TEXTURE, 0);
   SetStage(1, 2, 0, ARG_CURRENT, 0);
   Color want;
   for (uint32 c = 0; c < 4; c++) {
      want[c] = t1[c] * t0[c];
   }
   EXPECT_TRUE(Near(DrawQuad(), want.data())) << "premodulate";

   /* A bump stage leaves colour to the next stage; with luminance it scales its texel. */
   state->textureStages[0][QEL3dTS::BUMPENVLSCALE] = std::bit_cast<uint32>(0.5f);
   state->textureStages[0][QEL3dTS::BUMPENVLOFFSET] = std::bit_cast<uint32>(0.25f);
   for (uint32 op : {14u, 24u}) {
      SetStage(0, op, 0, ARG_TEXTURE, 0);
      SetStage(1, 4, 0, ARG_TEXTURE, ARG_DIFFUSE);
      float l = op == 24 ? Sat(0.5f * t0[2] + 0.25f) : 1.0f;
      for (uint32 c = 0; c < 4; c++) {
         want[c] = Sat(t1[c] * l * kDiffuse[c]);
      }
      EXPECT_TRUE(Near(DrawQuad(), want.data())) << "bump " << op;
   }
}

TEST_F(FFPPixelDraw, AlphaTestInEightBitSteps)
{
   const uint32 kClear = 0x01020304;
   /* Diffuse alpha 0.7 is 178.5, which rounds to 178. */
   struct {
      uint32 func;
      float ref;
      bool passes;
   } cases[] = {
      {1, 0.0f, false},           {2, 179.0f / 255, true},  {2, 178.0f / 255, false},
      {3, 178.0f / 255, true},    {3, 179.0f / 255, false}, {4, 178.0f / 255, true},
      {4, 177.0f / 255, false},   {5, 177.0f / 255, true},  {5, 178.0f / 255, false},
      {6, 178.0f / 255, false},   {6, 0.5f, true},          {7, 178.0f / 255, true},
      {7, 179.0f / 255, false},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE("function " + std::to_string(c.func) + ", reference " + std::to_string(c.ref));
      block.pixel.alphaFunc = c.func;
      state->renderStates[QEL3dRS::ALPHAREF] = std::bit_cast<uint32>(c.ref);
      uint32 got = DrawQuad();
      if (c.passes) {
         EXPECT_TRUE(Near(got, kDiffuse.data()));
      } else {
         EXPECT_EQ(got, kClear);
      }
   }
}

TEST_F(FFPPixelDraw, SpecularAddAndFogFromTheVertex)
{
   state->renderStates[QEL3dRS::FOGCOLOR] = 0xff204080;
   const Color fogColor = Argb(0xff204080);
   for (Bool specular : {FALSE, TRUE}) {
      for (float fog : {1.0f, 0.25f}) {
         SCOPED_TRACE("specular " + std::to_string(specular) + ", fog " + std::to_string(fog));
         block.vertex.specularEnable = specular;
         block.vertex.fogEnable = fog != 1.0f;
         Color want = kDiffuse;
         for (uint32 c = 0; c < 3; c++) {
            float v = want[c] + (specular ? kSpecular[c] : 0.0f);
            want[c] = Sat(fog * v + (1 - fog) * fogColor[c]);
         }
         EXPECT_TRUE(Near(DrawQuad(fog), want.data()));
      }
   }
}

TEST_F(FFPPixelDraw, OutputGammaFollowsTheSRGBCurve)
{
   block.pixel.outputGamma = 1;
   BindTexture(0);
   SetStage(0, 2, 0, ARG_TEXTURE, 0);
   Color want = Bytes(kTexel0);
   for (uint32 c = 0; c < 3; c++) {
      float x = want[c];
      want[c] = x <= 0.0031308f ? 12.92f * x : 1.055f * powf(x, 1.0f / 2.4f) - 0.055f;
      float cpu[3] = {x, x, x};
      StateFFPTrans_LinearToSRGB(cpu);
      EXPECT_NEAR(cpu[0], want[c], 1e-5f);
   }
   EXPECT_TRUE(Near(DrawQuad(), want.data()));
}

TEST_F(FFPPixelDraw, ColourKeysDiscardMatchingTexels)
{
   const uint32 kClear = 0x01020304;
   BindTexture(0);
   SetStage(0, 2, 0, ARG_TEXTURE, 0);
   /* The texel as an ARGB key word; one 8-bit step away in blue or red is kept. */
   const uint32 texelArgb = ((kTexel0 >> 24) << 24) | ((kTexel0 & 0xFF) << 16) |
                            (kTexel0 & 0xFF00) | ((kTexel0 >> 16) & 0xFF);
   block.pixel.samplers[0].colorKeyEnable = 1;
   block.pixel.samplers[0].format = SVGA3D_A8R8G8B8;
   for (uint32 step : {0u, 1u, 0x10000u}) {
      SCOPED_TRACE("key off by " + std::to_string(step));
      state->textureStages[0][QEL3dTS::COLOR_KEY] = texelArgb + step;
      uint32 got = DrawQuad();
      if (step == 0) {
         EXPECT_EQ(got, kClear);
      } else {
         EXPECT_TRUE(Near(got, Bytes(kTexel0).data()));
      }
   }
}

/*
 * An R5G6B5 key of pure red: the tolerance is 1/64 in red and 1/128 in
 * green, so a red three steps of 255 away is keyed out and a green three
 * steps away is not.
 */
TEST_F(FFPPixelDraw, ColourKeyToleranceFollowsTheFormat)
{
   const uint32 kClear = 0x01020304;
   BindTexture(0);
   SetStage(0, 2, 0, ARG_TEXTURE, 0);
   block.pixel.samplers[0].colorKeyEnable = 1;
   block.pixel.samplers[0].format = SVGA3D_R5G6B5;
   state->textureStages[0][QEL3dTS::COLOR_KEY] = 0xF800;
   struct {
      uint32 texel;
      bool keyed;
   } cases[] = {{0xFF0000FF, true}, {0xFF0000FC, true}, {0xFF0003FF, false}, {0xFF0000F0, false}};
   for (const auto &c : cases) {
      SCOPED_TRACE("texel " + std::to_string(c.texel));
      texel0 = c.texel;
      uint32 got = DrawQuad();
      if (c.keyed) {
         EXPECT_EQ(got, kClear);
      } else {
         EXPECT_TRUE(Near(got, Bytes(c.texel).data()));
      }
   }
}

}  // namespace
