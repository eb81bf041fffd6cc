/*
 * Wide-line emulation against the recording fake backend: when it starts
 * and its thresholds, the vertex-shader records and their table, what a
 * draw of wide lines changes for the backend and puts back afterwards,
 * the widths and constants it uploads, and what it leaves alone.
 */
#include "tests/shim/shimTestEnv.h"

#include "hostops/shim/shim3dInt.h"

#include "public/zngiEmit.h"

#include <cmath>
#include <cstring>
#include <functional>

using namespace shimtest;

namespace {

// Stored unchanged in ctx->topology by Lines.
enum : uint32 { kTriangleList = 1, kPointList = 2, kLineList = 3, kLineStrip = 4,
                kTriangleStrip = 5 };

/* A vertex program's emitter with a colour at register 1 and the position at register 0. */
ZNGIEmitter *
VertexOutputs(bool position)
{
   // The caller owns the emitter and must release it with ZNGIEmit_Destroy. Position is declared
   // before colour, so a record that lists it last has reordered the outputs.
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   if (position) {
      ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_POSITION, 0, 0, 0xF);
   }
   ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_COLOR, 0, 1, 0xF);
   return e;
}

// Fixture with one vertex shader and one context. Tests set the render state directly in the
// context, call Draw, and compare what the backend saw during the draw with what the context holds
// afterwards.
class ShimWideLines : public ShimEnv {
protected:
   /* The shim with a device that draws lines up to 1 wide, a context and a registered VS. */
   void StartDrawing()
   {
      Start();
      // The default caps report lines of width 1, so the emulation must be on; without it the
      // shader below would have nothing to be registered with.
      ASSERT_TRUE(Shim3DGlobal.wideLinesActive);
      // Takes a real id from the shim's allocator, because Shim3D_DestroyHostShader later gives it
      // back. The shader is registered for wide lines without being defined in the backend, so
      // DefineShader calls seen by these tests come from the emulation.
      vs = Shim3DContext_TryAllocShaderId();
      ZNGIEmitter *e = VertexOutputs(true);
      Shim3DWideLines_RegisterShader(e, vs);
      // The emitter can go at once: later draws build their geometry shaders from the registered
      // record.
      ZNGIEmit_Destroy(e);
      cid = NewContext();
      ctx = Shim3DContext_Get(cid);
      ctx->shaders[SHIM3D_STAGE_VS].shaderId = vs;
      // Both sizes are powers of two, so dividing by them and multiplying back in the checks adds
      // no rounding error.
      ctx->viewports[0] = { 0, 0, 64, 32, 0, 1 };
      ctx->renderState.cullMode = 3;
   }

   // The shader is destroyed before the base class stops the shim. A test that has already
   // destroyed it must set vs to the invalid id, or it would be destroyed twice.
   void TearDown() override
   {
      if (vs != SHIM3D_INVALID_ID) {
         Shim3D_DestroyHostShader(vs);
      }
      ShimEnv::TearDown();
   }

   /* Lines of width w (smooth: both the line mode and the antialiasing mode say so). */
   void Lines(uint32 topology, float w, bool smooth = false)
   {
      // Changes the context directly and leaves fill mode, culling and winding alone, so tests set
      // those separately.
      ctx->topology = topology;
      ctx->renderState.lineWidth = w;
      ctx->renderState.lineMode = smooth ? 2 : 0;
      ctx->renderState.antialiasMode = smooth ? 2 : 0;
   }

   void Draw()
   {
      /* The caller's geometry constant buffer 0, which the draw must put back. */
      s.state.stages[SHIM3D_STAGE_GS].constantBuffers[0] = { 77, 16, 32 };
      ctx->constantBuffers[SHIM3D_STAGE_GS][0] = { 77, 16, 32 };
      // Draws two vertices from vertex 0, one line segment of a line list.
      Shim3D_DXDraw(cid, &s.state, &s.dirty, 2, 0);
   }

   /* The four floats of the last constant upload. */
   std::vector<float> LastConstants()
   {
      // Gives an empty vector when nothing was uploaded or the last upload is not four floats, so
      // a caller's size check fails before any element is read.
      const std::vector<FakeRenderOpsCall> &uploads = FakeRenderOps_State().uploads;
      if (uploads.empty() || uploads.back().bytes.size() != 16) {
         return {};
      }
      std::vector<float> f(4);
      memcpy(f.data(), uploads.back().bytes.data(), 16);
      return f;
   }

