/*
 * Guest surfaces in the replay: the definition rules of the device model,
 * the definition commands (nothing entered on a refusal), copies box by
 * box, inline uploads, LoadCaps and DebugMarker reading their trailing
 * bytes, the unload and reload of every surface around a backend switch,
 * and the invalidation after a lost renderer. The test renderer stands in
 * for the Vulkan renderer and keeps each surface's bytes where the tests
 * can read them.
 */
#include "base/preference.h"
#include "main/qelUIManagers.h"
#include "public/qelRenderOps.h"
#include "public/qelReplayPayloads.h"
#include "public/svga3d_logicops.h"
#include "role/replay/qelRoleReplay.h"
#include "role/replay/replayFence.h"
#include "role/replay/replaySurfaceCmds.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaRenderCmd.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/svgaSDirtyCache.h"
#include "swb/renderMain.h"
#include "tests/fakes/testRenderer.h"
#include "tests/replay/replayTestEnv.h"
#include "tests/support/logCapture.h"
#include "tools/hostpeer/hostPeerRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

/* The dispatch table declares it; the replay headers do not. */
uint32 ReplayFifo_CmdSandboxMemcopyData(const void *payload, uint32 bytes);

namespace {

using namespace hostrec;

constexpr uint64 SR = SVGA3D_SURFACE_BIND_SHADER_RESOURCE;
constexpr uint64 RT = SVGA3D_SURFACE_BIND_RENDER_TARGET;
constexpr uint64 CB = SVGA3D_SURFACE_BIND_CONSTANT_BUFFER;
constexpr uint64 SO = SVGA3D_SURFACE_BIND_STREAM_OUTPUT;
// A cube carries the ARRAY flag as well, because its faces are counted in arraySize: 6 for one
// cube, 12 for an array of two.
constexpr uint64 CUBE = SVGA3D_SURFACE_CUBEMAP | SVGA3D_SURFACE_ARRAY;
constexpr uint64 MS = SVGA3D_SURFACE_MULTISAMPLE;
constexpr uint64 SCREEN = SVGA3D_SURFACE_SCREENTARGET;
constexpr uint32 RGBA = SVGA3D_R8G8B8A8_UNORM;

// Builds a definition straight in the form the validation takes, without going through a record.
// The defaults give a surface of one slice with a multisample count of 0, so a case in the tables
// names only what it is about.
QSVGASurfaceDef
Def(uint32 format, uint64 flags, uint32 mips, SVGA3dExtent size, uint32 arraySize = 1,
    uint32 msCount = 0)
{
   QSVGASurfaceDef d = {};
   d.format = format;
   d.flagsLow = (uint32)flags;
   // The 64-bit flags travel as two 32-bit halves. Without the upper half, a flag above bit 31
   // would vanish and its case would test a plain surface instead.
   d.flagsHigh = (uint32)(flags >> 32);
   d.numMipLevels = mips;
   d.multisampleCount = msCount;
   d.width = size.width;
   d.height = size.height;
   d.depth = size.depth;
   d.reserved = 0xFFFFFFFFu;
   d.arraySize = arraySize;
   // A multisample surface gets a valid-looking pattern and quality along with the flag, so that
   // the multisample cases are decided by their sample count or mip count and not by these two
   // fields.
   if (flags & MS) {
      d.multisamplePattern = 1;
      d.qualityLevel = 1;
   }
   return d;
}

/* The replay set up over a ring, with the DX context cap reported or not. */
class SurfaceRulesTest : public SVGAThreadEnv {
protected:
   // Both preferences go in before LoadConfig, and the replay is set up after it, so the
   // configuration is complete when the replay starts. The tests call this themselves instead of
   // using SetUp, because the DX context setting differs between them.
   void SetUpReplay(bool reportDXContext)
   {
      ASSERT_TRUE(Preference_SetFromString(
         reportDXContext ? "qelReplay.reportDXContext=TRUE" : "qelReplay.reportDXContext=FALSE",
         TRUE));
      // The tests search the log for "SVGA Driver Error" lines, so the reporting of driver errors
      // is switched on here. Without it the checks that a refusal was reported would have nothing
      // to find.
      ASSERT_TRUE(Preference_SetFromString("svga.driverErrorLog=TRUE", TRUE));
      LoadConfig();
      QELReplay_Setup(&ring.reader);
   }

   // The base class is torn down first and the preferences last, so the settings stay in place for
   // as long as the environment that was configured from them.
   void TearDown() override
   {
      SVGAThreadEnv::TearDown();
      Preference_Exit();
   }

   MemRing ring{ 1u << 16 };
};

// One definition and its verdict. The name goes into the failure message, since the loop reports
// the same source line for whichever case fails.
struct RuleCase {
   const char *name;
   QSVGASurfaceDef def;
   bool accepted;
};

// Runs a table of definitions through the validation alone; nothing is entered or loaded.
// Neighbouring cases often sit on the two sides of one limit, so a rule that moves by one step
// shows up as a single failing name.
TEST_F(SurfaceRulesTest, DefinitionsAreCheckedRuleByRule)
{
   // The DX context cap is on because array surfaces are refused without it. The cube of 12 slices
   // would otherwise fail for that reason and no longer show the rule about multiples of six.
   SetUpReplay(true);
   // Some numbers behind the verdicts: a 256x1 image halves to 1x1 in 9 levels (256, 128, and so
   // on down to 1), so a tenth has no size left. A constant buffer of 32 bytes is a multiple of 16
   // and one of 24 is not. A 16384x16384 surface of 4-byte texels is exactly 1 GiB and passes,
   // while the same extent at 16 bytes per texel is 4 GiB and is refused.
   const RuleCase cases[] = {
      { "2D rgba", Def(RGBA, SR, 1, { 64, 64, 1 }), true },
      { "no mips", Def(RGBA, SR, 0, { 64, 64, 1 }), false },
      { "width 0", Def(RGBA, SR, 1, { 0, 64, 1 }), false },
      { "depth 0", Def(RGBA, SR, 1, { 64, 64, 0 }), false },
      { "256x1 with 9 mips", Def(RGBA, SR, 9, { 256, 1, 1 }), true },
      { "256x1 with 10 mips", Def(RGBA, SR, 10, { 256, 1, 1 }), false },
      { "depth 2 without VOLUME", Def(RGBA, SR, 1, { 8, 8, 2 }), false },
      { "buffer of height 2", Def(SVGA3D_BUFFER, 0, 1, { 64, 2, 1 }), false },
      { "constant buffer of width 32", Def(SVGA3D_BUFFER, CB, 1, { 32, 1, 1 }), true },
      { "constant buffer of width 24", Def(SVGA3D_BUFFER, CB, 1, { 24, 1, 1 }), false },
      { "constant buffer as shader resource", Def(SVGA3D_BUFFER, CB | SR, 1, { 32, 1, 1 }),
        false },
      { "cube of 12 slices", Def(RGBA, CUBE | SR, 1, { 16, 16, 1 }, 12), true },
      { "cube of 8 slices", Def(RGBA, CUBE | SR, 1, { 16, 16, 1 }, 8), false },
      { "cube 16x8", Def(RGBA, CUBE | SR, 1, { 16, 8, 1 }, 6), false },
      { "array without ARRAY", Def(RGBA, SR, 1, { 16, 16, 1 }, 4), false },
      { "multisample 4", Def(RGBA, MS | RT, 1, { 16, 16, 1 }, 1, 4), true },
      { "multisample 3", Def(RGBA, MS | RT, 1, { 16, 16, 1 }, 1, 3), false },
      { "multisample 2 with 2 mips", Def(RGBA, MS | RT, 2, { 16, 16, 1 }, 1, 2), false },
      { "multisample 9", Def(RGBA, MS | RT, 1, { 16, 16, 1 }, 1, 9), false },
      { "screen target 16384", Def(RGBA, SCREEN, 1, { 16384, 16384, 1 }), true },
      { "screen target 16385 wide", Def(RGBA, SCREEN, 1, { 16385, 16, 1 }), false },
      { "screen target of 2 slices",
        Def(RGBA, SCREEN | SVGA3D_SURFACE_ARRAY, 1, { 64, 64, 1 }, 2), false },
      { "MOB_PITCH", Def(RGBA, SVGA3D_SURFACE_MOB_PITCH, 1, { 64, 64, 1 }), false },
      { "RESERVED1", Def(RGBA, SVGA3D_SURFACE_RESERVED1, 1, { 64, 64, 1 }), false },
      { "render target and depth", Def(RGBA, RT | SVGA3D_SURFACE_BIND_DEPTH_STENCIL, 1,
                                        { 64, 64, 1 }), false },
      { "format 0", Def(0, SR, 1, { 64, 64, 1 }), false },
      { "format 154", Def(154, SR, 1, { 64, 64, 1 }), false },
      { "over 1 GiB", Def(SVGA3D_R32G32B32A32_FLOAT, SR, 1, { 16384, 16384, 1 }), false },
      { "YV12 of odd width", Def(SVGA3D_YV12, 0, 1, { 15, 16, 1 }), false },
      /* An inactive surface could not be loaded after its definition. */
      { "INACTIVE", Def(RGBA, SR | SVGA3D_SURFACE_INACTIVE, 1, { 64, 64, 1 }), false },
   };
   for (const RuleCase &c : cases) {
      // The capture belongs to a single case, so a report left by the previous refusal cannot be
      // taken for one of this case.
      LevelLogCapture log;
      EXPECT_EQ(QSVGASurface_ValidateDefinition(7, &c.def) != FALSE, c.accepted) << c.name;
      /* Every refusal is reported with this module's file. */
      bool reported = log.All().find("SVGA Driver Error: qsvgaSurface.cpp:") != std::string::npos;
      // Checks both directions: a refusal must leave a report that names qsvgaSurface.cpp, and an
      // accepted definition must leave none.
      EXPECT_EQ(reported, !c.accepted) << c.name << "\n" << log.All();
   }
   QSVGASurfaceDef ok = Def(RGBA, SR, 1, { 8, 8, 1 });
   // The sid is checked along with the definition. This one is sound, so the refusal can come only
   // from the all-ones sid, which stands for no surface elsewhere in these tests.
   EXPECT_FALSE(QSVGASurface_ValidateDefinition(0xFFFFFFFFu, &ok));
}

/*
 * A device that makes RGBA nowhere as a render target, and no surface of
 * more than 3 mips, 6 layers, 8 slices or one sample; it keeps the last
 * description it was asked about.
 */
QELRenderOpsSurfaceDesc gAsked;

// Installed as the format check by the test below. It answers from the description alone, so the
// test can tell from the table which limit a case meets.
Bool
NarrowDevice(const QELRenderOpsSurfaceDesc *desc)
{
   // The description is kept before any decision is made, so the test can also examine what was
   // asked in the cases that are refused.
   gAsked = *desc;
   // Only the pairing of RGBA with a render target binding is turned down here. RGBA as a plain
   // shader resource passes, and so does another format as a render target, which shows that the
   // question covers format and use together.
   if (desc->format == RGBA && (desc->bindFlags & QELRENDEROPS_BIND_RENDER_TARGET) != 0) {
      return FALSE;
   }
   // The limits are inclusive: 3 mips, 6 layers and a depth of 8 still pass. A cube array of two
   // asks for 12 layers and a volume of 16 slices has depth 16, so both fail here.
   return desc->numMipLevels <= 3 && desc->arraySize <= 6 && desc->depth <= 8 &&
          desc->sampleCount == 1;
}

/*
 * The renderer's device decides last, on the description the load will
 * define: a surface it cannot make refuses the definition (screen targets
 * and automatic mipmaps render and sample too, and automatic mipmaps ask
 * for the whole chain), and nothing else.
 */
TEST_F(SurfaceRulesTest, AFormatTheDeviceCannotServeIsRefusedForThatUse)
{
   SetUpReplay(true);
   // The check is a global hook of the render layer, so it has to be taken out again before the
   // test ends; the second half does that and uses the difference.
   QELRenderOps_SetFormatCheck(NarrowDevice);
   constexpr uint64 VOLUME = SVGA3D_SURFACE_VOLUME;
   // Besides the verdict, a case lists the type, mips, layers and samples the device must be asked
   // about. These can differ from the definition: the automatic mipmap case defines 1 mip, but a
   // 16x16 image has the chain 16, 8, 4, 2, 1, so the device is asked for 5.
   const struct {
      const char *name;
      QSVGASurfaceDef def;
      bool accepted;
      uint32 type, mips, layers, samples; /* as the device is asked */
   } cases[] = {
      { "render target", Def(RGBA, RT, 1, { 16, 16, 1 }), false, QELRENDEROPS_TYPE_2D, 1, 1, 1 },
      { "shader resource", Def(RGBA, SR, 1, { 16, 16, 1 }), true, QELRENDEROPS_TYPE_2D, 1, 1, 1 },
      { "automatic mipmaps", Def(RGBA, SR | SVGA3D_SURFACE_AUTOGENMIPMAPS, 1, { 16, 16, 1 }),
        false, QELRENDEROPS_TYPE_2D, 5, 1, 1 },
      { "another format's render target", Def(SVGA3D_B8G8R8A8_UNORM, RT, 1, { 16, 16, 1 }),
        true, QELRENDEROPS_TYPE_2D, 1, 1, 1 },
      { "3 mips", Def(RGBA, SR, 3, { 16, 16, 1 }), true, QELRENDEROPS_TYPE_2D, 3, 1, 1 },
      { "4 mips", Def(RGBA, SR, 4, { 16, 16, 1 }), false, QELRENDEROPS_TYPE_2D, 4, 1, 1 },
      { "cube", Def(RGBA, CUBE | SR, 1, { 16, 16, 1 }, 6), true, QELRENDEROPS_TYPE_CUBE, 1, 6, 1 },
      { "cube array of 2", Def(RGBA, CUBE | SR, 1, { 16, 16, 1 }, 12), false,
        QELRENDEROPS_TYPE_CUBE, 1, 12, 1 },
      { "volume of 8 slices", Def(RGBA, VOLUME | SR, 1, { 16, 16, 8 }), true,
        QELRENDEROPS_TYPE_VOLUME, 1, 1, 1 },
      { "volume of 16 slices", Def(RGBA, VOLUME | SR, 1, { 16, 16, 16 }), false,
        QELRENDEROPS_TYPE_VOLUME, 1, 1, 1 },
      { "4 samples", Def(SVGA3D_B8G8R8A8_UNORM, MS | RT, 1, { 16, 16, 1 }, 1, 4), false,
        QELRENDEROPS_TYPE_2D, 1, 1, 4 },
   };
   for (const auto &c : cases) {
      LevelLogCapture log;
      // Cleared before the call so that the comparisons below prove the device was asked during
      // this case. A validation that stopped earlier would leave zeros here instead of the
      // description of the case before.
      gAsked = {};
      // The device sees a surface only after the module's own rules have passed, so the
      // definitions in this table are sound in themselves and the verdict rests on NarrowDevice.
      EXPECT_EQ(QSVGASurface_ValidateDefinition(7, &c.def) != FALSE, c.accepted) << c.name;
      EXPECT_EQ(gAsked.format, c.def.format) << c.name;
      EXPECT_EQ(gAsked.type, c.type) << c.name;
      EXPECT_EQ(gAsked.width, c.def.width) << c.name;
      EXPECT_EQ(gAsked.depth, c.def.depth) << c.name;
      EXPECT_EQ(gAsked.numMipLevels, c.mips) << c.name;
      // A plain surface and a volume are asked about as 1 layer. The slices of a volume show up in
      // depth, compared above, and the faces of a cube are counted as layers.
      EXPECT_EQ(gAsked.arraySize, c.layers) << c.name;
      EXPECT_EQ(gAsked.sampleCount, c.samples) << c.name;
      bool reported = log.All().find("SVGA Driver Error: qsvgaSurface.cpp:") != std::string::npos;
      EXPECT_EQ(reported, !c.accepted) << c.name << "\n" << log.All();
   }
   // With the hook removed, the same definitions are all accepted. That ties the refusals of the
   // first loop to the device check and to no other rule.
   QELRenderOps_SetFormatCheck(nullptr);
   for (const auto &c : cases) {
      LevelLogCapture log;
      EXPECT_TRUE(QSVGASurface_ValidateDefinition(7, &c.def)) << c.name << " without the check";
   }
}

TEST_F(SurfaceRulesTest, WithoutTheDXContextCapArraysAreRefusedAndStreamOutputIsReported)
{
   // The only difference from the tests above is the missing DX context cap, which changes the
   // rules for arrays and for stream output in two different ways.
   SetUpReplay(false);
   // Two slices together with the ARRAY flag would satisfy the slice rules, so what refuses this
   // definition is the missing cap.
   QSVGASurfaceDef array = Def(RGBA, SR | SVGA3D_SURFACE_ARRAY, 1, { 16, 16, 1 }, 2);
   EXPECT_FALSE(QSVGASurface_ValidateDefinition(1, &array));

   LevelLogCapture log;
   // Stream output is the milder case: the definition is accepted and still leaves a driver error
   // in the log. A report therefore does not always mean a refusal, unlike in the rule table
   // above.
   QSVGASurfaceDef so = Def(SVGA3D_BUFFER, SO, 1, { 64, 1, 1 });
   EXPECT_TRUE(QSVGASurface_ValidateDefinition(1, &so));
   EXPECT_NE(log.All().find("SVGA Driver Error: qsvgaSurface.cpp:"), std::string::npos);
}

/* The replay's part in a renderer switch, as the sandbox registers it. */
constexpr RenderMainSwitchParticipant kReplaySwitch = { QELRoleReplay_BeginBackendSwitch,
                                                        QELRoleReplay_EndBackendSwitch };

/* The replay over a ring with the test renderer installed. */
class SurfaceCmdTest : public SVGAThreadEnv {
protected:
   // The common set-up takes the renderer settings as an argument, so a derived fixture can choose
   // its caps by overriding SetUp and calling SetUpWith directly.
   void SetUp() override { SetUpWith(TestRendererSettings{}); }

