/*
 * The outcome of one mutated session, for the session fuzzers: a fixed
 * list of seeds in the tests, or a longer campaign by hand
 * (scripts/campaign.sh) that runs a range of seeds and tallies the
 * sessions by outcome class.
 *
 * A campaign is asked for through the environment:
 *   RJ_CAMPAIGN_SESSIONS  the number of sessions (seeds first, first + 1, ...)
 *   RJ_CAMPAIGN_FIRST     the first seed (1 when unset)
 *   RJ_CAMPAIGN_OUT       a file that gets one line per session:
 *                         "<seed> <class> <detail>"
 *   RJ_CAMPAIGN_DIR       a folder that keeps the log and output of every
 *                         session whose class is neither normal nor guest
 *                         error, as <seed>.log
 *   RJ_CAMPAIGN_GROWTH_MB the resident-memory growth over a session that
 *                         counts as memory growth (256 when unset)
 *
 * A campaign's sessions run with the validation layer on. A fuzzer's
 * session calls Probe::Started once the replay loop runs,
 * Probe::Ended just before its exit signal, and Classify with what the
 * session ended as.
 */
#pragma once

#include "tools/session/hostSession.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace campaign {

enum class Outcome {
   Normal,       /* ended in order on the host's exit signal */
   GuestError,   /* ended through the guest-error panic, and no other */
   Assertion,    /* an ASSERT, VERIFY, NOT_REACHED or NOT_IMPLEMENTED */
   OtherPanic,   /* any other panic, a signal, or an unexplained status */
   Validation,   /* a validation-layer warning or error */
   Sanitizer,    /* an AddressSanitizer or UndefinedBehaviorSanitizer report */
   Hang,         /* did not end when told to, or stopped taking records */
   MemoryGrowth, /* resident memory grew past the limit over the session */
};

inline const char *
Name(Outcome o)
{
   static const char *const kNames[] = { "normal",     "guest-error", "assertion",
                                         "other-panic", "validation", "sanitizer",
                                         "hang",        "memory-growth" };
   return kNames[(int)o];
}

constexpr int kPanicStatus = 255;

/* A process's resident set in KiB ("VmRSS" of /proc), 0 when it is gone. */
inline uint64
ResidentKb(pid_t pid)
{
   std::ifstream status("/proc/" + std::to_string(pid) + "/status");
   std::string line;
   while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) {
         return std::strtoull(line.c_str() + 6, nullptr, 10);
      }
   }
   return 0;
}

/* The renderer's resident memory at the start and at the end of the session. */
struct Probe {
   uint64 startKb = 0;
   uint64 endKb = 0;

   void Started(hostsession::HostSession &s) { startKb = ResidentKb(s.peer.Pid()); }
   void Ended(hostsession::HostSession &s)
   {
      if (s.peer.ChildRunning()) {
         endKb = ResidentKb(s.peer.Pid());
      }
   }
   uint64 GrowthKb() const { return endKb > startKb ? endKb - startKb : 0; }
};

inline uint64
GrowthLimitKb()
{
   const char *mb = getenv("RJ_CAMPAIGN_GROWTH_MB");
   return (mb != nullptr && atoi(mb) > 0 ? (uint64)atoi(mb) : 256) << 10;
}

/* The first line of text that holds mark, or empty. */
inline std::string
LineWith(const std::string &text, const std::string &mark)
{
   const size_t at = text.find(mark);
   if (at == std::string::npos) {
      return "";
   }
   const size_t start = text.rfind('\n', at);
   const size_t end = text.find('\n', at);
   const size_t from = start == std::string::npos ? 0 : start + 1;
   return text.substr(from, (end == std::string::npos ? text.size() : end) - from);
}

/*
 * What a session ended as: status is its exit status (-1 when it had to be
 * killed), hung whether it stopped taking records while it ran, text its
 * forwarded log and its own output. The worst class wins; detail names
 * the line that decided it.
 */