   uint32 vs = SHIM3D_INVALID_ID;
   uint32 cid = SHIM3D_INVALID_ID;
   Shim3DContext *ctx = nullptr;
   DXState s;
};

// With a device limit of 1 the thresholds are the floats just below 1.5 and 3; with limits of 8
// and 4 they are those limits. A limit of 9.9 still starts the emulation and 10 does not, and the
// preference turns it off whatever the device can do.
TEST_F(ShimWideLines, TheEmulationStartsOnlyForNarrowDeviceLinesAndTheSwitch)
{
   // The thresholds sit one float below the round number because a width must exceed them: 1.5 is
   // emulated, while a width equal to the threshold is not.
   const float below1_5 = std::nextafter(1.5f, 0.0f), below3 = std::nextafter(3.0f, 0.0f);
   const struct {
      const char *name;
      float maxWidth, maxSmooth;
      const char *pref;
      bool active;
      float threshold, smoothThreshold;
   } rows[] = {
      { "lines of 1", 1.0f, 0.0f, nullptr, true, below1_5, below3 },
      { "lines of 8, smooth of 4", 8.0f, 4.0f, nullptr, true, 8.0f, 4.0f },
      { "lines of 9.9", 9.9f, 9.9f, nullptr, true, 9.9f, 9.9f },
      { "lines of 10", 10.0f, 10.0f, nullptr, false, 0, 0 },
      { "switched off", 1.0f, 0.0f, "qel.shim.wideLines=FALSE", false, 0, 0 },
   };
   // Shows that these decimal literals name exactly the neighbouring floats, which lets a later
   // table use 2.9999998f as a width right at the smooth threshold.
   EXPECT_EQ(1.4999999f, below1_5);
   EXPECT_EQ(2.9999998f, below3);
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // Each row is a full start and stop. The caps must be in place before Start, since the
      // decision is made while the shim initialises.
      B() = Backend{};
      B().caps = VulkanCaps();
      B().caps.maxLineWidth = r.maxWidth;
      B().caps.maxSmoothLineWidth = r.maxSmooth;
      if (r.pref != nullptr) {
         Start({ r.pref });
      } else {
         Start();
      }
      EXPECT_EQ(r.active, Shim3DGlobal.wideLinesActive != 0);
      EXPECT_EQ(r.threshold, Shim3DGlobal.wideLines.threshold);
      EXPECT_EQ(r.smoothThreshold, Shim3DGlobal.wideLines.smoothThreshold);
      // The shader table has its first 512 entries as soon as the emulation is on, before any
      // shader is registered.
      EXPECT_EQ(r.active ? 512u : 0u, Shim3DGlobal.wideLines.tableSize);
      Stop();
      EXPECT_EQ(0, Shim3DGlobal.wideLinesActive);
   }
}