   // Brings the layers up from the bottom: preferences and configuration, then the test renderer's
   // settings, then the render layer with its table, and the replay last. The settings have to be
   // in place before the table is registered, since they decide what the renderer offers.
   void SetUpWith(const TestRendererSettings &settings)
   {
      SVGAThreadEnv::SetUp();
      ASSERT_TRUE(Preference_SetFromString("qelReplay.reportDXContext=TRUE", TRUE));
      LoadConfig();
      TestRenderer_Configure(settings);
      QELRenderOps_PowerOn();
      // The table is exchanged inside a backend switch, the same bracket the tests use later to
      // force an unload and reload.
      RenderMain_BeginBackendSwitch();
      QELRenderOps_Register(ops);
      RenderMain_EndBackendSwitch();
      // The replay joins the switches only from here on. Registered earlier, it would have been
      // called for the switch just above, before QELReplay_Setup had run.
      RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_REPLAY, &kReplaySwitch);
      QELReplay_Setup(&ring.reader);
   }

   // Undoes SetUpWith in reverse order. The replay is cleaned up while the test renderer is still
   // registered, because destroying the remaining surfaces needs its table.
   void TearDown() override
   {
      QELReplay_Cleanup();
      // Checked for every test that uses this fixture, so a test that leaks a render-side surface
      // fails here even if its own expectations hold.
      EXPECT_EQ(TestRenderer_LiveSurfaces(), 0u) << "teardown destroys every surface";
      // The replay leaves the switch participants before the closing switch. Its state is already
      // gone, and the switch must not ask it to unload or reload surfaces.
      RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_REPLAY, nullptr);
      RenderMain_BeginBackendSwitch();
      // The same pointer is unregistered that SetUpWith registered, so ops must not change between
      // the two calls.
      QELRenderOps_Unregister(ops);
      RenderMain_EndBackendSwitch();
      QELRenderOps_PowerOff();
      SVGAThreadEnv::TearDown();
      Preference_Exit();
   }

   /* The table installed: the test renderer's, or a copy with slots that also record. */
   const QELRenderOpsTable *ops = &TestRendererOpsTable;

   // Sends whole records, headers included, through the ring and the dispatch loop. It is meant
   // for records that succeed: a failed record posts the error action, and the drive then ends the
   // process, as the death test further down shows.
   void Replay(const Bytes &records)
   {
      ring.Write(records.data(), records.size());
      DriveReplay();
      // An empty ring means the handlers consumed exactly the bytes of their records. A handler
      // that read too little would leave a remainder here.
      ASSERT_EQ(ring.Pending(), 0u);
   }

   /* Runs one record's handler directly; the guest-error action it posts is taken. */
   uint32 RunFailing(uint32 (*handler)(const void *, uint32), const Bytes &record)
   {
      // The handlers receive the payload without its header, so the header that the record
      // builders put in front is cut off first.
      Bytes payload(record.begin() + sizeof(QELReplayCmdHeader), record.end());
      uint32 result = handler(payload.data(), (uint32)payload.size());
      // The action has to be taken even though its value is not looked at. If it stayed pending,
      // the next Replay of the same test would end the process.
      QELThread_TakeSVGAActions();
      return result;
   }

   /* The render-side bytes of one image (tight layout). */
   Bytes Image(uint32 sid, uint32 face, uint32 mip)
   {
      // Looks the surface up again on each call, because its renderId changes when a backend
      // switch unloads and reloads it.
      QSVGASurface *s = QSVGASurface_Find(sid);
      EXPECT_NE(s, nullptr);
      uint32 size = 0;
      uint8 *memory = TestRenderer_SurfaceMemory(s->renderId, &size);
      EXPECT_NE(memory, nullptr);
      SVGA3dExtent base = QSVGASurface_GetExtent(s);
      // The offset comes from the format's own layout rules. For an RGBA surface of 8x8 with 2
      // mips, mip 1 of face 0 starts at byte 8 * 8 * 4 = 256, behind mip 0.
      uint32 at = SVGA3dSurface_GetSubresourceOffset(s->format, &base, s->numMipLevels,
                                                     s->arraySize, 1, mip, face, 0, 0);
      // The size is that of the one mip: a 4x4 RGBA level gives 64 bytes. The result is a copy, so
      // an image taken before a command can be compared with one taken after it.
      uint32 bytes = ImageSize(s->format, MipExtent(base, mip));
      return Bytes(memory + at, memory + at + bytes);
   }

   // One MiB, because records are written whole before they are replayed. The largest one here
   // carries 65,536 bytes of clip rectangles behind its fixed part and would not fit into a ring
   // of 64 KiB.
   MemRing ring{ 1u << 20 };
};

// Calls the handler directly, because a refusal through the dispatch loop would end the process.
// Surface 1 is defined first, so the duplicate case has something to collide with.
TEST_F(SurfaceCmdTest, RefusedDefinitionsEnterNothing)
{
   Replay(DefineV3(1, RGBA, SR, 1, { 8, 8, 1 }));
   // Remembered before the refusals; a handler that created the render side first and refused
   // afterwards would raise this count.
   const uint32 live = TestRenderer_LiveSurfaces();
   struct {
      const char *name;
      Bytes record;
   } refused[] = {
      { "duplicate sid", DefineV3(1, RGBA, SR, 1, { 4, 4, 1 }) },
      { "zero mips", DefineV3(2, RGBA, SR, 0, { 4, 4, 1 }) },
      { "multisample count without the flag", DefineV3(3, RGBA, SR, 1, { 4, 4, 1 }, 1, 2) },
      { "flag with count 1", DefineV3(4, RGBA, MS | RT, 1, { 4, 4, 1 }, 1, 1, 1, 1) },
      { "sid all-ones", DefineV3(0xFFFFFFFFu, RGBA, SR, 1, { 4, 4, 1 }) },
   };
   for (const auto &r : refused) {
      EXPECT_EQ(RunFailing(ReplayFifo_CmdDefineGBSurface_v3, r.record), REPLAYFIFO_CMD_FAILED)
         << r.name;
   }
   EXPECT_EQ(TestRenderer_LiveSurfaces(), live);
   // The table still holds the one entry, and it is the original: the width stays 8, where the
   // refused duplicate asked for 4.
   EXPECT_EQ(QSVGA3d_GetState()->surfaces.liveEntries, 1u);
   EXPECT_EQ(QSVGASurface_Find(1)->width, 8u);
   // Looks for the refused sids one by one, so an entry that was added and left half built would
   // be found as well.
   for (uint32 sid : { 2u, 3u, 4u }) {
      EXPECT_EQ(QSVGASurface_Find(sid), nullptr) << sid;
   }
}

// The older definition command gives six per-face mip counts followed by one extent per mip. The
// number of extents has to match the sum of the counts, which is checked here for a good record, a
// short one and one whose sum does not fit into 32 bits.
TEST_F(SurfaceCmdTest, DefineSurfaceV2SizesMatchTheMipCountsInSixtyFourBits)
{
   /* A cube: six faces of one mip each, six sizes; the first size counts. */
   Replay(DefineV2(1, (uint32)SVGA3D_SURFACE_CUBEMAP | (uint32)SR, RGBA, { 1, 1, 1, 1, 1, 1 },
                   std::vector<SVGA3dExtent>(6, { 16, 16, 1 })));
   QSVGASurface *cube = QSVGASurface_Find(1);
   ASSERT_NE(cube, nullptr);
   // The record has no slice count. The six faces and the ARRAY flag are derived from CUBEMAP
   // alone, so a surface defined this way looks the same as a cube of the current definition
   // command.
   EXPECT_EQ(cube->arraySize, 6u);
   EXPECT_TRUE(cube->flags & SVGA3D_SURFACE_ARRAY);

   /* Three mips need exactly 36 bytes of sizes. */
   std::vector<SVGA3dExtent> three = { { 8, 8, 1 }, { 4, 4, 1 }, { 2, 2, 1 } };
   Bytes shortBy = DefineV2(2, (uint32)SR, RGBA, { 3, 0, 0, 0, 0, 0 }, three);
   // Three extents of 12 bytes are 36 bytes; without the last four, 32 remain and the third extent
   // is incomplete.
   shortBy.resize(shortBy.size() - 4);
   EXPECT_EQ(RunFailing(ReplayFifo_CmdDefineSurface_v2, shortBy), REPLAYFIFO_CMD_FAILED);
   /* Counts whose sum is 2^32 would need no size at all in 32 bits. */
   Bytes wraps = DefineV2(3, (uint32)SR, RGBA, { 0x80000000u, 0x80000000u, 0, 0, 0, 0 }, {});
   // 0x80000000 twice adds up to 2^32, which is 0 in 32 bits and would match the empty list of
   // this record. Only a sum in 64 bits sees that the sizes are missing.
   EXPECT_EQ(RunFailing(ReplayFifo_CmdDefineSurface_v2, wraps), REPLAYFIFO_CMD_FAILED);
   // The counts and sizes of the short record, now complete, are accepted. The refusal above was
   // therefore due to the missing bytes.
   Replay(DefineV2(4, (uint32)SR, RGBA, { 3, 0, 0, 0, 0, 0 }, three));
   EXPECT_EQ(QSVGASurface_Find(4)->numMipLevels, 3u);
}

// Both handles name the shared region at ordinary offsets, so the size is the only remarkable part
// of the command.
TEST_F(SurfaceCmdTest, AMemoryCopyOfFourGiBOrMoreIsRefused)
{
   QELReplaySandboxMemcopyDataCmd cmd = {};
   cmd.dst = QELDataBufferHandle_Make(QEL_DATA_BUFFER_REGION, 0);
   cmd.src = QELDataBufferHandle_Make(QEL_DATA_BUFFER_REGION, 4096);
   // 2^32 is the first size that no longer fits into 32 bits. Cut down to 32 bits it would be 0
   // and look like a copy with nothing to do.
   cmd.size = 1ull << 32;
   // The header stays zero because RunFailing strips it without reading it; it only has to take up
   // its space.
   Bytes record(sizeof(QELReplayCmdHeader), 0);
   hostrec::Append(&record, &cmd, sizeof cmd);
   EXPECT_EQ(RunFailing(ReplayFifo_CmdSandboxMemcopyData, record), REPLAYFIFO_CMD_FAILED);
}

// Boxes are checked and copied one at a time: a bad box makes the command fail but neither undoes
// the boxes before it nor stops those after it. The logic-op bit blit further down behaves
// differently and draws nothing if one of its boxes is bad.
TEST_F(SurfaceCmdTest, SurfaceCopyCopiesEveryGoodBoxAndFailsOnABadOne)
{
   Replay(DefineV3(1, RGBA, SR, 1, { 16, 16, 1 }));
   Replay(DefineV3(2, RGBA, SR, 1, { 16, 16, 1 }));
   Bytes source = Pattern(16 * 16 * 4, 1);
   Replay(UploadEntire({ 1, 0, 0 }, source));
   // The destination starts as zeros, so the comparison of the whole image also catches texels
   // written outside the good boxes.
   Replay(UploadEntire({ 2, 0, 0 }, Bytes(16 * 16 * 4, 0)));

   // A box gives the destination corner, the size and the source corner. The middle one has width
   // 0 and is the bad one; the last one takes the source's lower right corner (12, 12) to (8, 8).
   Bytes record = SurfaceCopy({ 1, 0, 0 }, { 2, 0, 0 },
                              { { 0, 0, 0, 4, 4, 1, 0, 0, 0 },
                                { 4, 4, 0, 0, 4, 1, 4, 4, 0 },
                                { 8, 8, 0, 4, 4, 1, 12, 12, 0 } });
   EXPECT_EQ(RunFailing(ReplayFifo_CmdSurfaceCopy, record), REPLAYFIFO_CMD_FAILED);
   Bytes expected(16 * 16 * 4, 0);
   // Builds the expected image by hand. A row is 16 * 4 = 64 bytes and a box row 4 * 4 = 16 bytes.
   // For the last box, x = 8 becomes byte 32 in the destination and x = 12 becomes byte 48 in the
   // source.
   for (uint32 y = 0; y < 4; y++) {
      memcpy(&expected[y * 64], &source[y * 64], 16);
      memcpy(&expected[(8 + y) * 64 + 32], &source[(12 + y) * 64 + 48], 16);
   }
   EXPECT_EQ(Image(2, 0, 0), expected);

   /* No boxes: nothing copied, done. A box past the destination fails. */
   EXPECT_EQ(RunFailing(ReplayFifo_CmdSurfaceCopy, SurfaceCopy({ 1, 0, 0 }, { 2, 0, 0 }, {})),
             REPLAYFIFO_CMD_DONE);
   // The box starts at 14 and is 4 wide, so it would end at 18 on a surface 16 wide. After it
   // comes one whose corner plus width, 0xFFFFFFF0 + 0x20, is 16 in 32-bit arithmetic and would
   // seem to end exactly at the edge.
   EXPECT_EQ(RunFailing(ReplayFifo_CmdSurfaceCopy,
                        SurfaceCopy({ 1, 0, 0 }, { 2, 0, 0 }, { { 14, 0, 0, 4, 4, 1, 0, 0, 0 } })),
             REPLAYFIFO_CMD_FAILED);
   /* A corner near 2^32 must not wrap into the image. */
   EXPECT_EQ(RunFailing(ReplayFifo_CmdSurfaceCopy,
                        SurfaceCopy({ 1, 0, 0 }, { 2, 0, 0 },
                                    { { 0xFFFFFFF0u, 0, 0, 0x20, 4, 1, 0, 0, 0 } })),
             REPLAYFIFO_CMD_FAILED);
   // Neither the empty list nor the two boxes outside the image have touched the destination since
   // the first comparison.
   EXPECT_EQ(Image(2, 0, 0), expected);

   /* Within one image the copy goes through the renderer's intra-surface copy. */
   uint32 intra = TestRenderer_SlotCalls(15);
   // Source and destination overlap: texels 4 to 11 of the first row move to 0 to 7. The result
   // must be the original texels, not ones already overwritten during the copy.
   Replay(SurfaceCopy({ 1, 0, 0 }, { 1, 0, 0 }, { { 0, 0, 0, 8, 1, 1, 4, 0, 0 } }));
   EXPECT_EQ(TestRenderer_SlotCalls(15), intra + 1);
   // Eight texels are 32 bytes, and they came from x = 4, which is byte 16 of the source pattern.
   EXPECT_EQ(0, memcmp(Image(1, 0, 0).data(), &source[16], 32));
}

/* Both reports of a refused box name the line of the check that refused it. */
TEST_F(SurfaceCmdTest, ARefusedCopyBoxIsReportedAtItsCheck)
{
   Replay(DefineV3(1, RGBA, SR, 1, { 16, 16, 1 }));
   Replay(DefineV3(2, RGBA, SR, 1, { 16, 16, 1 }));
   // One box fails because its width is 0, the other because it ends at 18 on a surface 16 wide.
   // They are chosen to be caught by two different checks.
   const SVGA3dVolumeCopyBox empty = { 0, 0, 0, 0, 4, 1, 0, 0, 0 };
   const SVGA3dVolumeCopyBox pastDestination = { 14, 0, 0, 4, 4, 1, 0, 0, 0 };
   std::vector<std::string> lines;
   for (const SVGA3dVolumeCopyBox &box : { empty, pastDestination }) {
      LevelLogCapture log;
      const Bytes record = SurfaceCopy({ 1, 0, 0 }, { 2, 0, 0 }, { box });
      EXPECT_EQ(RunFailing(ReplayFifo_CmdSurfaceCopy, record), REPLAYFIFO_CMD_FAILED);
      log.Stop();
      const std::vector<LoggedLine> logged = log.Lines();
      // Asserted rather than expected, since the code below indexes both lines.
      ASSERT_EQ(logged.size(), 2u) << log.All();
      const std::string sandbox = "QSVGA Sandbox Error: replaySurfaceCmds.cpp:";
      // rfind with position 0 can match only at the start of the text, so this is a prefix test.
      // What follows the prefix is the line number as text.
      ASSERT_EQ(logged[0].text.rfind(sandbox, 0), 0u) << log.All();
      const std::string line = logged[0].text.substr(sandbox.size());
      // The second report is composed with the number taken from the first. The test needs no line
      // number of its own and survives edits to replaySurfaceCmds.cpp.
      EXPECT_EQ(logged[1].text,
                "QELReplay Cmd Error: replaySurfaceCmds.cpp:" + line + " SurfaceCopy");
      lines.push_back(line);
   }
   // Different numbers for the two boxes show that the reports point to the check itself and not
   // to one place shared by all refusals.
   EXPECT_NE(lines[0], lines[1]);
}

