/*
 * Renderer selection: the policy, the probe, the texture-size clamp, the
 * failures, features-only mode, the backend switch and the action handlers.
 */
#include "renderTestEnv.h"

#include "base/msg.h"
#include "main/qel.h"
#include "main/qelThread.h"
#include "public/qelRenderOpsFence.h"
#include "renderers/qelRenderRecord.h"

#include <regex>
#include <sstream>

using namespace rmtest;

namespace {

struct SelectionCase {
   const char *name;
   // Given to Preference_SetFromString in this order, before Start.
   std::vector<const char *> prefs;
   TestRendererSettings renderer;
   // When false, the test clears the table entry of the Vulkan kind before power-on.
   bool rendererPresent;
   // The expected result of RenderMain_PowerOn; it also chooses which group of state checks runs
   // afterwards.
   bool selected;
   std::vector<const char *> logged;     /* each appears, in this order */
   // Fragments that must appear nowhere in the log, whatever their position.
   std::vector<const char *> notLogged;
};

// Settings not named here keep the defaults of TestRendererSettings, so a row states only what
// matters to it.
TestRendererSettings Renderer(uint32 maxTextureSize, bool has3D = true, bool fail = false)
{
   TestRendererSettings s;
   s.maxTextureSize = maxTextureSize;
   s.has3D = has3D;
   s.failPowerOn = fail;
   return s;
}

const char kFound[] = "QELRenderMain: Found Full Renderer: VKRenderer\n";
const char kSuccess[] = "QELRenderMain: RenderMain successfully powered on.\n";
// Logged when power-on as a whole fails. Rows that list both messages expect kUnable, from the
// search for a renderer, before this one.
const char kNoRenderer[] =
   "QELRenderMain: Failed to PowerOn: Unable to find a suitable graphics renderer.\n";
const char kUnable[] = "QELRenderMain: Unable to find a renderer\n";

// The row "PowerOn allowed \n", with nothing between the space and the newline, means that the
// policy left no kind at all; "PowerOn allowed VK \n" means that it left the Vulkan kind alone.
// The texture-size rows cover both bounds: 4096 is under the required 8192 and fails even after
// the retry without 3D requirements, 32768 passes unchanged, and 65536 is cut to 32768. In the
// software rows "Disallowing" tells which check came first: it is logged when the ops are missing,
// but not when the policy has already dropped the kind.
const SelectionCase kSelectionCases[] = {
   { "defaults select the Vulkan kind", {}, Renderer(16384), true, true,
     { "QELRenderMain: Policy: prefer3dRenderer=1 allowAcceleratedRenderers=1\n",
       "QELRenderMain: PowerOn allowed VK \n", "QELRenderMain: HUX not enabled by config\n",
       "QELRenderMain: Collecting RenderOps caps from VK\n", "QELRenderMain: Started VK\n",
       kFound, "QELRenderMain: Full Caps:\n",
       "QELRenderMain: The correct renderer is already running.\n",
       "QELRenderMain: maxTextureSize=16384\n", kSuccess },
     { "Clamping", "Disallowing" } },
   { "a texture size above the layer's limit is clamped", {}, Renderer(65536), true, true,
     { kFound,
       "QELRenderMain: Clamping maximum texture size down to RenderOps limit (from 65536, "
       "to 32768)\n",
       "QELRenderMain: maxTextureSize=32768\n", kSuccess },
     {} },
   { "the limit itself is not clamped", {}, Renderer(32768), true, true,
     { "QELRenderMain: maxTextureSize=32768\n" }, { "Clamping" } },
   { "forcing the short name", { "qel.forceRenderer=VK" }, Renderer(16384), true, true,
     { "QELRenderMain: PowerOn allowed VK \n", kFound }, {} },
   { "forcing the long name", { "qel.forceRenderer=VKRenderer" }, Renderer(16384), true, true,
     { kFound }, {} },
   { "forcing the software kind leaves nothing", { "qel.forceRenderer=SW" }, Renderer(16384),
     true, false, { "QELRenderMain: PowerOn allowed \n", kUnable, kNoRenderer },
     { "Collecting" } },
   { "the Vulkan kind switched off", { "qel.enableVulkanRenderer=0" }, Renderer(16384), true,
     false, { "QELRenderMain: PowerOn allowed \n", kUnable, kNoRenderer }, {} },
   { "no preference for 3D selects nothing", { "qel.prefer3dRenderer=0" }, Renderer(16384),
     true, false,
     { "QELRenderMain: Policy: prefer3dRenderer=0 allowAcceleratedRenderers=1\n", kUnable,
       kNoRenderer },
     { "Collecting", "Retrying" } },
   { "accelerated renderers refused", { "qel.allowAcceleratedRenderers=0" }, Renderer(16384),
     true, false, { "QELRenderMain: PowerOn allowed \n", kNoRenderer }, {} },
   { "the software kind has no ops", { "qel.enableSoftwareRenderer=1" }, Renderer(16384), true,
     true,
     { "QELRenderMain: Disallowing renderer due to missing ops: SW\n",
       "QELRenderMain: PowerOn allowed VK \n", kFound },
     {} },
   { "the software policy disallows it first",
     { "qel.enableSoftwareRenderer=1", "qel.allowSWOnPowerOn=0",
       "qel.allowSWOnHB3DPowerOn=0" },
     Renderer(16384), true, true, { kFound }, { "Disallowing" } },
   { "a basic kind is never allowed", { "qel.enableGLBasicRenderer=1" }, Renderer(16384), true,
     true, { "QELRenderMain: PowerOn allowed VK \n", kFound }, { "Disallowing" } },
   { "too small a texture size", {}, Renderer(4096), true, false,
     { "QELRenderMain: Renderer failed to meet minimum required texture size (got=4096, "
       "required=8192)\n",
       "QELRenderMain: Retrying renderer selection without 3D requirements\n",
       "QELRenderMain: Stopping VK\n", kUnable, kNoRenderer },
     {} },
   { "a renderer without 3D", {}, Renderer(16384, false), true, false,
     { "QELRenderMain: Started VK\n", "QELRenderMain: Stopping VK\n", kNoRenderer }, {} },
   { "a renderer that fails to start", {}, Renderer(16384, true, true), true, false,
     { "QELRenderMain: Starting VK\n", "QELRenderMain: Failed to start the renderer: VK\n",
       kNoRenderer },
     { "Started VK" } },
   { "no Vulkan renderer in the program", {}, Renderer(16384), false, false,
     { "QELRenderMain: Collecting RenderOps caps from VK\n", "QELRenderMain: Starting VK\n",
       "QELRenderMain: Failed to start the renderer: VK\n", kNoRenderer },
     {} },
   { "a software request falls back", { "qel.use3dRenderer=software" }, Renderer(16384), true,
     true,
     { "QELRenderMain: Retrying renderer selection without qel.use3dRenderer requirements\n",
       kFound },
     {} },
};

// Each row of the table runs as a test of its own, with the set-up and tear-down of RenderEnv
// around it.
class RenderMainSelection : public RenderEnv,
                            public testing::WithParamInterface<SelectionCase> {};

TEST_P(RenderMainSelection, PowerOnOutcome)
{
   const SelectionCase &c = GetParam();
   // The renderer, the table and the preferences are all in place before Start, so that power-on
   // sees the row's whole configuration.
   TestRenderer_Configure(c.renderer);
   if (!c.rendererPresent) {
      // With a null entry the kind is still allowed and probed, as the row's log lines show; it is
      // the start that fails.
      RenderMain_SetRendererTable(RENDERMAIN_KIND_VK, nullptr);
   }
   for (const char *p : c.prefs) {
      // A refused preference must stop the test here, or the row would go on to check the defaults
      // under a wrong name.
      ASSERT_TRUE(Preference_SetFromString(p, TRUE)) << p;
   }
   Start();

   // The capture begins after Start, so the text holds what power-on logs and not the lines of the
   // set-up.
   LogCapture log;
   Bool on = RenderMain_PowerOn();
   std::string text = log.Text();

   EXPECT_EQ(on, c.selected) << text;
   // The position moves to the start of each match, not past its end. The order is checked, but a
   // line listed twice in a row would match the same text twice. A missing line leaves the
   // position alone, so one gap does not make the later lines fail too.
   size_t at = 0;
   for (const char *line : c.logged) {
      size_t found = text.find(line, at);
      EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n"
                                          << text;
      if (found != std::string::npos) {
         at = found;
      }
   }
   // These are searched from the beginning of the text, so a short fragment such as "Clamping"
   // rules out every line that contains it.
   for (const char *line : c.notLogged) {
      EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
   }

   if (c.selected) {
      EXPECT_TRUE(TestRenderer_IsPoweredOn());
      EXPECT_EQ(RenderMain_GetRendererKind(), uint32(RENDERMAIN_KIND_VK));
      EXPECT_EQ(RenderMain_GetSelectedRendererKind(), uint32(RENDERMAIN_KIND_VK));
      // The expected size is the renderer's own, cut to the limit: 65536 gives 32768, while 16384
      // stays 16384.
      EXPECT_EQ(RenderMain_GetMaxTextureSize(),
                std::min<uint32>(c.renderer.maxTextureSize, 32768));
      // The getter and the caps of the selected renderer must agree, which shows that the clamp
      // reached both.
      EXPECT_EQ(RenderMain_GetSelectedRendererCaps()->maxTextureSize,
                RenderMain_GetMaxTextureSize());
      EXPECT_EQ(QELStats_GetString(0), std::string("VK"));
      // Power-on leaves the 1 Hz poll enabled even with no rotation configured; the first poll
      // then turns it off, as OneHzPollWithoutRotationTurnsItselfOff checks.
      EXPECT_TRUE(QELPoll_Get1HzMask() & (1u << QELPoll1Hz_RenderMain));
      // A successful power-on tells the user nothing, even when a first attempt was dropped and
      // selection was retried.
      EXPECT_TRUE(Rec().messages.empty());
   } else {
      /* Whatever the probe started is stopped again. */
      EXPECT_FALSE(TestRenderer_IsPoweredOn());
      EXPECT_EQ(RenderMain_GetRendererKind(), RENDERMAIN_KIND_NONE);
      EXPECT_FALSE(QELPoll_Get1HzMask() & (1u << QELPoll1Hz_RenderMain));
      // One message for the whole power-on, although selection may have been tried twice. This is
      // an ASSERT because the next lines read element 0.
      ASSERT_EQ(Rec().messages.size(), 1u);
      EXPECT_EQ(Rec().messages[0].severity, 3u);
      // The text carries its message identifier in parentheses in front of the words, so a change
      // to either one fails the test.
      EXPECT_EQ(Rec().messages[0].text,
                "@&!*@*@(msg.qel.noRendererFound)Unable to find a suitable graphics "
                "renderer.\n");
   }
}

INSTANTIATE_TEST_SUITE_P(Policy, RenderMainSelection, testing::ValuesIn(kSelectionCases),
                         [](const testing::TestParamInfo<SelectionCase> &info) {
                            // GoogleTest accepts only letters, digits and underscores in a
                            // parameter name, so other characters become underscores: "forcing the
                            // short name" turns into "forcing_the_short_name". The names must also
                            // be unique, so two rows may not differ in punctuation alone.
                            std::string n;
                            for (const char *p = info.param.name; *p; p++) {
                               // The cast matters because isalnum is undefined for a negative char
                               // other than EOF.
                               n += isalnum((unsigned char)*p) ? *p : '_';
                            }
                            return n;
                         });

/* ---- Features-only mode ------------------------------------------------ */

class RenderMainFeatures : public RenderEnv {
protected:
   void SetUp() override
   {
      RenderEnv::SetUp();
      // Set before the tests call Start and RenderMain_PowerOn, so the whole power-on runs in this
      // mode.
      QEL_SetFeaturesOnly(TRUE);
   }
   void TearDown() override
   {
      // The mode outlives the fixture object, so it is switched off here; otherwise later tests in
      // the same process would run in features-only mode too.
      QEL_SetFeaturesOnly(FALSE);
      RenderEnv::TearDown();
   }
};

TEST_F(RenderMainFeatures, PrintsTwentyFeatureLinesAndFails)
{
   // A size above the limit, so that the printed value shows whether the text is made from the
   // clamped caps or from the renderer's own.
   TestRenderer_Configure(Renderer(65536));
   Start();
   LogCapture log;
   StdoutCapture out;
   Bool on = RenderMain_PowerOn();
   std::string text = out.Text();

   // False is the normal result in this mode, even though a renderer was found; the log check
   // below tells this apart from a real failure.
   EXPECT_FALSE(on);
   std::istringstream lines(text);
   std::string line;
   std::vector<std::string> all;
   // regex_match needs the whole line to fit: one name, one space and one decimal number, with no
   // sign or trailing blank.
   std::regex form("[A-Za-z0-9]+ [0-9]+");
   while (std::getline(lines, line)) {
      EXPECT_TRUE(std::regex_match(line, form)) << line;
      all.push_back(line);
   }
   // An ASSERT, since the checks below index into the list.
   ASSERT_EQ(all.size(), 20u) << text;
   // getline also returns a last line that has no newline, so the final newline needs this check
   // of its own.
   EXPECT_EQ(text.back(), '\n');
   /* The caps clamped to compatibility level 10 pack to level 9: over the
    * clampable capabilities the two are one set, and packing rounds down. */
   EXPECT_EQ(all[0], "has3D 1");
   EXPECT_EQ(all[1], "level 9");
   // The fourth line holds the clamped 32768, not the configured 65536.
   EXPECT_EQ(all[3], "maxTextureSize 32768");

   std::string logged = log.Text();
   EXPECT_NE(logged.find("QELRenderMain: Failing PowerOn due to requested outputGPUFeatures.\n"),
             std::string::npos);
   /* Not a failure to find a renderer: no user message. */
   EXPECT_EQ(logged.find("Unable to find a suitable"), std::string::npos);
   EXPECT_TRUE(Rec().messages.empty());
}

TEST_F(RenderMainFeatures, WithoutARendererTheProcessEnds)
{
   RenderMain_SetRendererTable(RENDERMAIN_KIND_VK, nullptr);
   Start();
   // Power-on does not return FALSE here as it does outside this mode: with no caps to print, it
   // ends the process. EXPECT_DEATH runs it in a child process, so the test program itself goes
   // on.
   EXPECT_DEATH(RenderMain_PowerOn(), "Unable to find a renderer for caps collection.");
}

/* ---- The backend switch ------------------------------------------------ */

class RenderMainSwitch : public RenderEnv {
protected:
   // The tests start with a running renderer and an empty record. Clearing the record drops the
   // hook calls and posts of power-on, but not the slot counts of the test renderer, which still
   // include its first start.
   void SetUp() override
   {
      RenderEnv::SetUp();
      Start();
      ASSERT_TRUE(RenderMain_PowerOn());
      Rec().Clear();
   }
};

TEST_F(RenderMainSwitch, RestartCallsTheHooksInOrderUnderTheirLocks)
{
   LogCapture log;
   // Restarting the kind that already runs still goes through the full stop and start.
   ASSERT_TRUE(RenderMain_StartRenderer(RENDERMAIN_KIND_VK, FALSE));

   // Each entry is a hook's name and the locks held at the moment of the call, 1 for held. The gl
   // lock is held throughout. The others change along the way: QELRoleReplay, the fence calls and
   // the end of the frame run without the qel lock, and after HWinMux_EndRendererSwitch no hook
   // runs with the events lock. Moving a hook or widening a lock changes this list.
   const std::vector<std::string> expected = {
      "QELRoleReplay_BeginBackendSwitch qel=0 events=0 gl=1",
      "SWBScreenComp_BeginBackendSwitch qel=1 events=1 gl=1",
      "SWBCursor_BeginBackendSwitch qel=1 events=1 gl=1",
      "SWBWinComp_BeginBackendSwitch qel=1 events=1 gl=1",
      "HWinMux_BeginRendererSwitch qel=1 events=1 gl=1",
      "QELControlMgr_BeginBackendSwitch qel=1 events=1 gl=1",
      "QELRenderOps_DestroyReadbackContext qel=0 events=0 gl=1",
      /* A renderer runs: a full sync before it stops. */
      "QELRenderOps_InsertFenceAndFlush qel=0 events=0 gl=1",
      "QELRenderOps_SyncToFence qel=0 events=0 gl=1",
      "QELRenderOps_BuildCapMask qel=0 events=0 gl=1",
      "HWinMux_EndRendererSwitch qel=1 events=1 gl=1",
      "QELRoleReplay_EndBackendSwitch qel=0 events=0 gl=1",
      "SWBScreenComp_EndBackendSwitch qel=1 events=0 gl=1",
      "SWBCursor_EndBackendSwitch qel=1 events=0 gl=1",
      "SWBWinComp_EndBackendSwitch qel=1 events=0 gl=1",
      "QELControlMgr_EndBackendSwitch qel=1 events=0 gl=1",
      "QELFrame_EndFrameImmediately qel=0 events=0 gl=1",
   };
   // The whole list is compared, so an extra call fails as surely as a missing one.
   EXPECT_EQ(Rec().Calls(), expected);

   std::string text = log.Text();
   const char *order[] = { "QELRenderMain: Beginning backend switch\n",
                           "QELRenderMain: Stopping VK\n", "QELRenderMain: Stopped VK\n",
                           "QELRenderMain: Starting VK\n", "QELRenderMain: Started VK\n",
                           "QELRenderMain: Finished backend switch\n" };
   size_t at = 0;
   for (const char *line : order) {
      at = text.find(line, at);
      // An ASSERT here, because a failed search leaves npos as the starting point and every later
      // line would fail with it.
      ASSERT_NE(at, std::string::npos) << line << "\n" << text;
   }
   // Stopped once, by the restart. The start count below is 2 because it takes in the power-on
   // done in SetUp.
   EXPECT_EQ(TestRenderer_SlotCalls(1), 1u);   /* PowerOff */
   EXPECT_EQ(TestRenderer_SlotCalls(0), 2u);   /* PowerOn: selection and restart */
}

TEST_F(RenderMainSwitch, StoppingSkipsTheSyncWhenNothingRuns)
{
   // Starting the kind NONE leaves no renderer running. The record is cleared after it, because
   // this call makes a switch of its own.
   RenderMain_StartRenderer(RENDERMAIN_KIND_NONE, TRUE);
   Rec().Clear();
   RenderMain_BeginBackendSwitch();
   // The mark is set from the begin call on, so code that runs between the two halves can ask for
   // it.
   EXPECT_TRUE(RenderMain_IsBackendSwitching());
   RenderMain_EndBackendSwitch();
   for (const std::string &call : Rec().Calls()) {
      EXPECT_EQ(call.find("QELRenderOps_InsertFenceAndFlush"), std::string::npos);
   }
   // The restart of a running renderer records 17 calls; two fewer fits the skipped fence insert
   // and the sync to it.
   EXPECT_EQ(Rec().Calls().size(), 15u);
}

TEST_F(RenderMainSwitch, MisuseIsAnAssertionFailure)
{
   // Each death test runs in its own child process, so a lock taken or a switch begun in one does
   // not carry over to the next. The first two show that a switch may begin neither under QEL_Lock
   // nor inside another switch.
   EXPECT_DEATH(
      {
         QEL_Lock();
         RenderMain_BeginBackendSwitch();
      },
      "ASSERT .*renderMain.cpp");
   EXPECT_DEATH(
      {
         RenderMain_BeginBackendSwitch();
         RenderMain_BeginBackendSwitch();
      },
      "ASSERT .*renderMain.cpp");
   // No switch is open in this child process, so the end has no begin to match and asserts.
   EXPECT_DEATH(RenderMain_EndBackendSwitch(), "ASSERT .*renderMain.cpp");
   // These kinds assert instead of returning FALSE, so a caller must not use this function to try
   // out whether they exist.
   EXPECT_DEATH(RenderMain_StartRenderer(RENDERMAIN_KIND_HUX, FALSE), "ASSERT");
   EXPECT_DEATH(RenderMain_StartRenderer(RENDERMAIN_KIND_SW, FALSE), "ASSERT");
}

TEST_F(RenderMainSwitch, AMandatoryStartThatFailsEndsTheProcess)
{
   TestRendererSettings s;
   s.failPowerOn = true;
   // Set after SetUp has powered the renderer on, so the failure hits only the restart below.
   TestRenderer_Configure(s);
   // TRUE makes the start mandatory: a failure ends the process, and the caller gets no result to
   // check.
   EXPECT_DEATH(RenderMain_StartRenderer(RENDERMAIN_KIND_VK, TRUE),
                "QELRenderMain: Failed to start the renderer.");
}

/* ---- Lost renderer, reset, recording ------------------------------------- */

using RenderMainActions = RenderMainSwitch;

TEST_F(RenderMainActions, LostRendererIsPostedAndReportedAtOnce)
{
   EXPECT_FALSE(RenderMain_IsRendererLost());
   RenderMain_PostLostRenderer();
   EXPECT_TRUE(RenderMain_IsRendererLost());
   // Posting does three things in one call: it sets the lost mark, posts the action and reports
   // the loss, without waiting for the action to run.
   EXPECT_EQ(Rec().Posts(QEL_ACTION_BIT(QEL_Action_LostRenderer)), 1);
   EXPECT_EQ(Rec().lostRenderer, 1);

   LogCapture log;
   // The test runs the action by hand. It reports the loss again, so the count goes from 1 to 2.
   RenderMain_LostRendererAction();
   EXPECT_NE(log.Text().find("QELRenderMain: LostRenderer\n"), std::string::npos);
   EXPECT_EQ(Rec().lostRenderer, 2);

   /* A reset tells the host, and says that the renderer was lost. */
   RenderMain_ResetRendererAction();
   EXPECT_NE(log.Text().find("QELRenderMain: ResetRenderer (in LostRenderer)\n"),
             std::string::npos);
   EXPECT_EQ(Rec().resetRenderer, 1);

   /* Starting a renderer clears the mark. */
   ASSERT_TRUE(RenderMain_StartRenderer(RENDERMAIN_KIND_VK, FALSE));
   EXPECT_FALSE(RenderMain_IsRendererLost());
   // A new capture for the second reset. The newline right after "ResetRenderer" shows that the
   // note about the lost renderer is gone once the mark is cleared.
   LogCapture after;
   RenderMain_HandleResetRenderer();
   EXPECT_NE(after.Text().find("QELRenderMain: ResetRenderer\n"), std::string::npos);
   // Both ways to reset, the action and the direct call, notify the host, which makes two in all.
   EXPECT_EQ(Rec().resetRenderer, 2);
}

TEST_F(RenderMainActions, TheRendererReportsItsLossFromAFence)
{
   TestRendererSettings s;
   // The loss comes with the second fence: the first insert leaves the mark clear, the second sets
   // it and reports once.
   s.loseAtFence = 2;
   TestRenderer_Configure(s);
   QELRenderOps_InsertFenceAndFlush();
   EXPECT_FALSE(RenderMain_IsRendererLost());
   QELRenderOps_InsertFenceAndFlush();
   EXPECT_TRUE(RenderMain_IsRendererLost());
   EXPECT_EQ(Rec().lostRenderer, 1);
}

TEST_F(RenderMainActions, RecordingSwitchesOnlyWhenAChangeIsPending)
{
   // Mode 0 ends any request still open, so the action below has nothing to do and must not touch
   // a single hook.
   QELRenderRecord_SetMode(0);
   ASSERT_FALSE(QELRenderRecord_IsChangePending());
   Rec().Clear();
   RenderMain_RecordingAction();
   EXPECT_TRUE(Rec().Calls().empty());

   // The request only posts the action and marks the change as pending. The switch itself happens
   // when the action runs, and that clears the mark.
   QELRenderRecord_RequestUpdate();
   EXPECT_EQ(Rec().Posts(QEL_ACTION_BIT(QEL_Action_Recording)), 1);
   EXPECT_TRUE(QELRenderRecord_IsChangePending());
   RenderMain_RecordingAction();
   EXPECT_FALSE(QELRenderRecord_IsChangePending());
   std::vector<std::string> calls = Rec().Calls();
   // An ASSERT, because front and back are undefined on an empty vector.
   ASSERT_FALSE(calls.empty());
   EXPECT_EQ(calls.front(), "QELRoleReplay_BeginBackendSwitch qel=0 events=0 gl=1");
   EXPECT_EQ(calls.back(), "QELFrame_EndFrameImmediately qel=0 events=0 gl=1");
   /* The renderer keeps running through it. */
   EXPECT_EQ(TestRenderer_SlotCalls(1), 0u);
}

TEST_F(RenderMainActions, OneHzPollWithoutRotationTurnsItselfOff)
{
   ASSERT_TRUE(QELPoll_Get1HzMask() & (1u << QELPoll1Hz_RenderMain));
   // With no rotation period set there is nothing to poll for, so the first call clears its own
   // bit and requests no update.
   RenderMain_Poll1Hz(10);
   EXPECT_FALSE(QELPoll_Get1HzMask() & (1u << QELPoll1Hz_RenderMain));
   EXPECT_EQ(Rec().Posts(QEL_ACTION_BIT(QEL_Action_Recording)), 0);
}

TEST_F(RenderMainActions, NamesOfTheKinds)
{
   EXPECT_STREQ(RenderMain_GetRendererName(RENDERMAIN_KIND_NONE), "None");
   EXPECT_STREQ(RenderMain_GetRendererLongName(RENDERMAIN_KIND_NONE), "None");
   EXPECT_STREQ(RenderMain_GetRendererName(RENDERMAIN_KIND_VK), "VK");
   EXPECT_STREQ(RenderMain_GetRendererLongName(RENDERMAIN_KIND_VK), "VKRenderer");
   EXPECT_STREQ(RenderMain_GetRendererName(RENDERMAIN_KIND_DX11BASIC), "DX11Basic");
   EXPECT_STREQ(RenderMain_GetRendererLongName(RENDERMAIN_KIND_DX11BASIC), "DX11BasicRenderer");
   // This long name does not follow the pattern of the short name plus "Renderer", so it cannot be
   // built from the short one.
   EXPECT_STREQ(RenderMain_GetRendererLongName(RENDERMAIN_KIND_BASICOPS), "QELBasicOps");
   // A kind the function does not accept asserts; no fallback name is returned.
   EXPECT_DEATH(RenderMain_GetRendererName(9), "ASSERT");
}

class RenderMainRecordingAtPowerOn : public RenderEnv {};

/*
 * Recording asked for at power-on posts the recording action and power-on
 * goes on; the action then switches once around the running renderer,
 * which keeps serving, and the exit path's mode 0 ends the request.
 */
TEST_F(RenderMainRecordingAtPowerOn, PostsTheActionAndTheRendererGoesOn)
{
   // Drops any request left from before, so the single post counted below comes from Start.
   QELRenderRecord_SetMode(0);
   Rec().Clear();
   Start({ "qelReplay.startRecordingAtPowerOn=1" });
   // The post is made during Start, before RenderMain_PowerOn. The request must therefore stay
   // pending through power-on until the action runs.
   EXPECT_EQ(Rec().Posts(QEL_ACTION_BIT(QEL_Action_Recording)), 1);
   EXPECT_TRUE(QELRenderRecord_IsChangePending());
   ASSERT_TRUE(RenderMain_PowerOn());
   Rec().Clear();

   RenderMain_RecordingAction();
   std::vector<std::string> calls = Rec().Calls();
   ASSERT_FALSE(calls.empty());
   EXPECT_EQ(calls.front(), "QELRoleReplay_BeginBackendSwitch qel=0 events=0 gl=1");
   EXPECT_EQ(calls.back(), "QELFrame_EndFrameImmediately qel=0 events=0 gl=1");
   EXPECT_EQ(TestRenderer_SlotCalls(1), 0u) << "the renderer was not stopped";
   // The count is read after the action, so fences inserted earlier do not matter; only the one
   // added by the next call does.
   const uint32 fences = TestRenderer_SlotCalls(4);
   QELRenderOps_InsertFenceAndFlush();
   EXPECT_EQ(TestRenderer_SlotCalls(4), fences + 1);

   // Ends the recording request before the next test, as the recording state is not part of this
   // fixture.
   QELRenderRecord_SetMode(0);
   EXPECT_FALSE(QELRenderRecord_IsChangePending());
}

class RenderMainRotation : public RenderEnv {};

TEST_F(RenderMainRotation, OneHzPollRequestsAnUpdateEveryPeriod)
{
   Start({ "qelReplay.rotateFileSeconds=5" });
   ASSERT_TRUE(RenderMain_PowerOn());
   // Mode 0 and one run of the action clear whatever start-up left pending, so the polls below
   // start from a quiet state.
   QELRenderRecord_SetMode(0);
   RenderMain_RecordingAction();
   ASSERT_FALSE(QELRenderRecord_IsChangePending());
   Rec().Clear();

   // With a period of 5, the poll at 7 requests nothing and the one at 10, a multiple of 5,
   // requests an update.
   RenderMain_Poll1Hz(7);
   EXPECT_FALSE(QELRenderRecord_IsChangePending());
   RenderMain_Poll1Hz(10);
   EXPECT_TRUE(QELRenderRecord_IsChangePending());
   EXPECT_EQ(Rec().Posts(QEL_ACTION_BIT(QEL_Action_Recording)), 1);
   // Unlike the case without rotation, the poll keeps its bit set, since later periods need it.
   EXPECT_TRUE(QELPoll_Get1HzMask() & (1u << QELPoll1Hz_RenderMain));
   RenderMain_RecordingAction();
   EXPECT_FALSE(QELRenderRecord_IsChangePending());
}

class RenderMainPolicyDeath : public RenderEnv {};

TEST_F(RenderMainPolicyDeath, RequiringTheHUXRendererEndsThePowerOn)
{
   Start({ "qel.requireHUXRenderer=TRUE" });
   // Start accepts the preference; it is selection during power-on that asserts, so no fallback to
   // another kind takes place.
   EXPECT_DEATH(RenderMain_PowerOn(), "ASSERT .*renderMain.cpp");
}

TEST_F(RenderMainPolicyDeath, PowerOffWithoutPowerOnDoesNothing)
{
   Start();
   Rec().Clear();
   // Start has run but no renderer was powered on, so power-off must return without calling a
   // hook, which lets it be called after a power-on that never happened.
   RenderMain_PowerOff();
   EXPECT_TRUE(Rec().Calls().empty());
}

}  // namespace
