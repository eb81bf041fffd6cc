/*
 * The families of the statistics registry of renderjail-stats: for each
 * family its statistics by kind. The registry test holds the linked
 * registry against it and the statistics session the table a host reads.
 * A family gains or loses a statistic here together with the code. A
 * family with fewer statistics than were planned for it says so: the
 * operations it counts are all that are named (statsNames.h holds the
 * names that are fixed).
 */
#pragma once

#include "public/qelStatsInfo.h"

#include <string>
#include <string_view>

namespace statsfamilies {

enum Match { Prefix, Suffix, Exact };

struct Counts {
   uint32 counters = 0, timed = 0, values = 0, pointsInTime = 0;
   bool operator==(const Counts &) const = default;
   uint32 Total() const { return counters + timed + values + pointsInTime; }
};

struct Family {
   const char *name;   /* prefix, suffix or whole name */
   Match match;
   Counts counts;
};

/* First match wins: narrower families come before the wider ones. */
inline constexpr Family kFamilies[] = {
   {"VKR_vk", Prefix, {0, 162, 0, 0}},
   {"_ReplayFifo", Suffix, {0, 190, 0, 0}},
   {"QELMemMgr_Pool_", Prefix, {162, 0, 0, 0}},
   {"QELMemMgr_", Prefix, {12, 4, 0, 0}},            /* of 18 planned: no other is named */
   {"QELRenderOps_", Prefix, {37, 127, 0, 0}},
   {"VKR_", Prefix, {33, 62, 0, 0}},                 /* of 107 planned: no other is named */
   {"QSVGASurface_", Prefix, {6, 9, 0, 0}},          /* of 16 planned: no other is named */
   {"QSVGA_", Prefix, {6, 7, 0, 0}},
   {"SVGAHeap_FoundBucket", Prefix, {33, 0, 0, 0}},
   {"SVGAHeap_RequestBucket", Prefix, {33, 0, 0, 0}},
   {"SVGAHeap_", Prefix, {11, 0, 0, 0}},
   {"SVGA3dBlt_", Prefix, {28, 0, 0, 0}},
   {"SVGA3dLogicOps_", Prefix, {4, 0, 0, 0}},
   {"SVGACacheHT_", Prefix, {4, 0, 0, 0}},
   {"SVGASDirtyCache_", Prefix, {10, 7, 0, 0}},
   {"SVGA_", Prefix, {52, 67, 1, 1}},
   {"QELSandboxComm_", Prefix, {36, 10, 0, 0}},      /* of 48 planned: no other is named */
   {"ReplayFifo_", Prefix, {8, 15, 0, 0}},
   {"ReplayFence_", Prefix, {0, 9, 0, 0}},
   {"QELReplay_", Prefix, {4, 6, 0, 0}},             /* of 11 planned: no other is named */
   {"ReplayFifoCmdInvalid", Exact, {1, 0, 0, 0}},
   {"QEL_Action_", Prefix, {0, 20, 0, 0}},           /* of 21 planned: 20 actions */
   {"QEL_1HzPoll", Prefix, {0, 14, 0, 0}},           /* of 17 planned: the tick, 13 clients */
   {"QELFrame_", Prefix, {21, 4, 0, 0}},
   {"QELFrameScheduleEndFrame", Exact, {0, 1, 0, 0}},
   {"QELFrameEndFrameCB", Exact, {0, 1, 0, 0}},
   {"QELThread_", Prefix, {1, 8, 0, 0}},
   {"QELCursorPosition_", Prefix, {8, 3, 0, 0}},     /* of 13 planned: no other is named */
   {"QELGamingMouse_", Prefix, {2, 3, 0, 0}},        /* of 12 planned: no other is named */
   {"QELHostCursor_", Prefix, {3, 3, 0, 0}},         /* of 9 planned: no other is named */
   {"SWBCursorCache_", Prefix, {4, 0, 0, 0}},
   {"SWBCursor_", Prefix, {2, 1, 0, 0}},
   {"SWBScreenComp_", Prefix, {1, 0, 0, 0}},
   {"SWBScreen_", Prefix, {0, 0, 0, 2}},
   {"SWBWindow_", Prefix, {7, 3, 0, 0}},             /* of 33 planned: no other is named */
   {"SWBHOLT_", Prefix, {0, 0, 0, 0}},
   {"QELScreenShotMgr_", Prefix, {0, 3, 0, 0}},
   {"QELRemoteMgr_", Prefix, {0, 4, 0, 0}},
   {"QELControlMgr_", Prefix, {0, 1, 0, 0}},
   {"QELHWinBackend_", Prefix, {0, 0, 0, 0}},
   {"Shim3d_", Prefix, {17, 0, 0, 0}},
   {"SHIM_", Prefix, {0, 4, 0, 0}},                  /* of 5 planned: the ring's four */
   {"SpirvShaderContext_", Prefix, {0, 1, 0, 0}},
   {"ML_", Prefix, {3, 1, 0, 0}},
   {"WinBSOD_", Prefix, {0, 1, 0, 0}},
   {"QELRecordOps_", Prefix, {1, 1, 0, 0}},
   {"QELRoleCommon_", Prefix, {1, 0, 0, 0}},
   {"QELStats_", Prefix, {2, 2, 1, 0}},
   {"QELGL_", Prefix, {4, 1, 0, 0}},
   {"QVNCServer_", Prefix, {4, 1, 0, 0}},
   {"QELBackdoorPtr_", Prefix, {2, 1, 0, 0}},
   {"_Lock", Suffix, {8, 0, 0, 0}},
   {"QEL_", Prefix, {20, 9, 0, 0}},
};
inline constexpr size_t kNumFamilies = sizeof kFamilies / sizeof kFamilies[0];

inline constexpr uint32
Total()
{
   uint32 n = 0;
   for (const Family &f : kFamilies) {
      n += f.counts.Total();
   }
   return n;
}

/* The family of a statistic's name, or kNumFamilies. */
inline size_t
FamilyOf(std::string_view name)
{
   for (size_t i = 0; i < kNumFamilies; i++) {
      const Family &f = kFamilies[i];
      if ((f.match == Prefix && name.starts_with(f.name)) ||
          (f.match == Suffix && name.ends_with(f.name)) || (f.match == Exact && name == f.name)) {
         return i;
      }
   }
   return kNumFamilies;
}

/* Adds one statistic of `kind` to `c`; FALSE for a kind of no statistic. */
inline bool
Add(Counts *c, uint64 kind)
{
   switch (kind) {
   case QELStatKind_Counter:
      c->counters++;
      return true;
   case QELStatKind_Timed:
      c->timed++;
      return true;
   case QELStatKind_Value:
      c->values++;
      return true;
   case QELStatKind_PointInTime:
      c->pointsInTime++;
      return true;
   }
   return false;
}

inline std::string
Text(const Counts &c)
{
   return std::to_string(c.counters) + " counters, " + std::to_string(c.timed) + " timed, " +
          std::to_string(c.values) + " values, " + std::to_string(c.pointsInTime) +
          " points in time";
}

/*
 * Sorts named statistics into their families and compares each family with
 * the table; the differences, one line each ("" when every family holds).
 */
class Census {
public:
   void Note(std::string_view name, uint64 kind)
   {
      size_t f = FamilyOf(name);
      if (f == kNumFamilies) {
         unplaced_ += std::string(" ") + std::string(name);
      } else if (!Add(&found_[f], kind)) {
         unplaced_ += " " + std::string(name) + "(kind " + std::to_string(kind) + ")";
      }
   }

   std::string Differences() const
   {
      std::string out;
      if (!unplaced_.empty()) {
         out += "of no family or kind:" + unplaced_ + "\n";
      }
      for (size_t f = 0; f < kNumFamilies; f++) {
         if (!(found_[f] == kFamilies[f].counts)) {
            out += std::string(kFamilies[f].name) + ": " + Text(found_[f]) + ", expected " +
                   Text(kFamilies[f].counts) + "\n";
         }
      }
      return out;
   }

private:
   Counts found_[kNumFamilies];
   std::string unplaced_;
};

} // namespace statsfamilies
