/*
 * The screen, frame, cursor and manager modules in the shipped debug
 * program under the host peer, on the software device: a whole session
 * powers every module on in the core's order and off again in the
 * reverse one, and leaves nothing allocated.
 */
#include "tools/session/hostSession.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTimeoutMs = 60000;

/* The power-on lines of the modules, in the core's order. */
const std::vector<std::string> kPowerOn = {
   "QELInput: Powering on QELInput",
   "QELHostKey: Powering on QELHostKey",
   "QELBackdoorPtr: Powering on QELBackdoorPtr",
   "QEL Mouse: Powering on QELMouse",
   "QEL Keyboard: Powering on QELKeyboard",
   "QELFrame: Powering on QELFrame",
   "QELFrame: Switching to LOW compositing rate: fps=10",
   "QELRenderMain: Started",
   "SWBWinComp: Powering on SWBWinComp",
   "QEL SWBCursor: Powering on SWBCursor",
   "SWBScreenComp: Powering on SWBScreenComp",
   "QELKeyBindingMgr: Powering on QELKeyBindingMgr",
   "QELRemoteMgr: Powering on QELRemoteMgr",
   "QELRemoteMgr: Set default display name: renderjail",
   "QELRemoteMgr: Loading VNC Configuration from VM config file",
   "QELRemoteMgr: Using default VNC keymap table \"us\"",
};

/* What the qel thread does when it leaves its loop: releases and ungrabs. */
const std::vector<std::string> kStop = {
   "QELGrab: QEL release: start, unlocked, nesting 0",
   "QELGrab: QEL release: start, locked, nesting 1",
   "QELGrab: Ungrab hard",
   "QELGrab: Ungrab attempt without a host backend.",
   "QELGrab: Ungrab attempt without a host backend.",
};

/* Each line appears in the text after the one before; the first missing one, or "". */
std::string
FirstOutOfOrder(const std::string &text, const std::vector<std::string> &lines, size_t *end)
{
   size_t at = 0;
   for (const std::string &line : lines) {
      size_t found = text.find(line, at);
      if (found == std::string::npos) {
         return line;
      }
      at = found + line.size();
   }
   *end = at;
   return "";
}

std::string
ReadFile(const std::string &path)
{
   std::ifstream f(path);
   std::stringstream ss;
   ss << f.rdbuf();
   return ss.str();
}

} // namespace

TEST(UIModulesSession, PowerOnInOrderAndReleaseInputWhenTheQelThreadStops)
{
   hostsession::HostSession session{ HostPeerOptions(), "rj-ui" };
   session.UseSoftwareDevice();
   ASSERT_TRUE(session.StartSession("renderjail-debug", {}, kTimeoutMs)) << session.Failure();
   /* An end of frame from the host: no watcher, so no frame step runs. */
   uint8 zero = 0;
   ASSERT_TRUE(session.Control(QELREPLAY_SANDBOX_END_FRAME, &zero, 1, kTimeoutMs));
   ASSERT_TRUE(session.Sync(kTimeoutMs)) << session.Log();
   EXPECT_EQ(0, session.ExitInOrder(kTimeoutMs)) << session.Log();
   EXPECT_FALSE(session.HasValidationMessage()) << session.Log();

   std::string log = session.Log();
   size_t end = 0;
   EXPECT_EQ(FirstOutOfOrder(log, kPowerOn, &end), "") << log;
   std::string afterPowerOn = log.substr(end);
   EXPECT_EQ(FirstOutOfOrder(afterPowerOn, kStop, &end), "") << log;
   EXPECT_EQ(log.find("QELFrame: Started watching frames"), std::string::npos);
   EXPECT_EQ(log.find("PANIC"), std::string::npos) << log;
}

TEST(UIModulesSession, PowerOffInTheReverseOrderLeavesNothingAllocated)
{
   /* The debug log file also holds what comes after the channel closed. */
   std::string id = "rj-ui-e2e." + std::to_string(getpid());
   std::string path = "/tmp/qelSandbox-" + id + ".log";
   unlink(path.c_str());
   hostsession::HostSession session{ HostPeerOptions(), "rj-ui" };
   session.UseSoftwareDevice();
   ASSERT_TRUE(session.Start("renderjail-debug",
                             { "--config", "qel.sandbox.debugLogFile=TRUE", "--config",
                               "qel.sandbox.debugLogIDStr=" + id }))
      << session.Failure();
   ASSERT_TRUE(session.peer.Handshake(kTimeoutMs)) << session.peer.Output();
   ASSERT_TRUE(hostsession::WaitUntil(
      [&] { return ReadFile(path).find(hostsession::kMainLoopLine) != std::string::npos; },
      kTimeoutMs))
      << ReadFile(path);
   EXPECT_EQ(0, session.ExitInOrder(kTimeoutMs)) << session.peer.Output();
   std::string log = ReadFile(path);
   unlink(path.c_str());

   size_t end = 0;
   ASSERT_EQ(FirstOutOfOrder(log, kPowerOn, &end), "") << log;
   std::string rest = log.substr(end);
   std::vector<std::string> powerOff = kStop;
   for (const char *line : { "QELRenderMain: Stopped", "QELKeyboard_PowerOff", "QELMouse_PowerOff",
                             "QEL PowerOff" }) {
      powerOff.push_back(line);
   }
   EXPECT_EQ(FirstOutOfOrder(rest, powerOff, &end), "") << rest;
   EXPECT_EQ(log.find("Outstanding allocations"), std::string::npos) << log;
   EXPECT_EQ(log.find("PANIC"), std::string::npos) << log;
}
