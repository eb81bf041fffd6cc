/*
 * The pieces the session fuzzers share: a mutation of one payload word of
 * a record, and one session of a seed's records against renderjail-debug
 * on the software device, read back and classed (tests/support/campaign.h).
 */
#pragma once

#include "tests/support/campaign.h"
#include "tools/session/frameScene.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace sessionfuzz {

using hostrec::Bytes;

/* A word that reaches deep into a command: any, a small one, or one of the interesting ones. */
inline uint32
Word(std::mt19937 &rng, const std::vector<uint32> &interesting)
{
   switch (rng() % 4) {
   case 0:
      return rng();
   case 1:
      return rng() % 64;
   default:
      return interesting[rng() % interesting.size()];
   }
}

/*
 * One payload word of an SVGA3D record from word `first` on replaced;
 * control records stay as they are (their lengths frame FIFO A).
 */
inline void
Mutate(Bytes *record, std::mt19937 &rng, const std::vector<uint32> &interesting,
       uint32 first = 0)
{
   QELReplayCmdHeader h;
   std::memcpy(&h, record->data(), sizeof h);
   if (h.id == QELREPLAY_CONTROL_CMD_ID || h.size <= first) {
      return;
   }
   const uint32 w = Word(rng, interesting);
   std::memcpy(record->data() + sizeof h + 4 * (first + rng() % (h.size - first)), &w, sizeof w);
}

/*
 * A seed's records built on its frame: half the sessions change one word of
 * the frame, a quarter send one changed frame record again, then `extra`
 * pairs of a resent record the frame may send twice (changed one time in
 * eight) and one of `draws` (changed one time in eight where `mutateDraws`),
 * ending on the first draw. A definition sent again would name an id in use,
 * so only changed ones are.
 */
inline std::vector<Bytes>
MutatedStream(std::mt19937 &rng, const std::vector<Bytes> &frame, const std::vector<Bytes> &draws,
              const std::function<bool(const Bytes &)> &resendable,
              const std::function<void(Bytes *, std::mt19937 &)> &mutate, uint32 extra,
              bool mutateDraws)
{
   std::vector<Bytes> out = frame;
   if (rng() % 2 == 0) {
      mutate(&out[rng() % out.size()], rng);
   }
   std::vector<Bytes> resent;
   for (const Bytes &r : frame) {
      if (resendable(r)) {
         resent.push_back(r);
      }
   }
   if (rng() % 4 == 0) {
      Bytes r = frame[rng() % frame.size()];
      mutate(&r, rng);
      out.push_back(r);
   }
   for (uint32 i = 0; i < extra; i++) {
      Bytes r = resent[rng() % resent.size()];
      if (rng() % 8 == 0) {
         mutate(&r, rng);
      }
      out.push_back(r);
      Bytes draw = draws[rng() % draws.size()];
      if (mutateDraws && rng() % 8 == 0) {
         mutate(&draw, rng);
      }
      out.push_back(draw);
   }
   out.push_back(draws[0]);
   return out;
}

/*
 * One seed's session: renderjail-debug on the software device (the
 * validation layer on in a campaign), the records written while it runs,
 * surface `readBackSid` read back, the host's exit signal, the outcome
 * recorded for the campaign and returned, with its detail.
 */
inline campaign::Outcome
RunSession(uint32 seed, const std::vector<Bytes> &records, uint32 readBackSid,
           const char *workDirPrefix, int timeoutMs, std::string *log,
           const std::function<void(hostsession::HostSession &)> &configure = {})
{
   hostsession::HostSession session{ HostPeerOptions(), workDirPrefix };
   session.UseSoftwareDevice(campaign::Active());
   if (configure) {
      configure(session);
   }
   if (!session.StartSession("renderjail-debug", {}, timeoutMs)) {
      *log = "the session did not start: " + session.Failure();
      return campaign::Outcome::OtherPanic;
   }
   campaign::Probe probe;
   probe.Started(session);
   bool hung = false;
   for (const Bytes &r : records) {
      if (!session.peer.ChildRunning()) {
         break;
      }
      if (!session.Write(r, timeoutMs)) {
         hung = session.peer.ChildRunning();
         break;
      }
   }
   if (!hung && session.peer.ChildRunning()) {
      framescene::ReadBack(session, readBackSid, timeoutMs);
   }
   probe.Ended(session);
   const int status = session.ExitInOrder(timeoutMs);
   std::string detail;
   const campaign::Outcome outcome = campaign::Classify(session, status, hung, probe, &detail);
   campaign::Record(seed, outcome, detail, session);
   *log = std::string(campaign::Name(outcome)) + ": " + detail + "\n" + session.Log() +
          session.peer.Output();
   return outcome;
}

/*
 * Every seed of `fixedSeeds` (or of the campaign's range) in a session of
 * its own: each ends in order or through the guest-error path, and the
 * mutations reach past the first checks, so some sessions draw to the end.
 */
inline void
RunSeeds(const std::vector<uint32> &fixedSeeds,
         const std::function<std::vector<Bytes>(uint32)> &stream, uint32 readBackSid,
         const char *workDirPrefix, int timeoutMs,
         const std::function<void(hostsession::HostSession &)> &configure = {})
{
   uint32 refused = 0;
   const std::vector<uint32> seeds = campaign::Seeds(fixedSeeds);
   for (uint32 seed : seeds) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      std::string log;
      const campaign::Outcome outcome = RunSession(seed, stream(seed), readBackSid,
                                                   workDirPrefix, timeoutMs, &log, configure);
      EXPECT_TRUE(campaign::Acceptable(outcome)) << log;
      refused += outcome == campaign::Outcome::GuestError ? 1 : 0;
   }
   ::testing::Test::RecordProperty("refused", std::to_string(refused));
   EXPECT_LT(refused, seeds.size());
}

}  // namespace sessionfuzz