// Covers the life of the records: which programs get one, how the outputs are ordered, how the
// table grows for large ids and how records leave it.
TEST_F(ShimWideLines, RecordsKeepTheSignaturePositionLastAndTheTableGrows)
{
   Start();
   // Refers to the state structure, so it stays good while the table grows; w.shaders itself has
   // to be read again after each growth.
   Shim3DWideLineState &w = Shim3DGlobal.wideLines;
   ZNGIEmitter *withPosition = VertexOutputs(true);
   ZNGIEmitter *without = VertexOutputs(false);

   Shim3DWideLines_RegisterShader(without, 3);
   EXPECT_EQ(0, w.count) << "no POSITION output, no record";
   Shim3DWideLines_RegisterShader(withPosition, 3);
   ASSERT_EQ(1, w.count);
   const Shim3DWideLineShader *r = w.shaders[3];
   // Colour comes first although position was declared first and has the lower register: the
   // record moves position to the end.
   ASSERT_EQ(2u, r->count);
   EXPECT_EQ(ZNGI_SEM_COLOR, r->entries[0].semantic);
   EXPECT_EQ(ZNGI_SEM_POSITION, r->entries[1].semantic);
   EXPECT_EQ(0xF, r->entries[1].mask);
   // -1 marks a variant that has not been made; variants are created when a draw first needs them.
   for (int16 gs : r->geometryShaders) {
      EXPECT_EQ(-1, gs);
   }

   // A growing table takes one and a half times the id that did not fit, up to 16384. Id 511 fits
   // in 512; 600 gives 900; 900 is just outside that and gives 1350; 10924 would give 16386 and is
   // capped; 16383 is the last id that fits.
   const struct {
      uint32 id, size;
   } growth[] = { { 511, 512 }, { 600, 900 }, { 900, 1350 }, { 10924, 16384 }, { 16383, 16384 } };
   for (const auto &g : growth) {
      SCOPED_TRACE(g.id);
      Shim3DWideLines_RegisterShader(withPosition, g.id);
      EXPECT_EQ(g.size, w.tableSize);
      EXPECT_NE(nullptr, w.shaders[g.id]);
   }
   EXPECT_EQ(nullptr, w.shaders[900 - 1]) << "the new part is zero";
   // Id 3 from the start plus the five ids of the growth table.
   EXPECT_EQ(6, w.count);
   for (uint32 id : { 3u, 511u, 600u, 900u, 10924u, 16383u }) {
      Shim3DWideLines_UnregisterShader(id);
   }
   // Id 3 was removed in the loop above, and the count must not drop below zero for it.
   Shim3DWideLines_UnregisterShader(3);   /* no record: nothing */
   EXPECT_EQ(0, w.count);
   ZNGIEmit_Destroy(withPosition);
   ZNGIEmit_Destroy(without);
}

/*
 * Which draws are emulated, with what bindings at the draw, and the width
 * term of the constants (the plain term is the rounded width, the smooth
 * one the width plus 7/8 in whole eighths; lines take the sign -1 unless
 * front faces are counter-clockwise).
 */
