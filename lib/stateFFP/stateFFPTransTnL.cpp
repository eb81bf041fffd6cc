/*
 * stateFFPTransTnL.cpp --
 *
 *    The fixed-function vertex program.
 */
#include "lib/stateFFP/stateFFPTrans.h"

#include "base/util.h"


Bool
StateFFPTrans_GenerateTnL(ZNGIEmitter *emitter, const StateFFPKeyBlock *vertexKey,
                          const StateFFPVertexKey *key, const Shim3DCaps *caps,
                          StateFFPVSInputMap *inputMap)
{
   UNUSED_PARAM(emitter);
   UNUSED_PARAM(vertexKey);
   UNUSED_PARAM(key);
   UNUSED_PARAM(caps);
   UNUSED_PARAM(inputMap);
   return FALSE;
}


void
StateFFPTrans_ClipDistances(ZNGIEmitter *emitter, uint32 planeMask, Bool linkage,
                            ZNGIOperand position)
{
   UNUSED_PARAM(emitter);
   UNUSED_PARAM(planeMask);
   UNUSED_PARAM(linkage);
   UNUSED_PARAM(position);
}
