/*
 * stateFFPTransGS.cpp --
 *
 *    The fixed-function geometry program.
 */
#include "lib/stateFFP/stateFFPTrans.h"

#include "base/util.h"


Bool
StateFFPTrans_GenerateGS(ZNGIEmitter *emitter, const StateFFPKeyBlock *vertexKey,
                         const StateFFPKeyBlock *block, const ZNGISignature *vsOutputs,
                         const Shim3DCaps *caps)
{
   UNUSED_PARAM(emitter);
   UNUSED_PARAM(vertexKey);
   UNUSED_PARAM(block);
   UNUSED_PARAM(vsOutputs);
   UNUSED_PARAM(caps);
   return FALSE;
}