// Upload commands have a fixed part and pixel bytes that follow it in the FIFO. The test looks at
// both sides of that: an accepted upload must take its bytes from the ring completely, and a
// refused one must leave them there.
TEST_F(SurfaceCmdTest, InlineUploadsReadTheirBytesOrNone)
{
   Replay(DefineV3(1, RGBA, SR, 2, { 8, 8, 1 }));
   /* Extra bytes of UploadEntireImage are read and dropped. */
   Bytes mip1 = Pattern(4 * 4 * 4, 5);
   // The command announces 74 bytes where the 4x4 mip needs 64. Replay also checks that the ring
   // is empty afterwards, so the ten surplus bytes must have been read.
   Bytes withExtra = mip1;
   withExtra.resize(mip1.size() + 10, 0xAB);
   Replay(UploadEntire({ 1, 0, 1 }, withExtra));
   EXPECT_EQ(Image(1, 0, 1), mip1);

   /* UploadImage at the mip's own pitch (0): a 2x2 box at (1, 1), rows 16 bytes apart. */
   SVGA3dExtent memExtent = { 2, 2, 1 };
   // The memory image is as large as a 2x2 box needs when its rows lie 16 bytes apart, which is
   // the pitch of the 4x4 mip itself and what a pitch of 0 selects.
   uint32 memBytes = SVGA3dSurface_GetImageSize(SVGA3dSurface_LookupFormat(RGBA), &memExtent, 16);
   Bytes mem = Pattern(memBytes, 6);
   // The row pitch is passed as 0 on purpose; the handler has to derive the 16 bytes from the mip.
   Replay(UploadBox({ 1, 0, 1 }, { 1, 1, 0, 2, 2, 1, 0, 0, 0 }, 0, mem));
   Bytes expected = mip1;
   // Each box row is two texels, 8 bytes. They land at x = 1, byte 4 of the mip's rows 1 and 2,
   // and come from bytes 0 and 16 of the upload.
   memcpy(&expected[1 * 16 + 4], &mem[0], 8);
   memcpy(&expected[2 * 16 + 4], &mem[16], 8);
   EXPECT_EQ(Image(1, 0, 1), expected);

   /* One byte short: refused before a pixel byte is read. */
   Bytes record = UploadBox({ 1, 0, 0 }, { 0, 0, 0, 8, 8, 1, 0, 0, 0 }, 0, Bytes(8 * 8 * 4 - 1));
   QELReplayUploadImageCmd cmd;
   // The fixed part is handed to the handler directly while only the pixel bytes go into the ring,
   // which is how the dispatch loop leaves things when it calls a handler.
   memcpy(&cmd, record.data() + sizeof(QELReplayCmdHeader), sizeof cmd);
   ring.Write(record.data() + sizeof(QELReplayCmdHeader) + sizeof cmd, cmd.size);
   EXPECT_EQ(ReplayFifo_CmdUploadImage(&cmd, sizeof cmd), REPLAYFIFO_CMD_FAILED);
   QELThread_TakeSVGAActions();
   // An 8x8 RGBA image needs 256 bytes and 255 were announced. That they are all still in the ring
   // shows that the size was checked before the first read.
   EXPECT_EQ(ring.Pending(), cmd.size);
   std::vector<uint8> drop(cmd.size);
   // Removes the unread bytes, so that nothing later in the test takes them for a record or for
   // its own pixel data.
   ReplayFifo_CmdFifoReadBytes(drop.data(), drop.size());

   /* A mip or face past the surface. */
   EXPECT_EQ(RunFailing(ReplayFifo_CmdUploadEntireImage, UploadEntire({ 1, 0, 2 }, {})),
             REPLAYFIFO_CMD_FAILED);
   EXPECT_EQ(RunFailing(ReplayFifo_CmdUploadEntireImage, UploadEntire({ 1, 1, 0 }, {})),
             REPLAYFIFO_CMD_FAILED);
}

/* A block-compressed mip takes UploadImage boxes on its 4x4 grid, or ending at its edge. */
TEST_F(SurfaceCmdTest, UploadImageKeepsToTheBlockGrid)
{
   // A DXT1 block covers 4x4 texels in 8 bytes, so a row of this 16 texel wide surface is 4
   // blocks, the 32 bytes used as pitch throughout the test.
   Replay(DefineV3(2, SVGA3D_DXT1, SR, 1, { 16, 8, 1 }));
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(SVGA3D_DXT1);
   // Sizes the upload to reach from the memory origin to the far corner of the box. With the byte
   // count right for every box, a refusal must come from the grid rule and not from a short
   // upload.
   auto bytesFor = [&](const SVGA3dVolumeCopyBox &b) {
      SVGA3dExtent mem = { b.srcx + b.w, b.srcy + b.h, 1 };
      return Bytes(SVGA3dSurface_GetImageSize(desc, &mem, 32), 0x5A);
   };
   // The first box lies inside the surface on multiples of 4. The second runs from x = 12 to the
   // right edge at 16 and over the full height of 8.
   const SVGA3dVolumeCopyBox aligned = { 4, 4, 0, 8, 4, 1, 0, 0, 0 };
   const SVGA3dVolumeCopyBox toTheEdge = { 12, 0, 0, 4, 8, 1, 0, 0, 0 };
   Replay(UploadBox({ 2, 0, 0 }, aligned, 32, bytesFor(aligned)));
   Replay(UploadBox({ 2, 0, 0 }, toTheEdge, 32, bytesFor(toTheEdge)));
   struct Case {
      const char *name;
      SVGA3dVolumeCopyBox box;
   } refused[] = {
      { "surface corner off the grid", { 2, 0, 0, 4, 4, 1, 0, 0, 0 } },
      { "memory corner off the grid", { 0, 0, 0, 4, 4, 1, 1, 0, 0 } },
      { "width off the grid inside", { 0, 0, 0, 6, 4, 1, 0, 0, 0 } },
   };
   for (const Case &c : refused) {
      /* Refused before a pixel byte is read: the fixed payload alone. */
      const Bytes record = UploadBox({ 2, 0, 0 }, c.box, 32, bytesFor(c.box));
      QELReplayUploadImageCmd cmd;
      memcpy(&cmd, record.data() + sizeof(QELReplayCmdHeader), sizeof cmd);
      EXPECT_EQ(ReplayFifo_CmdUploadImage(&cmd, sizeof cmd), REPLAYFIFO_CMD_FAILED) << c.name;
      QELThread_TakeSVGAActions();
      EXPECT_EQ(ring.Pending(), 0u) << c.name;
   }
}

/* Every sample's image at the given pitch, which is at least the mip's own:
 * anything less is refused before the renderer is called. */
TEST_F(SurfaceCmdTest, MultisampleUploadsNeedEverySampleAtTheirPitch)
{
   // A 4x4 RGBA image with 4 samples. One sample at the tight pitch is 4 rows of 16 bytes, so a
   // complete upload is 4 * 64 = 256 bytes.
   Replay(DefineV3(3, RGBA, MS | RT, 1, { 4, 4, 1 }, 1, 4, 1, 1));
   // The padded pitch adds one texel per row, which raises the size needed for four samples from
   // 256 to 4 * 4 * 20 = 320 bytes.
   constexpr uint32 kTight = 16, kPadded = 20;
   struct {
      const char *name;
      uint32 rowPitch, size;
   } const cases[] = {
      { "a pitch below the mip's", kTight - 4, 4 * 4 * kTight },
      { "a wider pitch with only the tight images' size", kPadded, 4 * 4 * kTight },
      { "a wider pitch one byte short", kPadded, 4 * 4 * kPadded - 1 },
      { "a pitch whose images pass 4 GiB", 0x10000000u, 0xFFFFFFFFu },
   };
   uint32 before = 0;
   // Adds up the calls of all renderer slots, so the comparison at the end does not depend on
   // which slot an upload would have used.
   for (uint32 i = 0; i < QELRENDEROPS_NUM_SLOTS; i++) {
      before += TestRenderer_SlotCalls(i);
   }
   for (const auto &c : cases) {
      QELReplayUploadImageMSCmd cmd = { { 3, 0, 0 }, c.rowPitch, c.size };
      // No pixel bytes are placed in the ring for these calls; the fixed part alone has to be
      // enough for the refusal.
      EXPECT_EQ(ReplayFifo_CmdUploadImageMS(&cmd, sizeof cmd), REPLAYFIFO_CMD_FAILED) << c.name;
      QELThread_TakeSVGAActions();
   }
   uint32 after = 0;
   for (uint32 i = 0; i < QELRENDEROPS_NUM_SLOTS; i++) {
      after += TestRenderer_SlotCalls(i);
   }
   EXPECT_EQ(after, before);
}

TEST_F(SurfaceCmdTest, LoadCapsAndDebugMarkerReadExactlyTheirBytes)
{
   LevelLogCapture log;
   // Entry 0 is a known cap and 300 is not. The unknown one is skipped with a message and does not
   // fail the record, which still reaches its final "saved" message.
   Bytes records = LoadCaps({ { 0, 1 }, { 300, 0 } });
   Bytes marker = Control(QELREPLAY_CONTROL_DEBUG_MARKER, QELReplayDebugMarkerCmd{ 5 },
                          { 'h', 'e', 'l', 'l', 'o' });
   // Three records with trailing bytes are replayed back to back. If one handler read a byte too
   // many or too few, the next header would be read from the wrong place.
   records.insert(records.end(), marker.begin(), marker.end());
   // A marker of length 0 has no text behind it and is still a valid record.
   Bytes empty = Control(QELREPLAY_CONTROL_DEBUG_MARKER, QELReplayDebugMarkerCmd{ 0 });
   records.insert(records.end(), empty.begin(), empty.end());
   Replay(records);
   EXPECT_TRUE(log.Has("ReplayFifo: Ignoring unknown cap index 300 (value=0)"));
   EXPECT_TRUE(log.Has("ReplayFifo: DebugMarker: hello"));
   EXPECT_TRUE(log.Has("ReplayFifo: DebugMarker: "));
   EXPECT_TRUE(log.Has("SVGA3dDevCaps: saved in replay"));

   /* A length of 1024 is refused before a byte of text is read. */
   QELReplayDebugMarkerCmd tooLong = { 1024 };
   // Called with nothing in the ring, so the length has to be judged from the fixed part alone.
   // The marker text is therefore at most 1023 bytes long.
   EXPECT_EQ(ReplayFifo_CmdDebugMarker(&tooLong, sizeof tooLong), REPLAYFIFO_CMD_FAILED);
   QELThread_TakeSVGAActions();
}

TEST_F(SurfaceCmdTest, ABackendSwitchUnloadsAndReloadsEverySurfaceWithItsContents)
{
   // Two kinds of layout go through the switch: an RGBA surface with two mips, and a
   // block-compressed cube whose six faces follow each other.
   Replay(DefineV3(1, RGBA, SR, 2, { 8, 8, 1 }));
   Replay(DefineV3(2, SVGA3D_BC1_UNORM, SR | CUBE, 1, { 8, 8, 1 }, 6));
   // Sized to the images they fill: 256 bytes for the 8x8 level, 64 for the 4x4 one, and 32 for an
   // 8x8 BC1 face of four blocks of 8 bytes. Three different patterns would reveal contents
   // restored to the wrong image.
   Bytes a = Pattern(8 * 8 * 4, 1), b = Pattern(4 * 4 * 4, 2), c = Pattern(32, 3);
   Replay(UploadEntire({ 1, 0, 0 }, a));
   Replay(UploadEntire({ 1, 0, 1 }, b));
   Replay(UploadEntire({ 2, 4, 0 }, c));
   uint32 oldId = QSVGASurface_Find(1)->renderId;

   RenderMain_BeginBackendSwitch();
   // Between begin and end the surfaces exist on the replay side only: the all-ones renderId marks
   // them as not loaded, and their contents wait in savedContents.
   for (uint32 sid : { 1u, 2u }) {
      EXPECT_EQ(QSVGASurface_Find(sid)->renderId, 0xFFFFFFFFu) << sid;
      EXPECT_NE(QSVGASurface_Find(sid)->savedContents, nullptr) << sid;
   }
   EXPECT_EQ(TestRenderer_LiveSurfaces(), 0u);
   // The byte count of loaded surfaces has to come back to 0 along with the surfaces. A later
   // switch relies on it to decide whether the fence queues need draining.
   EXPECT_EQ(QSVGA3d_GetState()->loadedSurfaceBytes, 0u);
   RenderMain_EndBackendSwitch();

   // After the switch the surface has a render side again and the saved copy has been released.
   // The new renderId is not compared with the old one, since nothing requires it to differ.
   EXPECT_NE(QSVGASurface_Find(1)->renderId, 0xFFFFFFFFu);
   EXPECT_EQ(QSVGASurface_Find(1)->savedContents, nullptr);
   EXPECT_EQ(Image(1, 0, 0), a);
   EXPECT_EQ(Image(1, 0, 1), b);
   // Face 4 returns with its pattern and face 3, which was never uploaded, as zeros, so the faces
   // have not moved against each other.
   EXPECT_EQ(Image(2, 4, 0), c);
   EXPECT_EQ(Image(2, 3, 0), Bytes(32, 0));
   (void)oldId;
}

TEST_F(SurfaceCmdTest, ALostRendererInvalidatesEverySurface)
{
   Replay(DefineV3(1, RGBA, SR, 1, { 8, 8, 1 }));
   Replay(DefineV3(2, RGBA, SR, 3, { 8, 8, 1 }));
   // Stands for what the replay does when the renderer has lost its contents: the surfaces stay
   // defined, but their images are marked as no longer valid.
   QSVGASurface_InvalidateAll();
   for (uint32 sid : { 1u, 2u }) {
      // Surface 2 has three mips, so IsFully also shows that the mark covers more than the first
      // image of a surface.
      EXPECT_TRUE(SVGASDirtyCache_IsFully(QSVGASurface_Find(sid), QSVGA_IMAGE_INVALIDATED));
   }
   /* Invalidated contents are not read back when the surface is dropped. */
   uint32 downloads = TestRenderer_SlotCalls(19);
   // An unload normally saves the contents by reading them back, which counts as calls of slot 19.
   // With the images invalidated there is nothing worth saving: the count must not move and no
   // saved copy may appear.
   QSVGASurface_UnloadAll();
   EXPECT_EQ(TestRenderer_SlotCalls(19), downloads);
   EXPECT_EQ(QSVGASurface_Find(1)->savedContents, nullptr);
}

// Follows one sid through its whole life: define, destroy, destroy again, define again.
TEST_F(SurfaceCmdTest, DestroyRemovesTheSurfaceAndItsRenderSide)
{
   Replay(DefineV3(9, RGBA, SR, 1, { 8, 8, 1 }));
   EXPECT_EQ(TestRenderer_LiveSurfaces(), 1u);
   Replay(Destroy(9));
   EXPECT_EQ(QSVGASurface_Find(9), nullptr);
   EXPECT_EQ(TestRenderer_LiveSurfaces(), 0u);
   // The second destroy names a surface that no longer exists and is a guest error, not a silent
   // success.
   EXPECT_EQ(RunFailing(ReplayFifo_CmdDestroySurface, Destroy(9)), REPLAYFIFO_CMD_FAILED);
   /* The sid may be defined again. */
   Replay(DefineV3(9, RGBA, SR, 1, { 4, 4, 1 }));
   // A width of 4 shows that the lookup finds the new surface and not something left over from the
   // first, which was 8 wide.
   EXPECT_EQ(QSVGASurface_Find(9)->width, 4u);
}

/* Control commands refused on what the guest names, before the renderer is called. */
TEST_F(SurfaceCmdTest, ControlCommandsRefuseBadObjectsAndImages)
{
   Replay(DefineV3(1, RGBA, SR, 2, { 8, 8, 1 }));
   Replay(DefineV3(2, SVGA3D_BUFFER, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, 1, { 256, 1, 1 }));
   // Destination sid and sub-resource come first, then those of the source: here from buffer 2
   // into texture 1.
   QELReplayDXCopyRegionCmd bufferToTexture = { 1, 0, 2, 0, { 0, 0, 0, 4, 1, 1, 0, 0, 0 } };
   // Surface 1 has one slice of two mips, so its sub-resources are 0 and 1 and the destination
   // index 2 is the first one outside.
   QELReplayDXCopyRegionCmd badSubresource = { 1, 2, 1, 0, { 0, 0, 0, 1, 1, 1, 0, 0, 0 } };
   QELReplayApplyChangeMapCmd previousFace = { { 1, 1, 0 }, { 1, 0, 0 }, { 0, 0, 8, 8 }, -14, 64,
                                               32 };
   // Id, surface and flags of an asynchronous buffer. Each of the three has one bad field: an id
   // of 64, a flag that is set, or a surface that was never defined.
   QELReplayDefineAsyncBufferCmd id64 = { 64, 1, 0 }, flagged = { 0, 1, 1 }, noSurface = { 0, 9, 0 };
   SVGA3dSurfaceImageId faceOut = { 1, 1, 0 };
   uint64 timestamp = 0;
   struct {
      const char *name;
      uint32 (*handler)(const void *, uint32);
      const void *payload;
      uint32 bytes;
   } cases[] = {
      { "DXCopyRegion from a buffer into a texture", ReplayFifo_CmdDXCopyRegion, &bufferToTexture,
        sizeof bufferToTexture },
      { "DXCopyRegion past the sub-resources", ReplayFifo_CmdDXCopyRegion, &badSubresource,
        sizeof badSubresource },
      { "ApplyChangeMap with a previous face of 1", ReplayFifo_CmdApplyChangeMap, &previousFace,
        sizeof previousFace },
      { "DefineAsyncBuffer 64", ReplayFifo_CmdDefineAsyncBuffer, &id64, sizeof id64 },
      { "DefineAsyncBuffer with flags", ReplayFifo_CmdDefineAsyncBuffer, &flagged, sizeof flagged },
      { "DefineAsyncBuffer of no surface", ReplayFifo_CmdDefineAsyncBuffer, &noSurface,
        sizeof noSurface },
      { "DebugFill of a face past the surface", ReplayFifo_CmdDebugFill, &faceOut, sizeof faceOut },
      { "DownloadImageMS of a face past the surface", ReplayFifo_CmdDownloadImageMS, &faceOut,
        sizeof faceOut },
      { "Timestamp", ReplayFifo_GetDispatchPage()[QELREPLAY_CONTROL_TIMESTAMP], &timestamp,
        sizeof timestamp },
   };
   uint32 before = 0;
   // The sum over all slots is taken before and after the whole table, so one stray renderer call
   // by any of the handlers is enough to fail the test.
   for (uint32 i = 0; i < QELRENDEROPS_NUM_SLOTS; i++) {
      before += TestRenderer_SlotCalls(i);
   }
   for (const auto &c : cases) {
      EXPECT_EQ(c.handler(c.payload, c.bytes), REPLAYFIFO_CMD_FAILED) << c.name;
      // Clears the action each refusal posts, so the replays and calls after it start without one
      // pending.
      QELThread_TakeSVGAActions();
   }
   uint32 after = 0;
   for (uint32 i = 0; i < QELRENDEROPS_NUM_SLOTS; i++) {
      after += TestRenderer_SlotCalls(i);
   }
   EXPECT_EQ(after, before) << "no refused command reaches the renderer";

   /* A buffer id defined twice: the second is refused. */
   QELReplayDefineAsyncBufferCmd once = { 5, 1, 0 };
   // Uses a good id, surface and flags, so the first call succeeds and the repeated one can fail
   // only because id 5 is taken.
   EXPECT_EQ(ReplayFifo_CmdDefineAsyncBuffer(&once, sizeof once), REPLAYFIFO_CMD_DONE);
   EXPECT_EQ(ReplayFifo_CmdDefineAsyncBuffer(&once, sizeof once), REPLAYFIFO_CMD_FAILED);
   QELThread_TakeSVGAActions();
}

