/*
 * The log of delivered query results.
 */
#include "role/replay/replayQueryLog.h"

#include "base/log.h"
#include "public/svga3d_util.h"

#include <cstring>

namespace {

uint32 U32(const uint8 *result, uint32 offset)
{
   uint32 v;
   memcpy(&v, result + offset, sizeof v);
   return v;
}

unsigned long U64(const uint8 *result, uint32 offset)
{
   uint64 v;
   memcpy(&v, result + offset, sizeof v);
   return (unsigned long)v;
}

} // namespace

void
ReplayFifo_LogQueryResult(uint32 id, uint32 type, const uint8 *r)
{
   switch (type) {
   case 0:
      Warning("occ query %u samplesRenderer=%u\n", id, U32(r, 0));
      break;
   case 1:
      Warning("ts query %u timestamp=%lu\n", id, U64(r, 0));
      break;
   case 2:
      Warning("tsDisjoint query %u realFrequency=%lu disjoint=%u\n", id, U64(r, 0), U32(r, 8));
      break;
   case 3:
      Warning("pipelineStats query %u iaVertices=%lu iaPrimitives=%lu vsInvocations=%lu "
              "gsInvocations=%lu gsPrimitives=%lu cInvocations=%lu cPrimitives=%lu "
              "psInvocations=%lu hsInvocations=%lu dsInvocations=%lu csInvocations=%lu\n",
              id, U64(r, 0), U64(r, 8), U64(r, 16), U64(r, 24), U64(r, 32), U64(r, 40),
              U64(r, 48), U64(r, 56), U64(r, 64), U64(r, 72), U64(r, 80));
      break;
   case 4:
      Warning("occPred query %u anySamplesRenderer=%u\n", id, U32(r, 0));
      break;
   case 5:
   case 8:
   case 9:
   case 10:
   case 11:
      Warning("%s query %u numPrimitivesWritten=%lu numPrimitivesRequired=%lu\n",
              SVGA3dUtil_QueryTypeName(type), id, U64(r, 0), U64(r, 8));
      break;
   case 6:
   case 12:
   case 13:
   case 14:
   case 15:
      Warning("%s query %u overflowed=%u\n", SVGA3dUtil_QueryTypeName(type), id, U32(r, 0));
      break;
   case 7:
      Warning("occ64 query %u samplesRenderer=%lu\n", id, U64(r, 0));
      break;
   default:
      break;
   }
}