TEST_F(ShimWideLines, ADrawOfWideLinesGetsAQuadGeometryShaderAndIsPutBackAfter)
{
   StartDrawing();
   // Worked through for a plain width of 2.5: it rounds to 3 and takes the sign -1, giving -3. A
   // smooth 4.2 plus 0.875 is 5.075, or 40 whole eighths, giving -5. Wireframe triangles stay
   // positive with either winding. Cull modes 2 and 4 become 1 for the draw, while 3 is kept.
   const struct {
      const char *name;
      uint32 topology;
      float width;
      bool smooth;
      uint8 fill, cull, winding;
      bool emulated;
      float term;        /* constants[1] * viewport height */
      uint8 drawCull;
   } rows[] = {
      { "plain line list 1.5", kLineList, 1.5f, false, 3, 3, 1, true, -2.0f, 3 },
      { "plain 1.4", kLineList, 1.4f, false, 3, 3, 1, false, 0, 0 },
      { "plain 2.5 rounds away from zero", kLineStrip, 2.5f, false, 3, 3, 1, true, -3.0f, 3 },
      { "plain 2.4", kLineStrip, 2.4f, false, 3, 3, 1, true, -2.0f, 3 },
      { "counter-clockwise fronts", kLineList, 2.4f, false, 3, 3, 2, true, 2.0f, 3 },
      { "front culling is off for lines", kLineList, 4.0f, false, 3, 2, 1, true, -4.0f, 1 },
      { "cull mode 4 too", kLineList, 4.0f, false, 3, 4, 1, true, -4.0f, 1 },
      { "smooth 3.0 is 31 eighths", kLineList, 3.0f, true, 3, 3, 1, true, -3.875f, 3 },
      { "smooth 4.2 is 40 eighths", kLineList, 4.2f, true, 3, 3, 1, true, -5.0f, 3 },
      { "smooth at the threshold", kLineList, 2.9999998f, true, 3, 3, 1, false, 0, 0 },
      { "wireframe triangles", kTriangleList, 3.0f, false, 2, 3, 1, true, 3.0f, 3 },
      { "wireframe strip", kTriangleStrip, 3.0f, false, 2, 3, 2, true, 3.0f, 3 },
      { "solid triangles", kTriangleList, 3.0f, false, 3, 3, 1, false, 0, 0 },
      { "points", kPointList, 3.0f, false, 3, 3, 1, false, 0, 0 },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Lines(r.topology, r.width, r.smooth);
      ctx->renderState.fillMode = r.fill;
      ctx->renderState.cullMode = r.cull;
      ctx->renderState.frontWinding = r.winding;
      Draw();
      ASSERT_FALSE(B().drawBindings.empty());
      // The bindings are copied, but d refers into drawDirty and is good just until the next draw
      // appends to it.
      const DrawBindings seen = B().drawBindings.back();
      const Shim3DDirtyState &d = B().drawDirty.back();
      // A draw left alone reaches the backend with the caller's own fill mode and constant buffer,
      // and with no geometry shader.
      if (!r.emulated) {
         EXPECT_EQ(SHIM3D_INVALID_ID, seen.geometryShader);
         EXPECT_EQ(r.fill, seen.fillMode);
         EXPECT_EQ(77u, seen.geometryCB0.sid);
         continue;
      }
      EXPECT_NE(SHIM3D_INVALID_ID, seen.geometryShader);
      // The quads have to be filled, so wireframe triangles with fill mode 2 are drawn with 3 as
      // well.
      EXPECT_EQ(3, seen.fillMode);
      EXPECT_EQ(r.drawCull, seen.cullMode);
      EXPECT_EQ(Shim3DGlobal.wideLines.constantSid, seen.geometryCB0.sid);
      // Four floats, the same size LastConstants expects.
      EXPECT_EQ(16u, seen.geometryCB0.size);
      // The backend learns of the swapped shader and constant buffer from these marks; without
      // them it could keep using the earlier bindings.
      EXPECT_TRUE(d.flags & SHIM3D_DIRTY_SHADERS);
      EXPECT_TRUE(d.flags & SHIM3D_DIRTY_SHADER_CONST_BUFFER);
      EXPECT_TRUE(d.shaderStages & (1u << SHIM3D_STAGE_GS));
      EXPECT_TRUE(d.stages[SHIM3D_STAGE_GS].constantBufferMask & 1u);
      /* A changed mode is marked (an earlier restore may have marked it already). */
      if (r.fill != 3) {
         EXPECT_TRUE(d.renderStates & SHIM3D_RS_BIT(SHIM3D_RS_FILL_MODE));
      }
      if (r.drawCull != r.cull) {
         EXPECT_TRUE(d.renderStates & SHIM3D_RS_BIT(SHIM3D_RS_CULL_MODE));
      }

      /* Put back, and marked again for the next draw. */
      EXPECT_EQ(SHIM3D_INVALID_ID, ctx->shaders[SHIM3D_STAGE_GS].shaderId);
      EXPECT_EQ(r.fill, ctx->renderState.fillMode);
      EXPECT_EQ(r.cull, ctx->renderState.cullMode);
      EXPECT_EQ(77u, ctx->constantBuffers[SHIM3D_STAGE_GS][0].sid);
      EXPECT_EQ(16u, ctx->constantBuffers[SHIM3D_STAGE_GS][0].offset);
      // The fake backend cleared the change record during the draw, so a bit found here was set by
      // the restore. It makes the next draw bind the caller's geometry stage again.
      EXPECT_TRUE(ctx->dirty.shaderStages & (1u << SHIM3D_STAGE_GS));

      const std::vector<float> c = LastConstants();
      ASSERT_EQ(4u, c.size());
      // For a smooth width of 3.0 the term is -3.875, so c[1] is -3.875/32 and c[0] is +3.875/64:
      // the two have opposite signs here, unlike in the plain case.
      if (r.smooth) {
         EXPECT_FLOAT_EQ(r.term, c[1] * 32) << "{-w/W, w/H, 1/W, 1/H}";
         EXPECT_FLOAT_EQ(-r.term, c[0] * 64);
         EXPECT_FLOAT_EQ(1.0f / 64, c[2]);
         EXPECT_FLOAT_EQ(1.0f / 32, c[3]);
      } else {
         EXPECT_FLOAT_EQ(r.term, c[1] * 32) << "{w/W, w/H, W, H}";
         EXPECT_FLOAT_EQ(r.term, c[0] * 64);
         EXPECT_EQ(64.0f, c[2]);
         EXPECT_EQ(32.0f, c[3]);
      }
   }
   /* The variants drawn, each made once: plain, smooth, wireframe. */
   const Shim3DWideLineShader *rec = Shim3DGlobal.wideLines.shaders[vs];
   // Index 0 is plain, 1 smooth and 2 wireframe. No row needs the fourth variant, so it stays at
   // -1.
   EXPECT_GE(rec->geometryShaders[0], 0);
   EXPECT_GE(rec->geometryShaders[1], 0);
   EXPECT_GE(rec->geometryShaders[2], 0);
   EXPECT_EQ(-1, rec->geometryShaders[3]);
   // Ten rows are emulated, yet three geometry shaders are defined: later draws reuse the variant
   // stored in the record.
   EXPECT_EQ(3, std::count(B().zngiStages.begin(), B().zngiStages.end(), SHIM3D_STAGE_GS));
}