/* With blits to shared surfaces, each blit queues its entry in queue 2, in order. */
class SharedSurfaceTest : public SurfaceCmdTest {
protected:
   // Goes to SetUpWith instead of the inherited SetUp, because the cap has to be part of the
   // settings before the renderer's table is registered. The trace is switched on so that a test
   // can check the order of renderer calls and not just their number.
   void SetUp() override
   {
      TestRendererSettings settings;
      settings.capBits = TEST_RENDERER_DEFAULT_CAPS | (1u << QEL_CAP_BLIT_TO_SHARED);
      settings.trace = true;
      SetUpWith(settings);
   }
};

TEST_F(SharedSurfaceTest, EveryBlitQueuesAReadyEntryAndAMissingSurfaceNone)
{
   Replay(DefineV3(1, RGBA, SR, 1, { 8, 8, 1 }));
   // The command names the surface and then the shared id. Surface 7 does not exist, and its
   // refusal must not leave an entry in the queue that would later announce a blit that never took
   // place.
   QELReplaySharedSurfaceBlitCmd missing = { 7, 42 }, blit = { 1, 42 };
   EXPECT_EQ(ReplayFifo_CmdSandboxBlitSurfaceToSharedSurface(&missing, sizeof missing),
             REPLAYFIFO_CMD_FAILED);
   QELThread_TakeSVGAActions();
   EXPECT_EQ(ReplayFence_GetQueue(REPLAYFENCE_QUEUE_SURFACES)->count, 0u);

   /* Both wait in the queue until it is next drained. */
   uint32 blits = TestRenderer_SlotCalls(29);
   EXPECT_EQ(ReplayFifo_CmdSandboxBlitSurfaceToSharedSurface(&blit, sizeof blit),
             REPLAYFIFO_CMD_DONE);
   EXPECT_EQ(ReplayFifo_CmdSandboxBlitSurfaceToSharedSurface(&blit, sizeof blit),
             REPLAYFIFO_CMD_DONE);
   // Both blits have been issued to the renderer at once; what waits in the queue is the notice
   // about them, not the blit itself.
   EXPECT_EQ(TestRenderer_SlotCalls(29), blits + 2);
   const QELFenceQueue *q = ReplayFence_GetQueue(REPLAYFENCE_QUEUE_SURFACES);
   ASSERT_EQ(q->count, 2u);
   for (uint32 i = 0; i < 2; i++) {
      // The queue is a ring, so entry i counts from head and wraps at the number of entries.
      // Indexing from 0 would be right only while head is 0.
      const QELFenceEntry &e = q->entries[(q->head + i) % REPLAYFENCE_QUEUE_ENTRIES];
      EXPECT_EQ(e.type, (uint32)REPLAYFENCE_TYPE_SHARED_SURFACE);
      EXPECT_EQ(e.payload.surfaceId, 42u);
   }
   // Empties the queue before the fixture is torn down, so the two entries do not stay behind.
   ReplayFence_DrainAll();
}

/*
 * Submitted work may still use loaded surfaces: a backend switch drains the
 * queues (a flush, then the waits) before it drops the first one, and with
 * no surface loaded it drains nothing.
 */
TEST_F(SharedSurfaceTest, ABackendSwitchDrainsTheQueuesBeforeItDropsALoadedSurface)
{
   // The pointer is fetched once and read again after each step; it shows the queue as it is at
   // that moment.
   const QELFenceQueue *q = ReplayFence_GetQueue(REPLAYFENCE_QUEUE_SURFACES);
   const QELReplaySharedSurfaceBlitCmd blit = { 1, 42 };
   Replay(DefineV3(1, RGBA, SR, 1, { 8, 8, 1 }));
   ASSERT_EQ(ReplayFifo_CmdSandboxBlitSurfaceToSharedSurface(&blit, sizeof blit),
             REPLAYFIFO_CMD_DONE);
   ASSERT_EQ(q->count, 1u);
   // A copy of the trace so far. Its length marks where the calls of the switch begin, so that
   // flushes made by the set-up or the blit are not counted.
   const std::vector<uint32> before = TestRenderer_Trace();
   RenderMain_BeginBackendSwitch();
   EXPECT_EQ(q->count, 0u);
   const std::vector<uint32> trace = TestRenderer_Trace();
   const std::vector<uint32> calls(trace.begin() + (std::ptrdiff_t)before.size(), trace.end());
   // Finds the first flush and the first destroy among the calls of the switch. As iterators into
   // the same vector they can be compared directly, and the two checks against end() make sure
   // that both calls took place.
   const auto flush = std::find(calls.begin(), calls.end(), 4u);      /* InsertFenceAndFlush */
   const auto drop = std::find(calls.begin(), calls.end(), 9u);       /* DestroySurface */
   EXPECT_NE(flush, calls.end());
   EXPECT_NE(drop, calls.end());
   EXPECT_LT(flush, drop) << "the flush comes before the surface is dropped";
   RenderMain_EndBackendSwitch();

   // The switch has reloaded surface 1, so a new blit succeeds. The surface is then destroyed,
   // which leaves an entry in the queue while no surface is loaded.
   ASSERT_EQ(ReplayFifo_CmdSandboxBlitSurfaceToSharedSurface(&blit, sizeof blit),
             REPLAYFIFO_CMD_DONE);
   Replay(Destroy(1));
   ASSERT_EQ(QSVGA3d_GetState()->loadedSurfaceBytes, 0u);
   ASSERT_EQ(q->count, 1u);
   RenderMain_BeginBackendSwitch();
   // The drain protects surfaces that are about to be dropped. With none loaded the switch leaves
   // the waiting entry alone, and the test drains it itself at the end.
   EXPECT_EQ(q->count, 1u) << "nothing loaded, nothing drained";
   RenderMain_EndBackendSwitch();
   ReplayFence_DrainAll();
}

/* ---- screens and frames ---- */

/* WindowScale stretches between two surfaces with the filter only it uses. */
TEST_F(SurfaceCmdTest, WindowScaleStretchesBetweenSurfacesAndAMissingOneIsAGuestError)
{
   constexpr uint32 kBasicBltSlot = 13;
   /* The layer scales only 32-bit BGRA-order surfaces. */
   Replay(DefineV3(1, SVGA3D_A8R8G8B8, SR | RT, 1, { 8, 8, 1 }));
   // Surfaces 1 and 2 have the format the layer scales and differ in size. Surface 3 is as large
   // as 2 but RGBA, so replacing 2 by 3 changes nothing but the format.
   Replay(DefineV3(2, SVGA3D_A8R8G8B8, SR | RT, 1, { 4, 4, 1 }));
   Replay(DefineV3(3, RGBA, SR | RT, 1, { 4, 4, 1 }));

   QELReplayWindowScaleCmd cmd = {};
   cmd.src = { 1, 0, 0 };
   cmd.dst = { 2, 0, 0 };
   cmd.srcBox = { 0, 0, 0, 8, 8, 1 };
   cmd.dstBox = { 0, 0, 0, 4, 4, 1 };
   // The clip is the whole 4x4 destination; its left and top are already 0 from the
   // initialisation.
   cmd.clip[2] = 4;
   cmd.clip[3] = 4;
   uint32 blts = TestRenderer_SlotCalls(kBasicBltSlot);
   EXPECT_EQ(ReplayFifo_CmdWindowScale(&cmd, sizeof cmd), REPLAYFIFO_CMD_DONE);
   // A single renderer call carries the whole scale, from 8x8 down to 4x4.
   EXPECT_EQ(TestRenderer_SlotCalls(kBasicBltSlot), blts + 1);

   QELReplayWindowScaleCmd missing = cmd;
   // Only the destination changes, to a sid that was never defined, so the failure belongs to the
   // lookup.
   missing.dst.sid = 9;
   EXPECT_EQ(ReplayFifo_CmdWindowScale(&missing, sizeof missing), REPLAYFIFO_CMD_FAILED);
   EXPECT_TRUE(QELThread_HasPendingActions()) << "the guest-error action is posted";
   QELThread_TakeSVGAActions();
   EXPECT_EQ(TestRenderer_SlotCalls(kBasicBltSlot), blts + 1);

   /* A scale the layer does not serve is refused before the renderer is called. */
   QELReplayWindowScaleCmd unserved = cmd;
   // Surface 3 exists and its size matches, so this refusal concerns the format. It counts as a
   // guest error just like the missing surface.
   unserved.dst.sid = 3;
   EXPECT_EQ(ReplayFifo_CmdWindowScale(&unserved, sizeof unserved), REPLAYFIFO_CMD_FAILED);
   EXPECT_TRUE(QELThread_HasPendingActions());
   QELThread_TakeSVGAActions();
   EXPECT_EQ(TestRenderer_SlotCalls(kBasicBltSlot), blts + 1);
}

/* Without guest screens the screen commands are refused; only an end of frame works. */
TEST_F(SurfaceCmdTest, ScreenCommandsAreRefusedAndAnEndOfFrameIsRequested)
{
   uint8 defineScreens[4] = {}, present[40] = {};
   // Screens 15 and 16 lie on the two sides of the id limit. Both commands fail, but only the id
   // out of range is reported as a guest error; the valid one is refused because there are no
   // guest screens.
   QELReplaySandboxManageScreenCmd screen15 = { 15, 64, 64, 0, 0, 0 };
   QELReplaySandboxManageScreenCmd screen16 = { 16, 64, 64, 0, 0, 0 };
   QELReplaySandboxUpdateScreenCmd update = { 0, 0xFFFFFFFFu, { 0, 0, 8, 8 } };
   uint8 badFrame = 1;
   struct {
      const char *name;
      uint32 (*handler)(const void *, uint32);
      const void *payload;
      uint32 bytes;
      bool guestError;   /* reported as a guest error, not only refused */
   } cases[] = {
      { "DefineScreens", ReplayFifo_CmdDefineScreens, defineScreens, 4, false },
      { "Present", ReplayFifo_CmdPresent, present, 40, false },
      { "SandboxManageScreen 15", ReplayFifo_CmdSandboxManageScreen, &screen15, 21, false },
      { "SandboxManageScreen 16", ReplayFifo_CmdSandboxManageScreen, &screen16, 21, true },
      { "SandboxUpdateScreen", ReplayFifo_CmdSandboxUpdateScreen, &update, 24, false },
      { "SandboxEndFrame 1", ReplayFifo_CmdSandboxEndFrame, &badFrame, 1, true },
   };
   /* The frame scheduler's hook, counting what the replay asks of it. */
   static uint64 frames;
   // The hooks are plain function pointers, so the lambdas cannot capture; they reach the counter
   // because it is static. As a static it also keeps its value, hence the reset on the next line.
   static const QELFrameHooks kFrames = { [] { frames++; }, [](uint32, Bool) {} };
   frames = 0;
   QEL_SetFrameHooks(&kFrames);
   LogCapture log;
   // Counts error reports in the log as it stands. One capture serves the whole table, so the loop
   // compares the counts before and after each case.
   auto reports = [&log] {
      size_t n = 0;
      for (const LoggedLine &line : log.Lines()) {
         n += line.text.find("QSVGA Sandbox Error") != std::string::npos;
      }
      return n;
   };
   for (const auto &c : cases) {
      size_t before = reports();
      EXPECT_EQ(c.handler(c.payload, c.bytes), REPLAYFIFO_CMD_FAILED) << c.name;
      // All of these commands fail, so the result alone cannot tell a mere refusal from a guest
      // error. The report in the log makes the difference.
      EXPECT_EQ(reports() - before, c.guestError ? 1u : 0u) << c.name << "\n" << log.Text();
      QELThread_TakeSVGAActions();
   }
   EXPECT_EQ(frames, 0u) << "no refused command asks for a frame";

   uint8 frame = 0;
   // A payload byte of 0 is the accepted form, and it asks the frame scheduler for exactly one
   // frame. The byte 1 in the table above is refused.
   EXPECT_EQ(ReplayFifo_CmdSandboxEndFrame(&frame, 1), REPLAYFIFO_CMD_DONE);
   EXPECT_EQ(frames, 1u);
   // Takes the hooks out again, so that tests after this one do not count into this test's
   // variable.
   QEL_SetFrameHooks(NULL);
}

/* ---- basic 2D operations ---- */

/* Surfaces every basic operation of the table can be served on. */
class BasicCmdTest : public SurfaceCmdTest {
protected:
   static constexpr uint32 kBasicBltSlot = 13;

   void SetUp() override
   {
      // The base set-up has to come first, because the definitions below are replayed through the
      // ring and the renderer it prepares.
      SurfaceCmdTest::SetUp();
      Replay(DefineV3(1, SVGA3D_A8R8G8B8, SR | RT, 1, { 8, 8, 1 }));
      Replay(DefineV3(2, SVGA3D_A8R8G8B8, SR | RT, 1, { 8, 8, 1 }));
      Replay(DefineV3(3, SVGA3D_A8R8G8B8, SR, 1, { 8, 8, 1 }));    /* colour-key mask */
      Replay(DefineV3(4, SVGA3D_P8, SR, 1, { 8, 8, 1 }));
      Replay(DefineV3(5, SVGA3D_X8R8G8B8, SR, 1, { 256, 1, 1 }));  /* palette */
      Replay(DefineV3(6, SVGA3D_X8R8G8B8, SR | RT, 1, { 8, 8, 1 }));
   }

   // The basic commands tested here share one renderer slot, so a single counter tells whether a
   // request got through.
   uint32 Blts() { return TestRenderer_SlotCalls(kBasicBltSlot); }
};

