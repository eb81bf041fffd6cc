/*
 * stateFFPTrans.cpp --
 *
 *    The entry points of legacy programs (see stateFFPTrans.h): the shader
 *    check, the finishing of vertex programs the shim generated itself,
 *    the geometry and pixel builds, and the release of their results.
 */
#include "lib/stateFFP/stateFFPTrans.h"

#include "base/log.h"
#include "base/util.h"
#include "lib/stateFFP/stateFFPFrontEnd.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/zngiDump.h"

#include <cstring>

// Turns emitters into finished programs. A geometry or pixel build creates an emitter, lets a
// generator or translator fill it, and on success hands the words and state references to the
// caller's result before destroying the emitter. The shader check runs the translators the same
// way but drops the program. For vertex programs the caller fills and keeps the emitter, and only
// the finishing happens here. A result holds its program until the free call for its kind.
Bool
StateFFPTrans_DebugDump(void)
{
   return QELConfig_IsValid() && QELConfig_Get()->shimDumpShaders;
}

namespace {

void
DumpIfAsked(const ZNGIEmitResult *result)
{
#ifdef QEL_DEBUG
   if (StateFFPTrans_DebugDump()) {
      Log("--- output ---\n");
      ZNGIDump_Log(result->words);
   }
#else
   UNUSED_PARAM(result);
#endif
}

/* Version tokens ps_1_0 to ps_1_4 go to the shader model 1 translator. */
Bool
IsPS1x(const uint32 *tokens)
{
   // The addition wraps at 32 bits, so one compare tests both ends of the range: 0xFFFF0104 gives
   // 4 and passes, 0xFFFF0200 gives 0x100 and fails, and the vertex token 0xFFFE0101 gives
   // 0xFFFF0001 and fails.
   return (uint32)(tokens[0] + 0xFF00u) <= 4;
}

Bool
TranslatePixelShader(ZNGIEmitter *emitter, const StateFFPVertexKey *vertexKey,
                     const StateFFPPixelKey *pixelKey, uint32 dwordCount, const uint32 *tokens,
                     const Shim3DCaps *caps)
{
   // Has to precede IsPS1x, which reads tokens[0] without a check.
   if (tokens == NULL || dwordCount == 0) {
      return FALSE;
   }
   return IsPS1x(tokens)
             ? ShaderTrans_TranslatePS1x(emitter, vertexKey, pixelKey, dwordCount, tokens, caps)
             : ShaderTrans_TranslatePS(emitter, vertexKey, pixelKey, dwordCount, tokens, caps);
}

/* Hands the finished program to result; the emitter is the caller's. */
void
FinishInto(ZNGIEmitter *emitter, ZNGIEmitResult *result, ZNGISignature *signature)
{
   // Finishing into a zeroed local limits what reaches result to the words, the capacity and the
   // state references. The builds zero result beforehand; StateFFPTrans_FinishVS leaves its
   // earlier contents to the caller.
   ZNGIEmitResult finished;
   memset(&finished, 0, sizeof finished);
   ZNGIEmit_Finish(emitter, &finished, signature);
   result->words = finished.words;
   result->capacity = finished.capacity;
   StateRef_CopyTable(&finished.stateRefs, &result->stateRefs);
   DumpIfAsked(result);
}

void
FreeResult(ZNGIEmitResult *result)
{
   // The cleared pointer is what keeps a second release from freeing the program twice.
   if (result->words != NULL) {
      ZNGIEmit_FreeProgram(result->words);
      result->words = NULL;
   }
   StateRef_FreeTable(&result->stateRefs);
}

}  // namespace


Bool
StateFFPTrans_CheckShader(uint32 stage, const uint32 *tokens, uint32 byteSize)
{
   VERIFY(stage <= 1);
   VERIFY(byteSize % 4 == 0);
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);

   ZNGIEmitter *emitter = ZNGIEmit_Create(stage == 0 ? ZNGI_KIND_VERT : ZNGI_KIND_FRAG);
   Bool ok;
   if (stage == 1) {
      StateFFPPixelKey pixelKey;
      StateFFPVertexKey vertexKey;
      memset(&pixelKey, 0, sizeof pixelKey);
      memset(&vertexKey, 0, sizeof vertexKey);
      ok = TranslatePixelShader(emitter, &vertexKey, &pixelKey, byteSize / 4, tokens, &caps);
   } else {
      StateFFPVertexKey vertexKey;
      ShaderTransVSInterface iface;
      memset(&vertexKey, 0, sizeof vertexKey);
      memset(&iface, 0, sizeof iface);
      // The vertex path has no wrapper like TranslatePixelShader, so null or empty input is
      // refused here; the short circuit keeps the translator from seeing it.
      ok = tokens != NULL && byteSize >= 4 &&
           ShaderTrans_TranslateVS(emitter, byteSize / 4, tokens, &vertexKey, &caps, &iface);
   }
   ZNGIEmit_Destroy(emitter);
   return ok;
}


void
StateFFPTrans_FinishVS(ZNGIEmitter *emitter, ZNGIEmitResult *result, ZNGISignature *signature)
{
   VERIFY(emitter != NULL && result != NULL);
   FinishInto(emitter, result, signature);
}


Bool
StateFFPTrans_BuildGS(const StateFFPKeyBlock *vertexKey, const StateFFPKeyBlock *block,
                      const Shim3DCaps *caps, ZNGIEmitResult *result,
                      const ZNGISignature *vsOutputs)
{
   VERIFY(result != NULL);
   ZNGIEmitter *emitter = ZNGIEmit_Create(ZNGI_KIND_GEOM);
   // Zeroed before generation, so that after a failure words is NULL and FreeResult skips it.
   memset(result, 0, sizeof *result);
   Bool ok = StateFFPTrans_GenerateGS(emitter, vertexKey, block, vsOutputs, caps);
   if (ok) {
      FinishInto(emitter, result, NULL);
   }
   ZNGIEmit_Destroy(emitter);
   return ok;
}


Bool
StateFFPTrans_BuildPS(const StateFFPVertexKey *vertexKey, const StateFFPPixelKey *pixelKey,
                      uint32 dwordCount, const uint32 *tokens, ZNGIEmitResult *result,
                      const Shim3DCaps *caps)
{
   VERIFY(result != NULL && pixelKey != NULL);
   ZNGIEmitter *emitter = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   memset(result, 0, sizeof *result);
   // The key alone decides: with a shader id set, null tokens or a zero count fail the build
   // instead of falling back to the texture stages.
   Bool ok = pixelKey->psId == STATEFFPKEY_NONE
                ? StateFFPTrans_GenerateTSS(emitter, vertexKey, pixelKey, caps)
                : TranslatePixelShader(emitter, vertexKey, pixelKey, dwordCount, tokens, caps);
   if (ok) {
      FinishInto(emitter, result, NULL);
   }
   ZNGIEmit_Destroy(emitter);
   return ok;
}


void
StateFFPTrans_FreeVS(ZNGIEmitResult *result)
{
   VERIFY(result != NULL);
   FreeResult(result);
}


void
StateFFPTrans_FreeGS(ZNGIEmitResult *result)
{
   VERIFY(result != NULL);
   FreeResult(result);
}


void
StateFFPTrans_FreePS(ZNGIEmitResult *result)
{
   VERIFY(result != NULL);
   FreeResult(result);
}