/*
 * The antialiasing mode byte alone makes a line smooth: it picks the
 * threshold as well as the variant, whatever the line mode says.
 */
TEST_F(ShimWideLines, TheAntialiasingModePicksThresholdAndVariant)
{
   StartDrawing();
   // Width 2.0 lies between the plain threshold of about 1.5 and the smooth one of about 3, so
   // whether it is emulated shows which threshold was used. Width 3.5 exceeds both and shows the
   // variant instead. Mode 1 counts as plain.
   const struct {
      const char *name;
      uint8 antialiasMode, lineMode;
      float width;
      bool emulated;
      uint32 variant;
   } rows[] = {
      { "antialiased, plain line mode, below the smooth threshold", 2, 0, 2.0f, false, 0 },
      { "antialiased, plain line mode, above it", 2, 0, 3.5f, true, 1 },
      { "not antialiased, smooth line mode, above the plain threshold", 0, 2, 2.0f, true, 0 },
      { "multisampled", 1, 1, 2.0f, true, 0 },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Lines(kLineList, r.width);
      // Set after Lines, which resets both modes to 0 for a plain line.
      ctx->renderState.antialiasMode = r.antialiasMode;
      ctx->renderState.lineMode = r.lineMode;
      Draw();
      ASSERT_FALSE(B().drawBindings.empty());
      const DrawBindings seen = B().drawBindings.back();
      const Shim3DWideLineShader *rec = Shim3DGlobal.wideLines.shaders[vs];
      if (!r.emulated) {
         EXPECT_EQ(SHIM3D_INVALID_ID, seen.geometryShader);
         continue;
      }
      // Compared after the draw, because the draw is what creates the variant and stores its id in
      // the record.
      EXPECT_EQ((uint32)rec->geometryShaders[r.variant], seen.geometryShader);
   }
}

// Each step changes one input and counts uploads: repeating a draw adds none, a new viewport
// height adds one, a width that rounds to the same value adds none and a new rounded width adds
// one.
TEST_F(ShimWideLines, TheConstantsAreUploadedOnlyWhenWidthOrViewportChange)
{
   StartDrawing();
   Lines(kLineList, 2.0f);
   size_t before = FakeRenderOps_State().uploads.size();
   /* The shim's own rings are defined at its start. */
   size_t surfaces = B().Count(SLOT(DefineSurface));
   Draw();
   Draw();
   // The second of two identical draws finds its constants already uploaded.
   EXPECT_EQ(before + 1, FakeRenderOps_State().uploads.size());
   EXPECT_EQ(surfaces + 1, B().Count(SLOT(DefineSurface))) << "one constant buffer";
   const Call *surface = B().Last(SLOT(DefineSurface));
   EXPECT_EQ(SVGA3D_BUFFER, surface->args[1]);
   EXPECT_EQ(4u, surface->args[4]) << "bound as a constant buffer";
   EXPECT_EQ(16u, surface->args[10]);
   // The height enters two of the four constants, so they differ although the width is the same.
   ctx->viewports[0].height = 16;
   Draw();
   EXPECT_EQ(before + 2, FakeRenderOps_State().uploads.size());
   // 2.2 rounds to 2, the width already uploaded, so the comparison works on the rounded value.
   Lines(kLineList, 2.2f);   /* rounds to the same width */
   Draw();
   EXPECT_EQ(before + 2, FakeRenderOps_State().uploads.size());
   Lines(kLineList, 3.0f);
   Draw();
   EXPECT_EQ(before + 3, FakeRenderOps_State().uploads.size());

   /* Stopping the shim destroys the constant buffer. */
   const uint32 sid = Shim3DGlobal.wideLines.constantSid;
   // Done by hand while the shim is still running, because the test stops it before TearDown; the
   // invalid id then tells TearDown to leave the shader alone.
   Shim3D_DestroyHostShader(vs);
   vs = SHIM3D_INVALID_ID;
   Stop();
   const Call *destroyed = B().Last(SLOT(DestroySurface));
   ASSERT_NE(nullptr, destroyed);
   // Looks at the last DestroySurface call, so the test also depends on no other surface being
   // destroyed after the constant buffer during Stop.
   EXPECT_EQ(sid, destroyed->args[0]);
}