// Starts from one good command of each kind and derives the bad ones by changing a field or two. A
// failure therefore belongs to the changed field, and the good command in the same table shows
// that the rest is acceptable.
TEST_F(BasicCmdTest, EachCommandBecomesOneRequestAndItsChecksAreGuestErrors)
{
   QELReplayPaletteBltCmd palette = { { 4, 0, 0 }, { 5, 0, 0 }, { 6, 0, 0 }, 0, 0, 8, 8, 0, 0 };
   QELReplayBasicColorFillCmd fill = { { 1, 0, 0 }, 0xFF00FF00u, 2, 2, 4, 4 };
   QELReplayBasicBitBltCmd bitBlt = { { 1, 0, 0 }, { 2, 0, 0 }, 3, { 0, 0, 0, 8, 8, 1, 0, 0, 0 } };
   QELReplayBasicAlphaBlendCmd blend = { { 1, 0, 0 }, { 2, 0, 0 }, 0, { 0, 0, 0, 8, 8, 1 },
                                         { 0, 0, 0, 8, 8, 1 } };
   QELReplayApplyColorKeyCmd key = { { 2, 0, 0 }, { 1, 0, 0 }, { 3, 0, 0 }, { 0, 0, 0 },
                                     { 0, 0, 8, 8 } };
   QELReplayBasicStretchBltCmd stretch = { { 1, 0, 0 }, { 2, 0, 0 }, 0, 0, 8, 8, 0, 0, 4, 4, 1 };

   // Both parameters are taken by value: the change applies to a copy and the good command stays
   // as it was for the next variant.
   auto with = [](auto cmd, auto change) {
      change(cmd);
      return cmd;
   };
   auto fillNoSurface = with(fill, [](auto &c) { c.dst.sid = 9; });
   // Names missing surfaces as well as the bad rop, so the command is wrong in both respects. The
   // neighbouring codes 3 and 5 are accepted.
   auto rop4 = with(bitBlt, [](auto &c) { c.rop = 4; c.src.sid = 9; c.dst.sid = 9; });
   auto rop5 = with(bitBlt, [](auto &c) { c.rop = 5; });
   auto bitBltNoSource = with(bitBlt, [](auto &c) { c.src.sid = 9; });
   auto paletteMissing = with(palette, [](auto &c) { c.palette.sid = 9; });
   auto blendNoDest = with(blend, [](auto &c) { c.dst.sid = 9; });
   auto keyMissing = with(key, [](auto &c) { c.key.sid = 9; });
   auto filter2 = with(stretch, [](auto &c) { c.filter = 2; });
   auto emptySource = with(stretch, [](auto &c) { c.srcH = 0; });
   auto emptyDest = with(stretch, [](auto &c) { c.dstW = 0; });
   auto stretchNoSource = with(stretch, [](auto &c) { c.src.sid = 9; });
   /* Rectangles past INT32_MAX, faces and mips the surfaces lack, and
    * requests the layer does not serve are guest errors, not assertions. */
   auto fillPastInt32 = with(fill, [](auto &c) { c.x = 0x7FFFFFFCu; });
   // From x = 2 a width of 7 ends at 9, one texel past the 8 wide surface.
   auto fillOutside = with(fill, [](auto &c) { c.w = 7; });
   // 0xFFFFFFF8 plus the height of 8 wraps to exactly 0 in 32 bits, so a bottom edge computed that
   // way would look harmless.
   auto bitBltPastInt32 = with(bitBlt, [](auto &c) { c.box.srcy = 0xFFFFFFF8u; });
   auto blendFace1 = with(blend, [](auto &c) { c.src.face = 1; });
   auto keyFace1 = with(key, [](auto &c) { c.key.face = 1; });
   auto keyInverted = with(key, [](auto &c) {
      // Left 8 and right 0: the edges are inside the surface, but in the wrong order.
      const int32 r[4] = { 8, 0, 0, 8 };
      memcpy(c.rect, r, sizeof r);
   });
   auto paletteMip1 = with(palette, [](auto &c) { c.dst.mip = 1; });
   // The stretched image is 4 wide, so it would end at 6 + 4 = 10 on a surface 8 wide.
   auto stretchOutside = with(stretch, [](auto &c) { c.dstX = 6; });

   struct Case {
      const char *name;
      uint32 (*handler)(const void *, uint32);
      const void *payload;
      uint32 bytes;
      uint32 result;
   };
// Stores the address and size of a command declared above. The table does not copy the commands,
// so they have to stay in scope until the loop below has run.
#define BASIC_CASE(name, handler, cmd, result) \
   { name, handler, &cmd, sizeof cmd, result }
   const Case cases[] = {
      BASIC_CASE("PaletteBlt", ReplayFifo_CmdPaletteBlt, palette, REPLAYFIFO_CMD_DONE),
      BASIC_CASE("PaletteBlt of no palette", ReplayFifo_CmdPaletteBlt, paletteMissing,
                 REPLAYFIFO_CMD_FAILED),
      BASIC_CASE("BasicColorFill", ReplayFifo_CmdBasicColorFill, fill, REPLAYFIFO_CMD_DONE),
      BASIC_CASE("BasicColorFill of no surface", ReplayFifo_CmdBasicColorFill, fillNoSurface,
                 REPLAYFIFO_CMD_FAILED),
      BASIC_CASE("BasicBitBlt rop 3", ReplayFifo_CmdBasicBitBlt, bitBlt, REPLAYFIFO_CMD_DONE),
      BASIC_CASE("BasicBitBlt rop 5", ReplayFifo_CmdBasicBitBlt, rop5, REPLAYFIFO_CMD_DONE),
      BASIC_CASE("BasicBitBlt rop 4, before the surfaces", ReplayFifo_CmdBasicBitBlt, rop4,
                 REPLAYFIFO_CMD_FAILED),
      BASIC_CASE("BasicBitBlt of no source", ReplayFifo_CmdBasicBitBlt, bitBltNoSource,
                 REPLAYFIFO_CMD_FAILED),
      BASIC_CASE("BasicAlphaBlend", ReplayFifo_CmdBasicAlphaBlend, blend, REPLAYFIFO_CMD_DONE),
      BASIC_CASE("BasicAlphaBlend of no destination", ReplayFifo_CmdBasicAlphaBlend, blendNoDest,
                 REPLAYFIFO_CMD_FAILED),
      BASIC_CASE("ApplyColorKey", ReplayFifo_CmdApplyColorKey, key, REPLAYFIFO_CMD_DONE),
      BASIC_CASE("ApplyColorKey of no key", ReplayFifo_CmdApplyColorKey, keyMissing,
                 REPLAYFIFO_CMD_FAILED),
      BASIC_CASE("BasicStretchBlt", ReplayFifo_CmdBasicStretchBlt, stretch, REPLAYFIFO_CMD_DONE),
      BASIC_CASE("BasicStretchBlt filter 2", ReplayFifo_CmdBasicStretchBlt, filter2,
                 REPLAYFIFO_CMD_FAILED),
      BASIC_CASE("BasicStretchBlt of no source height", ReplayFifo_CmdBasicStretchBlt,
                 emptySource, REPLAYFIFO_CMD_FAILED),
      BASIC_CASE("BasicStretchBlt of no destination width", ReplayFifo_CmdBasicStretchBlt,
                 emptyDest, REPLAYFIFO_CMD_FAILED),
      BASIC_CASE("BasicStretchBlt of no source", ReplayFifo_CmdBasicStretchBlt, stretchNoSource,
                 REPLAYFIFO_CMD_FAILED),
      BASIC_CASE("BasicColorFill past INT32_MAX", ReplayFifo_CmdBasicColorFill, fillPastInt32,
                 REPLAYFIFO_CMD_FAILED),
      BASIC_CASE("BasicColorFill outside its surface", ReplayFifo_CmdBasicColorFill, fillOutside,
                 REPLAYFIFO_CMD_FAILED),
      BASIC_CASE("BasicBitBlt from past INT32_MAX", ReplayFifo_CmdBasicBitBlt, bitBltPastInt32,
                 REPLAYFIFO_CMD_FAILED),
      BASIC_CASE("BasicAlphaBlend from face 1", ReplayFifo_CmdBasicAlphaBlend, blendFace1,
                 REPLAYFIFO_CMD_FAILED),
      BASIC_CASE("ApplyColorKey with key face 1", ReplayFifo_CmdApplyColorKey, keyFace1,
                 REPLAYFIFO_CMD_FAILED),
      BASIC_CASE("ApplyColorKey of an inverted rectangle", ReplayFifo_CmdApplyColorKey,
                 keyInverted, REPLAYFIFO_CMD_FAILED),
      BASIC_CASE("PaletteBlt to mip 1", ReplayFifo_CmdPaletteBlt, paletteMip1,
                 REPLAYFIFO_CMD_FAILED),
      BASIC_CASE("BasicStretchBlt outside its destination", ReplayFifo_CmdBasicStretchBlt,
                 stretchOutside, REPLAYFIFO_CMD_FAILED),
   };
#undef BASIC_CASE
   for (const Case &c : cases) {
      uint32 before = Blts();
      EXPECT_EQ(c.handler(c.payload, c.bytes), c.result) << c.name;
      bool failed = c.result == REPLAYFIFO_CMD_FAILED;
      // A good command becomes exactly one request and a refused one none, which shows that the
      // checks are complete before the renderer is called.
      EXPECT_EQ(Blts(), before + (failed ? 0 : 1)) << c.name;
      // Also checks that a success leaves no action behind. This works only because the action of
      // the previous case has been taken at the end of the loop.
      EXPECT_EQ(QELThread_HasPendingActions(), failed) << c.name << ": the guest-error action";
      QELThread_TakeSVGAActions();
   }
}

/* Invalid1 carries a whole request and reads its clip rectangles from FIFO A. */
TEST_F(BasicCmdTest, Invalid1ReadsUpTo4096ClipRectanglesAndRefusesWhatTheLayerDoesNotServe)
{
   // A plain 8x8 bit blit from surface 1 to 2. The key and palette sids are all-ones, meaning no
   // surface, because this type does not use them; the types that do are refused further down for
   // the same reason.
   QELReplayBasicBltCmd copy = {};
   copy.type = QELRENDEROPS_BASIC_BITBLT;
   copy.key.sid = 0xFFFFFFFFu;
   copy.palette.sid = 0xFFFFFFFFu;
   copy.src = { 1, 0, 0 };
   copy.dst = { 2, 0, 0 };
   int32 whole[4] = { 0, 0, 8, 8 };
   memcpy(copy.srcRect, whole, sizeof whole);
   memcpy(copy.dstRect, whole, sizeof whole);

   /* 4096 rectangles: 65,536 bytes, one request. */
   copy.clipCount = 4096;
   Bytes clips;
   for (uint32 i = 0; i < copy.clipCount; i++) {
      // Unit squares that walk over the surface row by row and start again after 64 of them.
      // Rectangle 9, for example, covers (1, 1) to (2, 2).
      Rect r = { (int32)(i % 8), (int32)(i / 8 % 8), (int32)(i % 8) + 1, (int32)(i / 8 % 8) + 1 };
      Append(&clips, &r, sizeof r);
   }
   // Each rectangle is 16 bytes. The check confirms the size this case is about: 4096 * 16 =
   // 65,536 bytes, the most the command accepts.
   ASSERT_EQ(clips.size(), 65536u);
   uint32 before = Blts();
   Replay(Control(QELREPLAY_CONTROL_BASIC_BLT, copy, clips));
   // The number of rectangles does not multiply the requests: they travel together in one call.
   EXPECT_EQ(Blts(), before + 1);
   EXPECT_FALSE(QELThread_HasPendingActions());

   // Captures the good command and returns a changed copy, so every refused variant starts from
   // the command that has just succeeded.
   auto with = [&copy](auto change) {
      QELReplayBasicBltCmd c = copy;
      change(c);
      return c;
   };
   struct {
      const char *name;
      QELReplayBasicBltCmd cmd;
   } refused[] = {
      { "4097 rectangles", with([](auto &c) { c.clipCount = 4097; }) },
      { "type 0", with([](auto &c) { c.type = 0; c.clipCount = 0; }) },
      { "type 8", with([](auto &c) { c.type = 8; c.clipCount = 0; }) },
      { "no destination", with([](auto &c) { c.dst.sid = 9; }) },
      { "no source", with([](auto &c) { c.src.sid = 9; }) },
      { "colour key of no key surface",
        with([](auto &c) { c.type = QELRENDEROPS_BASIC_APPLYCOLORKEY; c.clipCount = 0; }) },
      { "palette blit of no palette surface",
        with([](auto &c) { c.type = QELRENDEROPS_BASIC_PALETTEBLT; c.clipCount = 0; }) },
      { "no clip rectangle", with([](auto &c) { c.clipCount = 0; }) },
      { "source face 1", with([](auto &c) { c.src.face = 1; c.clipCount = 0; }) },
      { "destination mip 1", with([](auto &c) { c.dst.mip = 1; c.clipCount = 0; }) },
   };
   for (const auto &c : refused) {
      // The ring is empty during these calls. Cases that still announce 4096 or 4097 rectangles
      // must therefore be refused without any having been supplied.
      EXPECT_EQ(ReplayFifo_CmdInvalid1(&c.cmd, sizeof c.cmd), REPLAYFIFO_CMD_FAILED) << c.name;
      EXPECT_TRUE(QELThread_HasPendingActions()) << c.name;
      QELThread_TakeSVGAActions();
   }
   EXPECT_EQ(Blts(), before + 1);

   /* Clips and rectangles the layer does not take come back as 257, each
    * clip read from FIFO A. */
   struct {
      const char *name;
      // The rectangle that replaces the destination and the single clip to go with it. The second
      // clip ends at 12 on an 8x8 surface, and the third destination is 2^32 - 1 wide, although
      // both of its edges are valid int32 values.
      Rect dstRect, clip;
   } unserved[] = {
      { "a clip outside the destination rectangle", { 0, 0, 4, 4 }, { 4, 4, 8, 8 } },
      { "a clip outside the destination", { 0, 0, 8, 8 }, { 4, 4, 12, 12 } },
      { "a destination wider than INT32_MAX", { INT32_MIN, 0, INT32_MAX, 8 }, { 0, 0, 8, 8 } },
      { "an empty clip", { 0, 0, 8, 8 }, { 4, 4, 4, 8 } },
   };
   for (const auto &c : unserved) {
      QELReplayBasicBltCmd cmd = copy;
      cmd.clipCount = 1;
      memcpy(cmd.dstRect, &c.dstRect, sizeof c.dstRect);
      Bytes clip;
      Append(&clip, &c.clip, sizeof c.clip);
      // Here the clip is supplied, unlike in the table above, because these refusals happen only
      // after the handler has read it.
      ring.Write(clip.data(), clip.size());
      EXPECT_EQ(ReplayFifo_CmdInvalid1(&cmd, sizeof cmd), REPLAYFIFO_CMD_FAILED) << c.name;
      EXPECT_TRUE(QELThread_HasPendingActions()) << c.name;
      QELThread_TakeSVGAActions();
   }
   EXPECT_EQ(Blts(), before + 1);

   /* A scaled copy is no bit blit: the layer refuses it, as a guest error. */
   QELReplayBasicBltCmd scaled = copy;
   scaled.clipCount = 1;
   // The source is now 4 wide and the destination still 8, which makes the copy a scaling one.
   scaled.srcRect[2] = 4;
   Rect one = { 0, 0, 1, 1 };
   Bytes clip;
   Append(&clip, &one, sizeof one);
   LogCapture log;
   // The builder runs a second time just for this call: its result is a temporary that lives until
   // the end of the statement, long enough for Write to take the bytes.
   ring.Write(Control(QELREPLAY_CONTROL_BASIC_BLT, scaled, clip).data(),
              sizeof(QELReplayCmdHeader) + sizeof scaled + clip.size());
   // The death test runs the drive in a child process. There the failed record posts its action
   // and the loop ends the process with the panic, which is why the other refusals in this test
   // call the handler directly.
   EXPECT_DEATH(DriveReplay(), "SVGA Error Panic");
   EXPECT_EQ(Blts(), before + 1);
}

/* ---- logic-op commands ---- */

constexpr uint64 LOGICOPS = SVGA3D_SURFACE_BIND_LOGICOPS;

/* Logic-op surfaces 1 and 2, a P8 one (3), a plain one (4) and an ALPHA8 one
 * (20), which is no logic-op surface of these commands; the raster ops run on
 * the CPU. */
class LogicOpsCmdTest : public SurfaceCmdTest {
protected:
   // Four renderer slots are watched. The basic blit slot is among them because one of the
   // deprecated commands is served there and not by the logic-op slots.
   static constexpr uint32 kBitBltSlot = 44, kColorFillSlot = 47, kAlphaBlendSlot = 48,
                           kBasicBltSlot = 13;

   void SetUp() override
   {
      SurfaceCmdTest::SetUp();
      // Surfaces 1 and 2 have the same format, size and binding, so a pair of them is good for any
      // of the commands, and the others each differ from them in one respect.
      Replay(DefineV3(1, SVGA3D_A8R8G8B8, LOGICOPS, 1, { 8, 8, 1 }));
      Replay(DefineV3(2, SVGA3D_A8R8G8B8, LOGICOPS, 1, { 8, 8, 1 }));
      Replay(DefineV3(3, SVGA3D_P8, LOGICOPS, 1, { 8, 8, 1 }));
      Replay(DefineV3(4, SVGA3D_A8R8G8B8, SR | RT, 1, { 8, 8, 1 }));
      Replay(DefineV3(20, SVGA3D_ALPHA8, LOGICOPS, 1, { 8, 8, 1 }));
   }

   /* Every texel of the loaded surface set to value. */
   void Fill(uint32 sid, uint32 value)
   {
      QSVGASurface *s = QSVGASurface_Find(sid);
      // The render-side memory exists only once the surface is loaded. The load comes before the
      // lookup, because it is what gives the surface its renderId.
      QSVGASurface_Load(s);
      uint32 size = 0;
      uint32 *texels = (uint32 *)TestRenderer_SurfaceMemory(s->renderId, &size);
      ASSERT_NE(texels, nullptr);
      // Writes whole 32-bit texels, so this is meant for surfaces of four bytes per texel.
      std::fill(texels, texels + size / 4, value);
   }

   // The row length of 8 texels and the size of 4 bytes are fixed here, which holds for the 8x8
   // A8R8G8B8 surfaces of this fixture. Texel (5, 5) lies at byte 4 * (8 * 5 + 5) = 180.
   uint32 Texel(uint32 sid, uint32 x, uint32 y)
   {
      Bytes image = Image(sid, 0, 0);
      uint32 v;
      memcpy(&v, image.data() + 4 * (8 * y + x), sizeof v);
      return v;
   }

   /* Runs a handler; TRUE when it failed and raised the guest-error action. */
   uint32 Run(uint32 (*handler)(const void *, uint32), const Bytes &payload)
   {
      // Takes a bare payload, unlike RunFailing, which expects a header in front. It can serve
      // successes and failures alike, because the action must be pending exactly when the handler
      // failed.
      uint32 result = handler(payload.data(), (uint32)payload.size());
      EXPECT_EQ(QELThread_HasPendingActions(), result == REPLAYFIFO_CMD_FAILED);
      QELThread_TakeSVGAActions();
      return result;
   }

   // The boxes follow the fixed part directly: two image ids of 12 bytes and two 16-bit codes make
   // 28 bytes, and each box adds 36. The test below recovers the number of boxes from these
   // figures.
   static Bytes BitBlt(uint32 src, uint32 dst, uint16 op, uint16 rop3,
                       std::vector<SVGA3dVolumeCopyBox> boxes)
   {
      QSVGALogicOpsBitBlt cmd = { { src, 0, 0 }, { dst, 0, 0 }, op, rop3 };
      Bytes out = Payload(cmd);
      // With no boxes this appends zero bytes; sizeof does not evaluate boxes[0], so an empty
      // vector is fine here.
      Append(&out, boxes.data(), boxes.size() * sizeof boxes[0]);
      return out;
   }

   // Always takes the whole 8x8 image of surface 1 as the source and surface 2 as the destination;
   // the tests vary only where the image goes and which part of it is let through.
   static QSVGALogicOpsBoxBlt BoxBlt(SVGA3dSignedVolumeBox dstBox, SVGA3dVolumeBox clipBox)
   {
      return QSVGALogicOpsBoxBlt{ { 1, 0, 0 }, { 2, 0, 0 }, 0, 1, { 0, 0, 0, 8, 8, 1 }, dstBox,
                                  clipBox };
   }
};

