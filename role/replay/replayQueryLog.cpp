/*
 * The log line of a completed query, by query type.
 */
#include "role/replay/replayFifo.h"

#include "base/log.h"
#include "public/svga3d_util.h"

#include <cstring>

namespace {

// Picks the fields of a raw query result by type and writes them as one warning line.
// ReplayFifo_LogQueryResult reads each field at a fixed byte offset through U32At and U64At, which
// use memcpy so that the result needs no alignment. No length is passed in, so the caller must
// supply enough bytes for the type: type 3 reads the most, eleven 64-bit values with the last at
// offset 80, or 88 bytes.
uint32
U32At(const uint8 *result, uint32 offset)
{
   uint32 v;
   memcpy(&v, result + offset, sizeof v);
   return v;
}

unsigned long
U64At(const uint8 *result, uint32 offset)
{
   uint64 v;
   memcpy(&v, result + offset, sizeof v);
   // The cast gives the argument the type that %lu expects.
   return (unsigned long)v;
}

} // namespace

void
ReplayFifo_LogQueryResult(uint32 queryId, uint32 type, const void *result)
{
   const uint8 *r = (const uint8 *)result;
   switch (type) {
   case 0:
      Warning("occ query %u samplesRenderer=%u\n", queryId, U32At(r, 0));
      break;
   case 1:
      Warning("ts query %u timestamp=%lu\n", queryId, U64At(r, 0));
      break;
   case 2:
      // The 32-bit disjoint value follows the 64-bit frequency, hence offset 8.
      Warning("tsDisjoint query %u realFrequency=%lu disjoint=%u\n", queryId, U64At(r, 0),
              U32At(r, 8));
      break;
   case 3:
      Warning("pipelineStats query %u iaVertices=%lu iaPrimitives=%lu vsInvocations=%lu "
              "gsInvocations=%lu gsPrimitives=%lu cInvocations=%lu cPrimitives=%lu "
              "psInvocations=%lu hsInvocations=%lu dsInvocations=%lu csInvocations=%lu\n",
              queryId, U64At(r, 0), U64At(r, 8), U64At(r, 16), U64At(r, 24), U64At(r, 32),
              U64At(r, 40), U64At(r, 48), U64At(r, 56), U64At(r, 64), U64At(r, 72),
              U64At(r, 80));
      break;
   case 4:
      Warning("occPred query %u anySamplesRenderer=%u\n", queryId, U32At(r, 0));
      break;
   case 5:
   case 8:
   case 9:
   case 10:
   case 11:
      // These types share one layout, two 64-bit counts, so only the printed name tells them
      // apart.
      Warning("%s query %u numPrimitivesWritten=%lu numPrimitivesRequired=%lu\n",
              SVGA3dUtil_QueryTypeName(type), queryId, U64At(r, 0), U64At(r, 8));
      break;
   case 6:
   case 12:
   case 13:
   case 14:
   case 15:
      Warning("%s query %u overflowed=%u\n", SVGA3dUtil_QueryTypeName(type), queryId,
              U32At(r, 0));
      break;
   case 7:
      Warning("occ64 query %u samplesRenderer=%lu\n", queryId, U64At(r, 0));
      break;
   default:
      /* Types above 15 are refused when the query is defined. */
      break;
   }
}