// A geometry stage that is already in use cannot also take the quad shader, so the draw goes
// through unchanged and the log gets one message for both draws.
TEST_F(ShimWideLines, AnOwnGeometryShaderKeepsThinLinesAndSaysSoOnce)
{
   StartDrawing();
   Lines(kLineList, 4.0f);
   // Any valid-looking id will do: the fake backend just records it.
   ctx->shaders[SHIM3D_STAGE_GS].shaderId = 9;
   Draw();
   Draw();
   EXPECT_EQ(9u, B().drawBindings.back().geometryShader);
   // No variant is generated for a draw that cannot use it.
   EXPECT_EQ(0u, B().Count(SLOT(DefineShader)));
   const std::string text = log->Text();
   const std::string line = "Wide lines not supported for a state combination at draw time.";
   const size_t first = text.find(line);
   EXPECT_NE(std::string::npos, first) << text;
   EXPECT_EQ(std::string::npos, text.find(line, first + 1)) << "once";
   // Taken out again before teardown, since id 9 was not allocated by this test.
   ctx->shaders[SHIM3D_STAGE_GS].shaderId = SHIM3D_INVALID_ID;
}

TEST_F(ShimWideLines, DestroyingTheVertexShaderDestroysItsGeometryShaders)
{
   StartDrawing();
   Lines(kLineList, 4.0f);
   Draw();
   Lines(kLineList, 4.0f, true);
   Draw();
   const Shim3DWideLineShader *rec = Shim3DGlobal.wideLines.shaders[vs];
   // Read before the shader is destroyed, because the record goes away with it.
   const uint32 plain = (uint32)rec->geometryShaders[0];
   const uint32 smooth = (uint32)rec->geometryShaders[1];
   Shim3D_DestroyHostShader(vs);
   EXPECT_EQ(nullptr, Shim3DGlobal.wideLines.shaders[vs]);
   EXPECT_EQ(0, Shim3DGlobal.wideLines.count);
   std::vector<uint64> destroyed;
   for (const Call &c : B().calls) {
      if (c.slot == SLOT(DestroyShader)) {
         destroyed.push_back(c.args[0]);
      }
   }
   // The order counts: the geometry shaders are destroyed by variant index, then the vertex shader
   // they were made for.
   EXPECT_EQ((std::vector<uint64>{ plain, smooth, vs }), destroyed);
   /* The ids are free again: the lowest ones come back. */
   vs = SHIM3D_INVALID_ID;
   std::vector<uint32> again;
   for (int i = 0; i < 3; i++) {
      again.push_back(Shim3DContext_TryAllocShaderId());
   }
   // Both lists are sorted, so the test checks which ids come back and not in which order.
   std::sort(again.begin(), again.end());
   std::vector<uint32> freed = { (uint32)destroyed[0], (uint32)destroyed[1],
                                 (uint32)destroyed[2] };
   std::sort(freed.begin(), freed.end());
   EXPECT_EQ(freed, again);
   // Hands the three ids back, as no shader was made with them.
   for (uint32 id : again) {
      Shim3D_FreeShaderId(id);
   }
}

}  // namespace