// The first half checks the texels two operations produce; the table then checks which commands
// are let through and how many blits they cause.
TEST_F(LogicOpsCmdTest, BitBltCombinesTheBoxesAndRefusesBadCodesSurfacesAndBoxes)
{
   Fill(1, 0x11223344u);
   Fill(2, 0xF0F0F0F0u);
   // The boxes do not meet: one covers (4, 4) to (7, 7) of the destination, the other (0, 0) to
   // (1, 1). A texel from each and one from neither are read back below.
   const SVGA3dVolumeCopyBox lowerRight = { 4, 4, 0, 4, 4, 1, 0, 0, 0 };
   const SVGA3dVolumeCopyBox upperLeft = { 0, 0, 0, 2, 2, 1, 6, 6, 0 };
   EXPECT_EQ(Run(ReplayFifo_CmdLogicOpsBitBlt, BitBlt(1, 2, SVGA3D_LOGICOP_ROP3, 0xCC,
                                                       { lowerRight })),
             REPLAYFIFO_CMD_DONE);
   EXPECT_EQ(Run(ReplayFifo_CmdLogicOpsBitBlt, BitBlt(1, 2, SVGA3D_LOGICOP_XOR, 0xFFFF,
                                                       { upperLeft })),
             REPLAYFIFO_CMD_DONE);
   EXPECT_EQ(Texel(2, 5, 5), 0x11223344u) << "ROP3 0xCC copies the source";
   // The value is 0xE1D2C3B4. Both inputs are uniform, so it does not matter that the box reads
   // its source at (6, 6).
   EXPECT_EQ(Texel(2, 1, 1), 0x11223344u ^ 0xF0F0F0F0u) << "xor";
   EXPECT_EQ(Texel(2, 3, 3), 0xF0F0F0F0u) << "outside both boxes";

   const SVGA3dVolumeCopyBox whole = { 0, 0, 0, 8, 8, 1, 0, 0, 0 };
   const SVGA3dVolumeCopyBox outside = { 6, 0, 0, 4, 4, 1, 0, 0, 0 };
   // 0xFFFF in the last code means that no ROP3 is given. An operation other than ROP3 must have
   // it, so AND with a ROP3 of 0 is refused, while the ROP3 operation itself takes a one-byte code
   // that needs no pattern.
   const struct {
      const char *name;
      Bytes payload;
      uint32 result;
   } cases[] = {
      { "and with a ROP3 of 0", BitBlt(1, 2, SVGA3D_LOGICOP_AND, 0, { whole }),
        REPLAYFIFO_CMD_FAILED },
      { "and without a ROP3", BitBlt(1, 2, SVGA3D_LOGICOP_AND, 0xFFFF, { whole }),
        REPLAYFIFO_CMD_DONE },
      { "ROP3 0xCA (a pattern)", BitBlt(1, 2, SVGA3D_LOGICOP_ROP3, 0xCA, { whole }),
        REPLAYFIFO_CMD_FAILED },
      { "ROP3 0x1CC", BitBlt(1, 2, SVGA3D_LOGICOP_ROP3, 0x1CC, { whole }),
        REPLAYFIFO_CMD_FAILED },
      { "operation 8", BitBlt(1, 2, 8, 0xFFFF, { whole }), REPLAYFIFO_CMD_FAILED },
      { "one image", BitBlt(2, 2, SVGA3D_LOGICOP_COPY, 0xFFFF, { whole }),
        REPLAYFIFO_CMD_FAILED },
      { "a P8 source", BitBlt(3, 2, SVGA3D_LOGICOP_COPY, 0xFFFF, { whole }),
        REPLAYFIFO_CMD_DONE },
      { "a P8 destination", BitBlt(1, 3, SVGA3D_LOGICOP_XOR, 0xFFFF, { whole }),
        REPLAYFIFO_CMD_DONE },
      { "an ALPHA8 source", BitBlt(20, 2, SVGA3D_LOGICOP_COPY, 0xFFFF, { whole }),
        REPLAYFIFO_CMD_FAILED },
      { "no logic-op binding", BitBlt(1, 4, SVGA3D_LOGICOP_COPY, 0xFFFF, { whole }),
        REPLAYFIFO_CMD_FAILED },
      { "no such surface", BitBlt(1, 9, SVGA3D_LOGICOP_COPY, 0xFFFF, { whole }),
        REPLAYFIFO_CMD_FAILED },
      { "a box past the edge", BitBlt(1, 2, SVGA3D_LOGICOP_COPY, 0xFFFF, { whole, outside }),
        REPLAYFIFO_CMD_FAILED },
      { "no boxes", BitBlt(1, 2, SVGA3D_LOGICOP_COPY, 0xFFFF, {}), REPLAYFIFO_CMD_DONE },
   };
   for (const auto &c : cases) {
      LevelLogCapture log;
      uint32 before = TestRenderer_SlotCalls(kBitBltSlot);
      EXPECT_EQ(Run(ReplayFifo_CmdLogicOpsBitBlt, c.payload), c.result) << c.name;
      // A finished command makes one renderer call per box: 64 bytes of payload are (64 - 28) / 36
      // = 1 box, and 28 bytes are none. A failed command expects 0, and for the list of one good
      // box and one past the edge this shows that all boxes are checked before the first is drawn.
      uint32 blits = c.result == REPLAYFIFO_CMD_DONE ? (uint32)(c.payload.size() - 28) / 36 : 0;
      EXPECT_EQ(TestRenderer_SlotCalls(kBitBltSlot), before + blits) << c.name;
      if (c.result == REPLAYFIFO_CMD_FAILED) {
         // The report has to name the command, so that a refusal in the log can be traced to it.
         EXPECT_NE(log.All().find("LogicOpsBitBlt"), std::string::npos) << c.name;
      }
   }
}

// Empty and outside rectangles are told apart: an empty one is dropped without an error, one that
// leaves the surface fails the command.
TEST_F(LogicOpsCmdTest, ColorFillDropsEmptyRectanglesAndRefusesOnesOutside)
{
   // Builds the fixed part with a plain copy operation and appends the rectangles as x, y, width
   // and height.
   auto fill = [](std::vector<SVGA3dSizeRect> rects) {
      QSVGALogicOpsColorFill cmd = { { 2, 0, 0 }, 0xFF0000FFu, SVGA3D_LOGICOP_COPY, 0xFFFF };
      Bytes out = Payload(cmd);
      Append(&out, rects.data(), rects.size() * sizeof rects[0]);
      return out;
   };
   uint32 before = TestRenderer_SlotCalls(kColorFillSlot);
   // Two of the three rectangles have no area, one with width 0 and one with neither width nor
   // height. What remains is a single 4x4 fill and a single renderer call.
   EXPECT_EQ(Run(ReplayFifo_CmdLogicOpsColorFill,
                 fill({ { 0, 0, 0, 5 }, { 0, 0, 4, 4 }, { 1, 1, 0, 0 } })),
             REPLAYFIFO_CMD_DONE);
   EXPECT_EQ(TestRenderer_SlotCalls(kColorFillSlot), before + 1);
   EXPECT_EQ(Run(ReplayFifo_CmdLogicOpsColorFill, fill({})), REPLAYFIFO_CMD_DONE);
   // Starting at x = 4 with a width of 5, the rectangle ends at 9 on a surface 8 wide.
   EXPECT_EQ(Run(ReplayFifo_CmdLogicOpsColorFill, fill({ { 4, 4, 5, 1 } })),
             REPLAYFIFO_CMD_FAILED);
   EXPECT_EQ(TestRenderer_SlotCalls(kColorFillSlot), before + 1);
}

// The renderer is given no clip box: the handler cuts the destination down to the clip and moves
// the source by the same amount. The test reads the boxes of the last call to check that
// arithmetic.
TEST_F(LogicOpsCmdTest, TransBltDrawsOnlyTheClipBoxOfItsDestination)
{
   EXPECT_EQ(Run(ReplayFifo_CmdLogicOpsTransBlt,
                 Payload(BoxBlt({ 0, 0, 0, 8, 8, 1 }, { 2, 3, 0, 4, 2, 1 }))),
             REPLAYFIFO_CMD_DONE);
   TestRendererTransBlt last = TestRenderer_LastTransBlt();
   // Source and destination are both 8x8, so nothing is scaled and the clip of 4x2 at (2, 3)
   // appears unchanged on both sides.
   EXPECT_EQ(std::vector<int32>({ last.dstBox.x, last.dstBox.y, last.dstBox.w, last.dstBox.h }),
             std::vector<int32>({ 2, 3, 4, 2 }));
   EXPECT_EQ(std::vector<uint32>({ last.srcBox.x, last.srcBox.y, last.srcBox.w, last.srcBox.h }),
             std::vector<uint32>({ 2, 3, 4, 2 }));
   EXPECT_EQ(last.flags, 1u);

   /* A destination box half off the surface: the source moves with the clip. */
   EXPECT_EQ(Run(ReplayFifo_CmdLogicOpsTransBlt,
                 Payload(BoxBlt({ -4, 0, 0, 8, 8, 1 }, { 0, 0, 0, 4, 8, 1 }))),
             REPLAYFIFO_CMD_DONE);
   last = TestRenderer_LastTransBlt();
   // The destination starts at -4, so the visible part begins four texels into it. The source must
   // therefore start at 0 - (-4) = 4 and keep a width of 4; an unmoved source would show the wrong
   // half.
   EXPECT_EQ(last.srcBox.x, 4u);
   EXPECT_EQ(last.srcBox.w, 4u);

   /* Inside the surface but beyond the destination box. */
   EXPECT_EQ(Run(ReplayFifo_CmdLogicOpsTransBlt,
                 Payload(BoxBlt({ 0, 0, 0, 4, 4, 1 }, { 2, 2, 0, 4, 4, 1 }))),
             REPLAYFIFO_CMD_FAILED);
   QSVGALogicOpsBoxBlt flags2 = BoxBlt({ 0, 0, 0, 8, 8, 1 }, { 0, 0, 0, 8, 8, 1 });
   // The box is the full surface and fine, so the refusal belongs to the flag value 2. The calls
   // above went through with 1.
   flags2.flags = 2;
   EXPECT_EQ(Run(ReplayFifo_CmdLogicOpsTransBlt, Payload(flags2)), REPLAYFIFO_CMD_FAILED);
}

// The commands under their retired ids still have to be consumed. Some are passed on to a current
// operation, some do nothing, and the blend goes through surface and box checks of its own.
TEST_F(LogicOpsCmdTest, DeprecatedIdsAreMappedIgnoredOrCheckedLikeTheCurrentOnes)
{
   QELReplayBasicBitBltCmd bitBlt = { { 1, 0, 0 }, { 2, 0, 0 }, SVGA3D_LOGICOP_OR,
                                      { 0, 0, 0, 8, 8, 1, 0, 0, 0 } };
   {
      LevelLogCapture log;
      uint32 before = TestRenderer_SlotCalls(kBasicBltSlot);
      EXPECT_EQ(Run(ReplayFifo_CmdDead12, Payload(bitBlt)), REPLAYFIFO_CMD_DONE);
      // OR is completed without drawing. A guest that still sends it gets a line in the log and no
      // error.
      EXPECT_EQ(TestRenderer_SlotCalls(kBasicBltSlot), before);
      EXPECT_NE(log.All().find("BitBlt LogicOp not AND or XOR - ignoring command"),
                std::string::npos);
   }
   // The same payload with XOR is served, which shows that the operation alone decided the outcome
   // above.
   bitBlt.rop = SVGA3D_LOGICOP_XOR;
   uint32 before = TestRenderer_SlotCalls(kBasicBltSlot);
   EXPECT_EQ(Run(ReplayFifo_CmdDead12, Payload(bitBlt)), REPLAYFIFO_CMD_DONE);
   EXPECT_EQ(TestRenderer_SlotCalls(kBasicBltSlot), before + 1) << "the basic bit blit";

   // Written out field by field to match the payload the retired id expects. Its operation 2 is
   // not a copy, so the command finishes without a fill.
   struct {
      SVGA3dSurfaceImageId dst;
      uint32 color, logicOp;
      SVGA3dSizeRect rect;
   } fill = { { 2, 0, 0 }, 0, 2, { 0, 0, 4, 4 } };
   EXPECT_EQ(Run(ReplayFifo_CmdDead15, Payload(fill)), REPLAYFIFO_CMD_DONE);
   EXPECT_EQ(TestRenderer_SlotCalls(kBasicBltSlot), before + 1) << "only copies fill";
   // These two ids succeed without looking at what they were sent; an all-zero payload and an
   // empty one will do.
   EXPECT_EQ(Run(ReplayFifo_CmdDead13, Bytes(12)), REPLAYFIFO_CMD_DONE);
   EXPECT_EQ(Run(ReplayFifo_CmdDead14, Bytes()), REPLAYFIFO_CMD_DONE);

   /* AlphaBlend: warned once; boxes and surfaces checked like the current command. */
   struct {
      SVGA3dSurfaceImageId src, dst;
      uint32 alpha, flags;
      SVGA3dVolumeBox srcBox, dstBox;
   } blend = { { 1, 0, 0 }, { 2, 0, 0 }, 7, 1, { 0, 0, 0, 4, 4, 1 }, { 4, 4, 0, 4, 4, 1 } };
   LevelLogCapture log;
   uint32 blends = TestRenderer_SlotCalls(kAlphaBlendSlot);
   EXPECT_EQ(Run(ReplayFifo_CmdDead16, Payload(blend)), REPLAYFIFO_CMD_DONE);
   EXPECT_EQ(Run(ReplayFifo_CmdDead16, Payload(blend)), REPLAYFIFO_CMD_DONE);
   // Both blends are drawn although only the first leaves the warning, which the second search
   // below confirms by starting just behind the first match.
   EXPECT_EQ(TestRenderer_SlotCalls(kAlphaBlendSlot), blends + 2);
   std::string text = log.All();
   size_t first = text.find("Ignoring AlphaBlend value");
   EXPECT_NE(first, std::string::npos);
   EXPECT_EQ(text.find("Ignoring AlphaBlend value", first + 1), std::string::npos);
   auto offEdge = blend;
   // Four texels wide from x = 6, the destination box ends at 10 on a surface 8 wide.
   offEdge.dstBox.x = 6;
   EXPECT_EQ(Run(ReplayFifo_CmdDead16, Payload(offEdge)), REPLAYFIFO_CMD_FAILED);
   /* A palette source blends into nothing; an ALPHA8 one is refused. */
   Fill(2, 0x55667788u);
   // Gives the destination a known value first. The palette source does reach the renderer, as the
   // call count shows, but the texel under the box must keep this value.
   auto p8 = blend;
   p8.src.sid = 3;
   EXPECT_EQ(Run(ReplayFifo_CmdDead16, Payload(p8)), REPLAYFIFO_CMD_DONE);
   EXPECT_EQ(TestRenderer_SlotCalls(kAlphaBlendSlot), blends + 3);
   EXPECT_EQ(Texel(2, 5, 5), 0x55667788u);
   auto alpha8 = blend;
   alpha8.src.sid = 20;
   EXPECT_EQ(Run(ReplayFifo_CmdDead16, Payload(alpha8)), REPLAYFIFO_CMD_FAILED);
   // The ALPHA8 source was refused before the renderer, so the count is still that of the palette
   // blend.
   EXPECT_EQ(TestRenderer_SlotCalls(kAlphaBlendSlot), blends + 3);
}

TEST_F(LogicOpsCmdTest, ClearTypeBlendWithoutGammaAndItsBoxChecks)
{
   // The temporary is deliberately smaller than the destination and the coverage surface. A box
   // can then be too large for the temporary while it still fits the others.
   Replay(DefineV3(5, SVGA3D_A8R8G8B8, LOGICOPS, 1, { 4, 4, 1 }));  /* temporary */
   Replay(DefineV3(6, SVGA3D_A8R8G8B8, LOGICOPS, 1, { 8, 8, 1 }));  /* coverage */
   // Builds one command with one box. The third image has the all-ones sid, so no gamma surface is
   // given, and a gamma of 0xFFFFFFFF goes with that.
   auto blend = [](uint32 gamma, SVGA3dVolumeBox box, int32 offsetX) {
      QSVGALogicOpsClearTypeBlend cmd = { { 5, 0, 0 }, { 2, 0, 0 }, { 0xFFFFFFFFu, 0, 0 },
                                          { 6, 0, 0 }, gamma, 0xFF000000u, 0, offsetX, 0 };
      Bytes out = Payload(cmd);
      Append(&out, &box, sizeof box);
      return out;
   };
   EXPECT_EQ(Run(ReplayFifo_CmdLogicOpsClearTypeBlend, blend(0xFFFFFFFFu, { 0, 0, 0, 4, 4, 1 }, 0)),
             REPLAYFIFO_CMD_DONE);
   // The retired id takes the same payload as the current command, so each payload is sent through
   // both and has to get the same answer.
   EXPECT_EQ(Run(ReplayFifo_CmdDead17, blend(0xFFFFFFFFu, { 0, 0, 0, 4, 4, 1 }, 0)),
             REPLAYFIFO_CMD_DONE);
   const struct {
      const char *name;
      Bytes payload;
   } refused[] = {
      { "gamma 16", blend(16, { 0, 0, 0, 4, 4, 1 }, 0) },
      { "wider than the temporary", blend(0xFFFFFFFFu, { 0, 0, 0, 5, 4, 1 }, 0) },
      { "moved to a negative x", blend(0xFFFFFFFFu, { 0, 0, 0, 4, 4, 1 }, -1) },
      { "moved past the coverage", blend(0xFFFFFFFFu, { 0, 0, 0, 4, 4, 1 }, 5) },
   };
   for (const auto &r : refused) {
      EXPECT_EQ(Run(ReplayFifo_CmdLogicOpsClearTypeBlend, r.payload), REPLAYFIFO_CMD_FAILED)
         << r.name;
      EXPECT_EQ(Run(ReplayFifo_CmdDead17, r.payload), REPLAYFIFO_CMD_FAILED) << r.name;
   }
}

/* ---- stretch and present blits ---- */

/* A handler run on a payload; on success it has called the slot once, on failure not at all. */
struct SlotCase {
   // The entry owns its payload, so a table can be filled from builder calls without named
   // variables to keep alive.
   const char *name;
   uint32 (*handler)(const void *, uint32);
   Bytes payload;
   uint32 slot;
   uint32 result;
};

// The array is taken by reference, so its length is deduced and the caller cannot pass a wrong
// count.
template <size_t N>
void
RunSlotCases(const SlotCase (&cases)[N])
{
   for (const SlotCase &c : cases) {
      uint32 before = TestRenderer_SlotCalls(c.slot);
      EXPECT_EQ(c.handler(c.payload.data(), (uint32)c.payload.size()), c.result) << c.name;
      EXPECT_EQ(QELThread_HasPendingActions(), c.result == REPLAYFIFO_CMD_FAILED) << c.name;
      QELThread_TakeSVGAActions();
      // The comparison adds 1 for a finished command and 0 for a failed one, which covers both
      // halves of the rule with one expectation.
      EXPECT_EQ(TestRenderer_SlotCalls(c.slot), before + (c.result == REPLAYFIFO_CMD_DONE))
         << c.name;
   }
}