inline Outcome
Classify(hostsession::HostSession &s, int status, bool hung, const Probe &probe,
         std::string *detail)
{
   const std::string text = s.Log() + s.peer.Output();
   for (const char *mark : { "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                             "runtime error: " }) {
      if (std::string line = LineWith(text, mark); !line.empty()) {
         *detail = line;
         return Outcome::Sanitizer;
      }
   }
   size_t panics = 0, guestErrors = 0;
   std::string firstOther;
   for (size_t at = text.find("PANIC: "); at != std::string::npos;
        at = text.find("PANIC: ", at + 1)) {
      panics++;
      if (text.compare(at, 23, "PANIC: SVGA Error Panic") == 0) {
         guestErrors++;
      } else if (firstOther.empty()) {
         firstOther = LineWith(text.substr(at), "PANIC: ");
      }
   }
   if (!firstOther.empty()) {
      *detail = firstOther;
      for (const char *check : { "PANIC: ASSERT ", "PANIC: VERIFY ", "PANIC: NOT_REACHED ",
                                 "PANIC: NOT_IMPLEMENTED " }) {
         if (firstOther.find(check) != std::string::npos) {
            return Outcome::Assertion;
         }
      }
      return Outcome::OtherPanic;
   }
   if (s.HasValidationMessage()) {
      *detail = LineWith(text, "Vulkan error: ");
      if (detail->empty()) {
         *detail = LineWith(text, "Vulkan warning: ");
      }
      return Outcome::Validation;
   }
   if (hung || status == -1) {
      *detail = status == -1 ? "killed after the exit signal" : "stopped taking records";
      return Outcome::Hang;
   }
   if (probe.GrowthKb() > GrowthLimitKb()) {
      *detail = std::to_string(probe.GrowthKb() >> 10) + " MiB";
      return Outcome::MemoryGrowth;
   }
   if (status == 0 && panics == 0) {
      *detail = "";
      return Outcome::Normal;
   }
   if (status == kPanicStatus && guestErrors > 0) {
      *detail = LineWith(text, "PANIC: SVGA Error Panic");
      return Outcome::GuestError;
   }
   *detail = "exit status " + std::to_string(status);
   return Outcome::OtherPanic;
}

/* Whether a fuzzer's fixed session may end so. */
inline bool
Acceptable(Outcome o)
{
   return o == Outcome::Normal || o == Outcome::GuestError;
}

/* Whether a campaign runs (which turns the validation layer on). */
inline bool
Active()
{
   const char *n = getenv("RJ_CAMPAIGN_SESSIONS");
   return n != nullptr && atoi(n) > 0;
}

/* The campaign's seeds (RJ_CAMPAIGN_FIRST .. + RJ_CAMPAIGN_SESSIONS), or fixed. */
inline std::vector<uint32>
Seeds(const std::vector<uint32> &fixed)
{
   if (!Active()) {
      return fixed;
   }
   const char *n = getenv("RJ_CAMPAIGN_SESSIONS");
   const char *f = getenv("RJ_CAMPAIGN_FIRST");
   const uint32 first = f != nullptr && atoi(f) > 0 ? (uint32)atoi(f) : 1;
   std::vector<uint32> seeds((size_t)atoi(n));
   for (size_t i = 0; i < seeds.size(); i++) {
      seeds[i] = first + (uint32)i;
   }
   return seeds;
}

/* One line for the campaign's tally, and the session's text kept when it matters. */
inline void
Record(uint32 seed, Outcome o, const std::string &detail, hostsession::HostSession &s)
{
   if (const char *out = getenv("RJ_CAMPAIGN_OUT"); out != nullptr && *out != '\0') {
      std::ofstream(out, std::ios::app) << seed << ' ' << Name(o) << ' ' << detail << '\n';
   }
   const char *dir = getenv("RJ_CAMPAIGN_DIR");
   if (!Acceptable(o) && dir != nullptr && *dir != '\0') {
      std::ofstream(std::string(dir) + "/" + std::to_string(seed) + ".log")
         << "class " << Name(o) << ": " << detail << "\n--- log\n"
         << s.Log() << "\n--- output\n" << s.peer.Output();
   }
}

} // namespace campaign