class BlitCmdTest : public SurfaceCmdTest {
protected:
   static constexpr uint32 kStretchBltSlot = 16, kPresentBltSlot = 76;

   void SetUp() override
   {
      SurfaceCmdTest::SetUp();
      Replay(DefineV3(1, SVGA3D_A8R8G8B8, SR | RT, 1, { 8, 8, 1 }));
      Replay(DefineV3(2, SVGA3D_A8R8G8B8, SR | RT, 1, { 8, 8, 1 }));
      // Surface 3 has two mips so that a blit can stay inside one surface without using one image
      // twice; surface 4 has the extended-range format that one of the present modes requires.
      Replay(DefineV3(3, SVGA3D_A8R8G8B8, SR | RT, 2, { 8, 8, 1 }));
      Replay(DefineV3(4, SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, SR | RT, 1, { 8, 8, 1 }));
   }

   static Bytes Stretch(SVGA3dSurfaceImageId src, SVGA3dSurfaceImageId dst, SVGA3dVolumeBox srcBox,
                        SVGA3dVolumeBox dstBox, uint32 mode = 0)
   {
      return Payload(QSVGASurfaceStretchBlt{ src, dst, srcBox, dstBox, mode });
   }

   // Present names its images by surface and sub-resource, unlike the stretch, which uses face and
   // mip. Both sub-resources are fixed at 0.
   static Bytes Present(uint32 src, uint32 dst, SVGA3dVolumeBox srcBox, SVGA3dVolumeBox dstBox,
                        uint32 mode = 0)
   {
      return Payload(QSVGADXPresentBlt{ src, 0, dst, 0, srcBox, dstBox, mode });
   }
};

TEST_F(BlitCmdTest, StretchAndPresentBlitsFollowTheirRules)
{
   // Boxes for the 8x8 surfaces and for the 4x4 mip of surface 3. From all to quarter is a stretch
   // by half, from quarter to quarter a plain copy.
   const SVGA3dVolumeBox all = { 0, 0, 0, 8, 8, 1 }, quarter = { 0, 0, 0, 4, 4, 1 };
   const SVGA3dVolumeBox deep = { 0, 0, 0, 8, 8, 2 };
   // The pairs worth noting: inside surface 3 a stretch from mip 0 to mip 1 is refused, but a copy
   // of equal size is done. Present mode 4 is accepted from surface 4 and refused from surface 1,
   // so it depends on the source format.
   const SlotCase cases[] = {
      { "copy", ReplayFifo_CmdSurfaceStretchBlt, Stretch({ 1, 0, 0 }, { 2, 0, 0 }, all, all),
        kStretchBltSlot, REPLAYFIFO_CMD_DONE },
      { "64 to 32, filtered", ReplayFifo_CmdSurfaceStretchBlt,
        Stretch({ 1, 0, 0 }, { 2, 0, 0 }, all, quarter, 1), kStretchBltSlot,
        REPLAYFIFO_CMD_DONE },
      { "mode 2, before any surface", ReplayFifo_CmdSurfaceStretchBlt,
        Stretch({ 8, 0, 0 }, { 9, 0, 0 }, all, all, 2), kStretchBltSlot, REPLAYFIFO_CMD_FAILED },
      { "one image", ReplayFifo_CmdSurfaceStretchBlt, Stretch({ 1, 0, 0 }, { 1, 0, 0 }, all, all),
        kStretchBltSlot, REPLAYFIFO_CMD_FAILED },
      { "a deep box", ReplayFifo_CmdSurfaceStretchBlt, Stretch({ 1, 0, 0 }, { 2, 0, 0 }, deep, all),
        kStretchBltSlot, REPLAYFIFO_CMD_FAILED },
      { "a stretch inside one surface", ReplayFifo_CmdSurfaceStretchBlt,
        Stretch({ 3, 0, 0 }, { 3, 0, 1 }, all, quarter), kStretchBltSlot, REPLAYFIFO_CMD_FAILED },
      { "a copy between two mips of one surface", ReplayFifo_CmdSurfaceStretchBlt,
        Stretch({ 3, 0, 0 }, { 3, 0, 1 }, quarter, quarter), kStretchBltSlot,
        REPLAYFIFO_CMD_DONE },
      { "a mip the surface lacks", ReplayFifo_CmdSurfaceStretchBlt,
        Stretch({ 1, 0, 1 }, { 2, 0, 0 }, quarter, quarter), kStretchBltSlot,
        REPLAYFIFO_CMD_FAILED },
      { "present", ReplayFifo_CmdDXPresentBlt, Present(1, 2, all, quarter), kPresentBltSlot,
        REPLAYFIFO_CMD_DONE },
      { "present mode 8", ReplayFifo_CmdDXPresentBlt, Present(1, 2, all, all, 8),
        kPresentBltSlot, REPLAYFIFO_CMD_FAILED },
      { "present mode 4 from an extended-range source", ReplayFifo_CmdDXPresentBlt,
        Present(4, 2, all, all, 4), kPresentBltSlot, REPLAYFIFO_CMD_DONE },
      { "present mode 4 from another source", ReplayFifo_CmdDXPresentBlt,
        Present(1, 2, all, all, 4), kPresentBltSlot, REPLAYFIFO_CMD_FAILED },
      { "present of no surface", ReplayFifo_CmdDXPresentBlt, Present(1, 9, all, all),
        kPresentBltSlot, REPLAYFIFO_CMD_FAILED },
   };
   RunSlotCases(cases);
}

// Needs no fixture, as the function works from the fields of the surface alone.
TEST(SubresourceTest, AutomaticMipmapsCountTheirLevels)
{
   QSVGASurface s = {};
   s.sid = 7;
   s.numMipLevels = 1;
   s.arraySize = 2;
   s.width = 256;
   s.height = 16;
   s.depth = 1;
   s.flags = SVGA3D_SURFACE_AUTOGENMIPMAPS;
   // The definition says 1 mip, but with automatic mipmaps the whole chain counts: 256 halves to 1
   // in 9 levels. Sub-resource 10 is then 1 * 9 + 1, the second mip of the second slice; with a
   // single level per slice it would be far out of range.
   SVGA3dSurfaceImageId image = QSVGA3d_SubresourceToImage(&s, 10);
   EXPECT_EQ(image.face, 1u);
   EXPECT_EQ(image.mip, 1u);
   // Without the flag the defined count is used: 4 = 1 * 3 + 1, which gives the same face and mip
   // by another route.
   s.flags = 0;
   s.numMipLevels = 3;
   image = QSVGA3d_SubresourceToImage(&s, 4);
   EXPECT_EQ(image.face, 1u);
   EXPECT_EQ(image.mip, 1u);
}

/* ---- video commands ---- */

TEST_F(SurfaceCmdTest, VideoCommandsReachTheirOperationsAtTheirFixedSizes)
{
   // Runs the two video handlers on raw payloads. Surface 1 serves as a video source, surface 2 as
   // the target, and surface 3 is a render target in a format the operations do not take.
   constexpr uint32 kVideoBltSlot = 104, kClearVideoBoxSlot = 105;
   Replay(DefineV3(1, SVGA3D_NV12, 0, 1, { 16, 16, 1 }));
   Replay(DefineV3(2, SVGA3D_B8G8R8A8_UNORM, SR | RT, 1, { 16, 16, 1 }));
   Replay(DefineV3(3, SVGA3D_R32_FLOAT, SR | RT, 1, { 16, 16, 1 }));   /* no video format */
   // Starts from zeros and sets only the listed words, given as byte offset and value. In both
   // commands the target sid is at 0; the sid of the blit's stream is at 88.
   auto payload = [](uint32 bytes, std::initializer_list<std::pair<uint32, uint32>> words) {
      Bytes out(bytes);
      for (auto [at, value] : words) {
         // memcpy is required because some offsets, such as 47 and 109, are not multiples of 4. At
         // 148 it writes four bytes, but the values used there fit into the first, so the others
         // stay 0.
         memcpy(out.data() + at, &value, sizeof value);
      }
      return out;
   };
   // The clear takes exactly 60 bytes. The blit takes 168 with one stream; a second one adds 88
   // for 256 and is refused. Apart from the words under test, the refused payloads repeat those of
   // a blit or clear that succeeds.
   const SlotCase cases[] = {
      { "clear", ReplayFifo_CmdClearVideoBox, payload(60, { { 0, 2 } }), kClearVideoBoxSlot,
        REPLAYFIFO_CMD_DONE },
      { "clear of no surface", ReplayFifo_CmdClearVideoBox, payload(60, { { 0, 7 } }),
        kClearVideoBoxSlot, REPLAYFIFO_CMD_FAILED },
      { "clear too short", ReplayFifo_CmdClearVideoBox, payload(56, { { 0, 2 } }),
        kClearVideoBoxSlot, REPLAYFIFO_CMD_FAILED },
      { "blit", ReplayFifo_CmdVideoBlt, payload(168, { { 0, 2 }, { 88, 1 } }), kVideoBltSlot,
        REPLAYFIFO_CMD_DONE },
      { "blit of no source", ReplayFifo_CmdVideoBlt, payload(168, { { 0, 2 }, { 88, 7 } }),
        kVideoBltSlot, REPLAYFIFO_CMD_FAILED },
      { "blit of two streams", ReplayFifo_CmdVideoBlt, payload(256, { { 0, 2 }, { 88, 1 } }),
        kVideoBltSlot, REPLAYFIFO_CMD_FAILED },
      /* Formats the video operations do not take, and rectangles that would need clipping
       * (left -1): the target rectangle at 47, the stream's source at 109, its destination
       * at 126. */
      { "clear of no video format", ReplayFifo_CmdClearVideoBox, payload(60, { { 0, 3 } }),
        kClearVideoBoxSlot, REPLAYFIFO_CMD_FAILED },
      { "blit from no video format", ReplayFifo_CmdVideoBlt,
        payload(168, { { 0, 2 }, { 88, 3 } }), kVideoBltSlot, REPLAYFIFO_CMD_FAILED },
      { "blit to no video format", ReplayFifo_CmdVideoBlt, payload(168, { { 0, 3 }, { 88, 1 } }),
        kVideoBltSlot, REPLAYFIFO_CMD_FAILED },
      { "blit to no render target", ReplayFifo_CmdVideoBlt, payload(168, { { 0, 1 }, { 88, 2 } }),
        kVideoBltSlot, REPLAYFIFO_CMD_FAILED },
      { "blit to a target left of 0", ReplayFifo_CmdVideoBlt,
        payload(168, { { 0, 2 }, { 88, 1 }, { 47, 0xFFFFFFFFu } }), kVideoBltSlot,
        REPLAYFIFO_CMD_FAILED },
      { "blit from left of 0", ReplayFifo_CmdVideoBlt,
        payload(168, { { 0, 2 }, { 88, 1 }, { 109, 0xFFFFFFFFu } }), kVideoBltSlot,
        REPLAYFIFO_CMD_FAILED },
      { "blit of a stream left of 0", ReplayFifo_CmdVideoBlt,
        payload(168, { { 0, 2 }, { 88, 1 }, { 126, 0xFFFFFFFFu } }), kVideoBltSlot,
        REPLAYFIFO_CMD_FAILED },
      /* Mip, first slice and slice count name images the surfaces have. */
      { "clear of slice 0xFFFFFFFF", ReplayFifo_CmdClearVideoBox,
        payload(60, { { 0, 2 }, { 12, 0xFFFFFFFFu }, { 16, 1 } }), kClearVideoBoxSlot,
        REPLAYFIFO_CMD_FAILED },
      { "clear of mip 32", ReplayFifo_CmdClearVideoBox, payload(60, { { 0, 2 }, { 8, 32 } }),
        kClearVideoBoxSlot, REPLAYFIFO_CMD_FAILED },
      { "clear of mip 1 of one", ReplayFifo_CmdClearVideoBox, payload(60, { { 0, 2 }, { 8, 1 } }),
        kClearVideoBoxSlot, REPLAYFIFO_CMD_FAILED },
      { "clear of two slices of one", ReplayFifo_CmdClearVideoBox,
        payload(60, { { 0, 2 }, { 16, 2 } }), kClearVideoBoxSlot, REPLAYFIFO_CMD_FAILED },
      { "blit into slice 1 of one", ReplayFifo_CmdVideoBlt,
        payload(168, { { 0, 2 }, { 12, 1 }, { 88, 1 } }), kVideoBltSlot, REPLAYFIFO_CMD_FAILED },
      { "blit from mip 0xFFFFFFFF", ReplayFifo_CmdVideoBlt,
        payload(168, { { 0, 2 }, { 88, 1 }, { 96, 0xFFFFFFFFu } }), kVideoBltSlot,
        REPLAYFIFO_CMD_FAILED },
      { "blit from a count wrapping past the slices", ReplayFifo_CmdVideoBlt,
        payload(168, { { 0, 2 }, { 88, 1 }, { 104, 0xFFFFFFFFu } }), kVideoBltSlot,
        REPLAYFIFO_CMD_FAILED },
      /* A stream drawn at a 4 x 4 destination rectangle (rectB's right at 134, bottom at
       * 138) from a source rectangle (left at 109, right at 117) that is empty, or not. */
      { "blit of a stream from an empty source", ReplayFifo_CmdVideoBlt,
        payload(168, { { 0, 2 }, { 88, 1 }, { 134, 4 }, { 138, 4 } }), kVideoBltSlot,
        REPLAYFIFO_CMD_FAILED },
      { "blit of a stream from a source right of its end", ReplayFifo_CmdVideoBlt,
        payload(168, { { 0, 2 }, { 88, 1 }, { 109, 8 }, { 117, 4 }, { 121, 4 }, { 134, 4 },
                       { 138, 4 } }),
        kVideoBltSlot, REPLAYFIFO_CMD_FAILED },
      { "blit of a stream from a 4 x 4 source", ReplayFifo_CmdVideoBlt,
        payload(168, { { 0, 2 }, { 88, 1 }, { 117, 4 }, { 121, 4 }, { 134, 4 }, { 138, 4 } }),
        kVideoBltSlot, REPLAYFIFO_CMD_DONE },
      /* The rotation byte at 148: three quarter turns at most. */
      { "blit turned three quarters", ReplayFifo_CmdVideoBlt,
        payload(168, { { 0, 2 }, { 88, 1 }, { 148, 3 } }), kVideoBltSlot, REPLAYFIFO_CMD_DONE },
      { "blit turned four quarters", ReplayFifo_CmdVideoBlt,
        payload(168, { { 0, 2 }, { 88, 1 }, { 148, 4 } }), kVideoBltSlot,
        REPLAYFIFO_CMD_FAILED },
      { "blit turned 0xFF quarters", ReplayFifo_CmdVideoBlt,
        payload(168, { { 0, 2 }, { 88, 1 }, { 148, 0xFF } }), kVideoBltSlot,
        REPLAYFIFO_CMD_FAILED },
   };
   RunSlotCases(cases);
}

}  // namespace

/*
 * CLEAR, DRAW_PRIMITIVES and GENERATE_MIPMAPS. Legacy contexts are entered
 * into the context table directly, with a render-side context of the test
 * renderer, as the context commands would define them.
 */
class RenderCmdTest : public SurfaceCmdTest {
protected:
   // Slots for the three commands. A test compares the count of its slot before and after a case
   // to see whether the renderer was reached.
   static constexpr uint32 kMipmapSlot = 36, kDrawSlot = 37, kClearSlot = 38;
   static constexpr uint32 kCid = 3, kNoSurface = SVGA3D_INVALID_ID;
   static constexpr uint64 VB = SVGA3D_SURFACE_BIND_VERTEX_BUFFER;
   static constexpr uint64 IB = SVGA3D_SURFACE_BIND_INDEX_BUFFER;

   void SetUp() override
   {
      SurfaceCmdTest::SetUp();
      // Surfaces 1 and 2 differ only in the automatic mipmap flag, and 3 and 4 only in their
      // buffer binding. That lets a case pick the wrong one of a pair and fail for that single
      // reason.
      Replay(DefineV3(1, SVGA3D_A8R8G8B8, SR | RT | SVGA3D_SURFACE_AUTOGENMIPMAPS, 1,
                      { 16, 16, 1 }));
      Replay(DefineV3(2, SVGA3D_A8R8G8B8, SR | RT, 1, { 16, 16, 1 }));
      Replay(DefineV3(3, SVGA3D_BUFFER, VB, 1, { 256, 1, 1 }));
      Replay(DefineV3(4, SVGA3D_BUFFER, IB, 1, { 256, 1, 1 }));
   }

   void TearDown() override
   {
      // The context has to go while the renderer is still registered, so this runs before the base
      // teardown. Tests that never defined a context leave the pointer null and skip it.
      if (context_ != nullptr) {
         QELRenderOps_DestroyContext(context_->renderId);
         QSVGA3d_RemoveContext(kCid);
      }
      SurfaceCmdTest::TearDown();
   }

   /* A loaded legacy context kCid; FALSE when the device has no legacy 3D. */
   bool DefineContext()
   {
      // Without a live context table there is nothing to add to; the callers assert on the result,
      // so they stop here with a clear message.
      if (!QSVGA3d_GetState()->contextTableLive) {
         return false;
      }
      context_ = QSVGA3d_AddContext(kCid);
      // The entry is cleared before anything is filled in, which also wipes the cid, so that is
      // set again below.
      memset(context_, 0, sizeof *context_);
      context_->cid = kCid;
      context_->renderId = QELRenderOps_DefineContext(FALSE);
      QEL3dContext_InitState(&context_->state);
      // Everything starts out dirty. The clear test relies on it when it checks that the dirty
      // flags are 0 afterwards.
      QEL3dContext_MarkAllDirty(&context_->dirty);
      return true;
   }

   /* The handler's result, the guest-error action, and whether a report named the command. */
   uint32 Run(uint32 (*handler)(const void *, uint32), Bytes *payload, bool *named)
   {
      LevelLogCapture log;
      uint32 result = handler(payload->data(), (uint32)payload->size());
      // Only the error bit is examined, because a draw may post other actions, such as the request
      // to drain the fences. Taking the actions also resets them for the next case.
      EXPECT_EQ((QELThread_TakeSVGAActions() & QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic)) != 0,
                result == REPLAYFIFO_CMD_FAILED);
      // The command name ends the report line after a blank, so the blank is part of the search.
      // Any handler other than the clear is taken to be the draw.
      const char *name = handler == ReplayFifo_CmdClear ? " Clear" : " DrawPrimitives";
      *named = log.All().find(name) != std::string::npos;
      return result;
   }

   // The rectangles start at (i, i) and measure 4x4. The tail adds bytes that form no complete
   // rectangle, as a guest with a wrong length would send them.
   static Bytes Clear(uint32 cid, uint32 flags, uint32 numRects, uint32 tail = 0)
   {
      Bytes out = Payload(QSVGAClear{ cid, flags, 0xFF00FF00u, 1.0f, 0 });
      for (uint32 i = 0; i < numRects; i++) {
         Append(&out, Payload(SVGA3dSizeRect{ i, i, 4, 4 }));
      }
      out.resize(out.size() + tail);
      return out;
   }

   // The defaults describe a declaration the checks accept, so a test states only the surface and,
   // where it matters, the usage.
   static QELRenderOpsVertexDecl Decl(uint32 sid, uint32 usage = 0, uint32 usageIndex = 0)
   {
      return QELRenderOpsVertexDecl{ 2, 0, usage, usageIndex, sid, 0, 16, 0, 3 };
   }

   static QELRenderOpsPrimitiveRange Range(uint32 indexSid, uint32 primType = 4)
   {
      return QELRenderOpsPrimitiveRange{ primType, 1, indexSid, 0, 2, 2, 0 };
   }

   // Lays the payload out as the handler reads it: the two counts, the declarations, the ranges,
   // and then whatever is left, which is where divisors may stand. The tail is zero until a test
   // writes into it.
   static Bytes Draw(uint32 cid, std::vector<QELRenderOpsVertexDecl> decls,
                     std::vector<QELRenderOpsPrimitiveRange> ranges, uint32 tail = 0)
   {
      Bytes out = Payload(QSVGADrawPrimitives{ cid, (uint32)decls.size(),
                                               (uint32)ranges.size() });
      Append(&out, decls.data(), decls.size() * sizeof decls[0]);
      Append(&out, ranges.data(), ranges.size() * sizeof ranges[0]);
      out.resize(out.size() + tail);
      return out;
   }

   uint32 RenderId(uint32 sid) { return QSVGASurface_Find(sid)->renderId; }

   // Shortens a copy, so the counts in the payload stay as they were and promise more than it now
   // holds.
   static Bytes Shortened(Bytes bytes, size_t by)
   {
      bytes.resize(bytes.size() - by);
      return bytes;
   }

   /* What the last DrawPrimitives call received. */
   struct DrawCall {
      // The defaults are values that no successful draw leaves behind for cid, so a test that
      // resets the record can tell that the call really came through.
      uint32 cid = kNoSurface;
      bool pretransformed = false;
      std::vector<uint32> divisors;
      uint32 firstVertexSid = kNoSurface;
      std::vector<uint32> vertexSids, indexSids;
   };
   // The recording function sits in a table of plain function pointers and has no fixture object
   // to write to, so the record is a static that the tests reset themselves.
   static DrawCall &LastDraw()
   {
      static DrawCall call;
      return call;
   }

   // Copies what it is given into the record and then hands the call on to the test renderer, so
   // the slot count still rises as it does without the recording.
   static void RecordDraw(uint32 cid, QEL3dContextState *state, QEL3dContextDirty *dirty,
                          uint32 numDecls, const QELRenderOpsVertexDecl *decls,
                          Bool pretransformed, const uint32 *divisors, uint32 numRanges,
                          const QELRenderOpsPrimitiveRange *ranges, uint32 reserved)
   {
      DrawCall &call = LastDraw();
      call.cid = cid;
      call.pretransformed = pretransformed != FALSE;
      // A null pointer becomes an empty vector. The tests can then compare the divisors as a
      // value, whether the handler found any or not.
      call.divisors = divisors != nullptr ? std::vector<uint32>(divisors, divisors + numDecls)
                                          : std::vector<uint32>{};
      // Reads the first declaration without looking at the count, so a draw that gets this far
      // must have at least one.
      call.firstVertexSid = decls[0].sid;
      call.vertexSids.clear();
      call.indexSids.clear();
      for (uint32 i = 0; i < numDecls; i++) {
         call.vertexSids.push_back(decls[i].sid);
      }
      for (uint32 i = 0; i < numRanges; i++) {
         call.indexSids.push_back(ranges[i].indexSid);
      }
      TestRendererOpsTable.DrawPrimitives(cid, state, dirty, numDecls, decls, pretransformed,
                                          divisors, numRanges, ranges, reserved);
   }

   static const QELRenderOpsTable *RecordingTable()
   {
      static const QELRenderOpsTable table = [] {
         // Takes the whole table of the test renderer and exchanges a single slot; the others go
         // on working unchanged. As a static the table stays valid from registration to removal.
         QELRenderOpsTable t = TestRendererOpsTable;
         t.DrawPrimitives = RecordDraw;
         return t;
      }();
      return &table;
   }

   // Set in the constructor because SetUp already registers the table that ops points to.
   RenderCmdTest() { ops = RecordingTable(); }

   QSVGA3dContext *context_ = nullptr;
};

TEST_F(RenderCmdTest, GenerateMipmapsNeedsAnAutomaticMipmapSurfaceAndAKnownFilter)
{
   struct Case {
      const char *name;
      QSVGAGenerateMipmaps cmd;
      uint32 result;
      const char *report;   /* expected in the log; nullptr: no named report */
   } const cases[] = {
      { "filter 1", { 1, 1 }, REPLAYFIFO_CMD_DONE, nullptr },
      { "filter 3", { 1, 3 }, REPLAYFIFO_CMD_DONE, nullptr },
      { "filter 4", { 1, 4 }, REPLAYFIFO_CMD_FAILED, "SVGA Error: qsvgaRenderCmd.cpp" },
      { "no automatic mipmaps", { 2, 1 }, REPLAYFIFO_CMD_FAILED, "GenerateMipmaps" },
      { "no surface", { 9, 1 }, REPLAYFIFO_CMD_FAILED, nullptr },
      { "sid all-ones", { kNoSurface, 1 }, REPLAYFIFO_CMD_FAILED, nullptr },
   };
   for (const Case &c : cases) {
      uint32 before = TestRenderer_SlotCalls(kMipmapSlot);
      LevelLogCapture log;
      Bytes payload = Payload(c.cmd);
      EXPECT_EQ(ReplayFifo_CmdGenerateMipmaps(payload.data(), (uint32)payload.size()), c.result)
         << c.name;
      QELThread_TakeSVGAActions();
      // The refused cases must not reach the renderer, including the one whose surface exists but
      // lacks automatic mipmaps.
      EXPECT_EQ(TestRenderer_SlotCalls(kMipmapSlot), before + (c.result == REPLAYFIFO_CMD_DONE))
         << c.name;
      if (c.report != nullptr) {
         EXPECT_NE(log.All().find(c.report), std::string::npos) << c.name << ": " << log.All();
      }
   }
   const QSVGASurface *s = QSVGASurface_Find(1);
   // The refused filter 4 came after 3 and must not have been stored before it was rejected.
   EXPECT_EQ(s->autogenFilter, 3u) << "the last accepted filter is kept";
   EXPECT_NE(s->rtBindState & 0x4u, 0u) << "a changed filter marks the DX binding state";
}

TEST_F(RenderCmdTest, ClearChecksItsFlagsAndSkipsTheRendererForNone)
{
   ASSERT_TRUE(DefineContext()) << "the test device reports legacy 3D";
   struct Case {
      const char *name;
      Bytes payload;
      uint32 result;
      uint32 clears;   /* renderer calls */
      bool named;      /* the refusal names the command */
   } cases[] = {
      { "colour and depth, two rectangles", Clear(kCid, 3, 2), REPLAYFIFO_CMD_DONE, 1, false },
      { "flags 9", Clear(kCid, 9, 1), REPLAYFIFO_CMD_DONE, 1, false },
      { "flags 0 asks nothing of the renderer", Clear(kCid, 0, 1), REPLAYFIFO_CMD_DONE, 0,
        false },
      { "a partial rectangle is dropped", Clear(kCid, 1, 0, 15), REPLAYFIFO_CMD_DONE, 1,
        false },
      { "flags 8", Clear(kCid, 8, 0), REPLAYFIFO_CMD_FAILED, 0, true },
      { "flags 10", Clear(kCid, 10, 0), REPLAYFIFO_CMD_FAILED, 0, true },
      { "flags 16", Clear(kCid, 16, 0), REPLAYFIFO_CMD_FAILED, 0, true },
      { "flags 0 of no context", Clear(kCid + 1, 0, 0), REPLAYFIFO_CMD_FAILED, 0, false },
      { "a short payload", Bytes(16), REPLAYFIFO_CMD_FAILED, 0, true },
   };
   for (Case &c : cases) {
      uint32 before = TestRenderer_SlotCalls(kClearSlot);
      bool named = false;
      EXPECT_EQ(Run(ReplayFifo_CmdClear, &c.payload, &named), c.result) << c.name;
      EXPECT_EQ(named, c.named) << c.name;
      // Flags 0 is the case that succeeds without a call. The context is looked up all the same,
      // since the same flags with an unknown context fail.
      EXPECT_EQ(TestRenderer_SlotCalls(kClearSlot), before + c.clears) << c.name;
   }
   // The state was marked dirty when the context was defined, and none of these commands set it
   // again, so 0 means that a clear has passed it on.
   EXPECT_EQ(context_->dirty.flags, 0u) << "a clear sends the dirty state";
}

TEST_F(RenderCmdTest, DrawPrimitivesChecksDeclarationsAndRangesBeforeTheContext)
{
   ASSERT_TRUE(DefineContext()) << "the test device reports legacy 3D";
   // All 33 declarations are good and name no surface, so only their number can be the reason for
   // the refusal.
   std::vector<QELRenderOpsVertexDecl> many(33, Decl(kNoSurface));
   QELRenderOpsVertexDecl badType = Decl(kNoSurface);
   // The rest of the declaration keeps its good values, which leaves the type as the only fault.
   badType.type = 17;
   struct Case {
      const char *name;
      Bytes payload;
      uint32 result;
      bool named;
   } cases[] = {
      { "no vertex surfaces", Draw(kCid, { Decl(kNoSurface) }, { Range(kNoSurface) }),
        REPLAYFIFO_CMD_DONE, false },
      { "vertex and index buffers", Draw(kCid, { Decl(3), Decl(kNoSurface) }, { Range(4) }),
        REPLAYFIFO_CMD_DONE, false },
      { "33 declarations", Draw(kCid, many, { Range(kNoSurface) }), REPLAYFIFO_CMD_FAILED, true },
      { "no ranges", Draw(kCid, { Decl(kNoSurface) }, {}), REPLAYFIFO_CMD_FAILED, true },
      { "arrays past the payload", Shortened(Draw(kCid, { Decl(kNoSurface) }, { Range(kNoSurface) }), 4),
        REPLAYFIFO_CMD_FAILED, true },
      { "declaration type 17", Draw(kCid, { badType }, { Range(kNoSurface) }),
        REPLAYFIFO_CMD_FAILED, true },
      { "an index buffer as vertex buffer", Draw(kCid, { Decl(4) }, { Range(kNoSurface) }),
        REPLAYFIFO_CMD_FAILED, true },
      { "a texture as vertex buffer", Draw(kCid, { Decl(2) }, { Range(kNoSurface) }),
        REPLAYFIFO_CMD_FAILED, true },
      { "a vertex buffer as index buffer", Draw(kCid, { Decl(3) }, { Range(3) }),
        REPLAYFIFO_CMD_FAILED, true },
      { "primitive type 7", Draw(kCid, { Decl(kNoSurface) }, { Range(kNoSurface, 7) }),
        REPLAYFIFO_CMD_FAILED, true },
      { "primitive type 0", Draw(kCid, { Decl(kNoSurface) }, { Range(kNoSurface, 0) }),
        REPLAYFIFO_CMD_FAILED, true },
      { "no context", Draw(kCid + 1, { Decl(3) }, { Range(4) }), REPLAYFIFO_CMD_FAILED,
        false },
   };
   for (Case &c : cases) {
      uint32 before = TestRenderer_SlotCalls(kDrawSlot);
      bool named = false;
      EXPECT_EQ(Run(ReplayFifo_CmdDrawPrimitives, &c.payload, &named), c.result) << c.name;
      EXPECT_EQ(named, c.named) << c.name;
      // A refused draw makes no call at all, so the surfaces and ranges have been checked in full
      // before the renderer sees the first of them.
      EXPECT_EQ(TestRenderer_SlotCalls(kDrawSlot), before + (c.result == REPLAYFIFO_CMD_DONE))
         << c.name;
   }
}

// Looks at what arrives in the renderer: its own surface ids in place of the guest's, the divisors
// behind the ranges, and whether the positions are already transformed.
TEST_F(RenderCmdTest, DrawPrimitivesDrawsWithRenderSideIdsAndFindsItsDivisors)
{
   ASSERT_TRUE(DefineContext());
   struct Case {
      const char *name;
      uint32 tail;
   } const cases[] = { { "no divisors", 0 }, { "a short tail", 4 } };
   for (const Case &c : cases) {
      Bytes payload = Draw(kCid, { Decl(3), Decl(kNoSurface) }, { Range(4), Range(kNoSurface) }, c.tail);
      // Kept for the comparison at the end of the loop. The ids have to be translated somewhere,
      // and this shows that it is not done in the payload itself.
      const Bytes sent = payload;
      bool named = false;
      LastDraw() = {};
      ASSERT_EQ(Run(ReplayFifo_CmdDrawPrimitives, &payload, &named), REPLAYFIFO_CMD_DONE)
         << c.name;
      // Each guest sid has been replaced by the renderId of its surface, and the all-ones sid that
      // means no surface is passed through as it is.
      EXPECT_EQ(LastDraw().vertexSids, (std::vector<uint32>{ RenderId(3), kNoSurface })) << c.name;
      EXPECT_EQ(LastDraw().indexSids, (std::vector<uint32>{ RenderId(4), kNoSurface })) << c.name;
      /* The guest's record is read, never written. */
      EXPECT_EQ(payload, sent) << c.name;
   }

   // Divisors are recognised by the length of the tail alone: two declarations need two words, 8
   // bytes. With 4 bytes the draw still succeeds but gets none.
   struct DivisorCase {
      const char *name;
      std::vector<QELRenderOpsVertexDecl> decls;
      uint32 tail;
      bool divisors, pretransformed;
   } const divisorCases[] = {
      { "one divisor per declaration", { Decl(3), Decl(kNoSurface) }, 8, true, false },
      { "a tail one word short", { Decl(3), Decl(kNoSurface) }, 4, false, false },
      { "positions already transformed", { Decl(3, 9, 0) }, 0, false, true },
      { "usage 9 of index 1 is not a transformed position", { Decl(3, 9, 1) }, 0, false,
        false },
   };
   for (const DivisorCase &c : divisorCases) {
      Bytes payload = Draw(kCid, c.decls, { Range(kNoSurface) }, c.tail);
      // Writes 7, 8 and so on into the tail, whose start is found by counting back from the end of
      // the payload.
      for (uint32 i = 0; i < c.tail / 4; i++) {
         uint32 divisor = 7 + i;
         memcpy(payload.data() + payload.size() - c.tail + 4 * i, &divisor, 4);
      }
      bool named = false;
      LastDraw() = {};
      ASSERT_EQ(Run(ReplayFifo_CmdDrawPrimitives, &payload, &named), REPLAYFIFO_CMD_DONE)
         << c.name;
      // The renderer is addressed with the context's render-side id and not with the guest's cid.
      EXPECT_EQ(LastDraw().cid, context_->renderId) << c.name;
      EXPECT_EQ(LastDraw().pretransformed, c.pretransformed) << c.name;
      const std::vector<uint32> divisors =
         c.divisors ? std::vector<uint32>{ 7, 8 } : std::vector<uint32>{};
      // The values 7 and 8 also confirm the place the divisors are read from; a wrong offset would
      // find parts of the ranges instead.
      EXPECT_EQ(LastDraw().divisors, divisors) << c.name;
      EXPECT_EQ(LastDraw().firstVertexSid, RenderId(3)) << c.name;
   }
}

TEST_F(RenderCmdTest, TheSixteenthDrawAsksForAFenceDrain)
{
   ASSERT_TRUE(DefineContext());
   const uint32 drain = QEL_ACTION_BIT(QEL_Action_DrainFences);
   // Run just before the loop, so that the count of draws starts with the first one below.
   ReplayFence_Init();
   for (uint32 draw = 1; draw <= 16; draw++) {
      Bytes payload = Draw(kCid, { Decl(3) }, { Range(4) });
      Bytes clear = Clear(kCid, 1, 1);
      EXPECT_EQ(ReplayFifo_CmdClear(clear.data(), (uint32)clear.size()), REPLAYFIFO_CMD_DONE);
      // A clear goes before each draw. If clears were counted too, the drain would be asked for by
      // the eighth round and not the sixteenth.
      EXPECT_EQ(QELThread_TakeSVGAActions() & drain, 0u) << "clears do not count";
      EXPECT_EQ(ReplayFifo_CmdDrawPrimitives(payload.data(), (uint32)payload.size()),
                REPLAYFIFO_CMD_DONE);
      // The request has to come with draw 16 and with none of the 15 before it. The actions are
      // taken on each round, so a request cannot be carried over into the next.
      EXPECT_EQ((QELThread_TakeSVGAActions() & drain) != 0, draw == 16) << "draw " << draw;
   }
}
