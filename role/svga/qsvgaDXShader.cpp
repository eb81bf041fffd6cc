/*
 * qsvgaDXShader.cpp --
 *
 *    DX shaders (see qsvgaDXShader.h).
 */
#include "role/svga/qsvgaDXShader.h"

#include "base/util.h"
#include "lib/stateFFP/shaderParseSM4.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "public/qelStatsInfo.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXContext.h"
#include "public/svga3d_commands.h"

#include <cstring>
#include <vector>

// Keeps the guest's DX shaders in an object cache and gives each a renderer counterpart while it
// is loaded. A define checks id, type and size limits, counts the shader in the device totals and
// stores its bytecode without a render id. A load creates the renderer's shader, an unload
// destroys it and clears the contexts' valid bits, and a destroy unloads first, then gives back
// the totals, the bytecode and the record. Draw preparation resolves the ids bound in a context
// and copies the render ids into the stage state, so bound shaders must be loaded before it runs.
QELSTAT_DEFINE_TIMED(LoadShader, "SVGA_LoadShader");
QELSTAT_DEFINE_TIMED(UnloadShader, "SVGA_UnloadShader");
QELSTAT_DEFINE_COUNTER(FetchShader, "SVGA_FetchShader");
QELSTAT_DEFINE_COUNTER(EvictShader, "SVGA_EvictShader");

namespace {

// Types from here up to compute, 4 to 6, are accepted only on a device with the shader model 5
// cap.
constexpr uint32 kTypeHull = 4;
constexpr uint32 kTypeCompute = 6;
/* The front end's flags: shader model 5 and the encodings drivers emit. */
constexpr uint32 kParseFlags = SM4_PARSE_ALLOW_SM5 | SM4_PARSE_LENIENT;

// On a 64-bit build five uint32 fields take 20 bytes, padding 4 and the pointer 8, exactly 32: one
// more 4-byte field could use the padding, a larger one would not fit.
static_assert(sizeof(QSVGADXShader) <= 32, "a DX shader fits its cache's record");

SVGAObjectCache *
Shaders(void)
{
   return QSVGADX_GetCache(QSVGADX_CACHE_SHADER);
}

void
CheckRenderSideChange(void)
{
   VERIFY(QSVGA3d_GetState()->dxEnabled);
   VERIFY(QSVGADX_HasDXContextCap());
   VERIFY(QSVGADX_IsLoadAllowed());
}

} // namespace


Bool
QSVGADX_IsValidShaderType(uint32 type)
{
   RULE(type >= 1 && type <= kTypeCompute, DRIVER);
   return TRUE;
}


Bool
QSVGADX_ValidateShaderDefine(uint32 shid, uint32 type, uint32 byteLength)
{
   // Must come before the lookup below, which answers NULL for an id above the maximum and would
   // make it look free.
   RULE(shid <= QSVGADX_MAX_SHADER_ID, DRIVER);
   // Also guards the index into shaderCountByType further down.
   RULE(QSVGADX_IsValidShaderType(type), DRIVER);
   RULE(byteLength >= 1 && byteLength <= QSVGADX_MAX_SHADER_LENGTH, DRIVER);
   const QSVGADXState *dx = QSVGADX_GetState();
   /* The device's limits on shaders are the guest's to respect. */
   RULE(dx->shaderCountByType[type] < QSVGADX_MAX_SHADERS_PER_TYPE, DRIVER);
   // Added in 64 bits so that the sum cannot wrap: in 32 bits 0xFFFFFFF0 + 0x20 would give 0x10
   // and pass.
   RULE((uint64)dx->shaderBytes + byteLength <= QSVGADX_MAX_SHADER_BYTES, DRIVER);
   RULE(QSVGADX_LookupShader(shid) == nullptr, DRIVER);
   RULE(SVGAObjectCache_HasRoom(Shaders()), DRIVER);
   return TRUE;
}


Bool
QSVGADX_ValidateShaderBytecode(uint32 type, const uint32 *bytecode, uint32 byteLength,
                               SM4Program *program)
{
   // Cleared before any check, so a refusal for the type or the cap leaves the caller a zeroed
   // program.
   memset(program, 0, sizeof *program);
   RULE(QSVGADX_IsValidShaderType(type), DRIVER);
   RULE(type < kTypeHull || QSVGADX_HasSM5Cap(), DRIVER);
   static const uint32 kEmpty = 0;
   /* The program is kept for the load that follows, which then does not parse again. */
   return ShaderParse_ValidateAndParseSM4(type - 1, bytecode != nullptr ? bytecode : &kEmpty,
                                          byteLength, kParseFlags, program);
}


QSVGADXShader *
QSVGADX_DefineShader(uint32 cid, uint32 shid, uint32 type, uint32 *bytecode, uint32 byteLength)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(QSVGA3d_GetState()->dxEnabled);
   if (!QSVGADX_ValidateShaderDefine(shid, type, byteLength)) {
      return nullptr;
   }
   // Accounted only once every check has passed: a refused define changes no totals and leaves the
   // bytecode with the caller.
   QSVGADX_AccountShader(type, (int32)byteLength);
   auto *shader = (QSVGADXShader *)SVGAObjectCache_Add(Shaders(), shid);
   memset(shader, 0, sizeof *shader);
   shader->cid = cid;
   shader->shid = shid;
   shader->renderId = QELRENDEROPS_INVALID_ID;
   shader->type = type;
   shader->byteLength = byteLength;
   shader->bytecode = bytecode;
   SVGAObjectCache_NoteDefine(Shaders());
   return shader;
}


QSVGADXShader *
QSVGADX_LookupShader(uint32 shid)
{
   QELSTAT_INC(FetchShader);
   VERIFY(QSVGA3d_GetState()->dxEnabled);
   if (!QSVGADX_IsInitialized() || shid > QSVGADX_MAX_SHADER_ID) {
      return nullptr;
   }
   auto *shader = (QSVGADXShader *)SVGAObjectCache_Lookup(Shaders(), shid);
   ASSERT(shader == nullptr || shader->shid == shid);
   return shader;
}


Bool
QSVGADX_LoadShader(QSVGADXShader *shader, const SM4Program *program)
{
   QELSTAT_TIME_SCOPE(LoadShader);
   ASSERT(QSVGA_IsGLLocked());
   CheckRenderSideChange();
   if (shader->renderId != QELRENDEROPS_INVALID_ID) {
      return TRUE;
   }
   // The renderer counts stages from 0, so vertex type 1 goes out as 0 and compute type 6 as 5.
   // The render id is stored only on success, so a failed shader stays marked as not loaded.
   uint32 id = QELRenderOps_GetTable()->DXDefineShader(shader->type - 1, shader->byteLength,
                                                        shader->bytecode, program);
   /* Out of host shader ids, or the shader does not translate. */
   RULE(id != SVGA3D_INVALID_ID, DRIVER);
   shader->renderId = id;
   return TRUE;
}


void
QSVGADX_UnloadShader(QSVGADXShader *shader)
{
   QELSTAT_TIME_SCOPE(UnloadShader);
   ASSERT(QSVGA_IsGLLocked());
   CheckRenderSideChange();
   if (shader->renderId == QELRENDEROPS_INVALID_ID) {
      return;
   }
   QELRenderOps_GetTable()->DXDestroyShader(shader->renderId);
   shader->renderId = QELRENDEROPS_INVALID_ID;
   // Prepared stages hold copies of the render id just destroyed; clearing the bits in all
   // contexts keeps those stages from counting as valid.
   QSVGADX_ClearAllContextsValidBits(QSVGADX_VALID_SHADER | QSVGADX_VALID_CS_SHADER);
}


void
QSVGADX_DestroyShader(QSVGADXShader *shader, Bool flag)
{
   QELSTAT_INC(EvictShader);
   ASSERT(QSVGA_IsGLLocked());
   UNUSED_PARAM(flag);
   VERIFY(shader->type <= kTypeCompute);
   // The unload needs the record's render id and so comes first; the negated length then takes
   // back exactly what the define added.
   QSVGADX_UnloadShader(shader);
   QSVGADX_AccountShader(shader->type, -(int32)shader->byteLength);
   QELMM_Free(QELMMPool_SVGADXShaderText, shader->bytecode);
   // Copied out because the record must not be read once it is removed.
   uint32 shid = shader->shid;
   VERIFY(QSVGADX_LookupShader(shid) == shader);
   SVGAObjectCache_Remove(Shaders(), shid);
}


void
QSVGADX_DestroyShaderOnExit(QSVGADXShader *shader)
{
   QSVGADX_DestroyShader(shader, TRUE);
}


void
QSVGADX_ForEachShader(void (*fn)(QSVGADXShader *shader, void *data), void *data)
{
   ASSERT(QSVGA_IsGLLocked());
   if (!QSVGADX_IsInitialized()) {
      return;
   }
   const SVGACacheHT *table = &Shaders()->table;
   SVGACacheHTIter it;
   SVGACacheHT_IterBegin(&it, table);
   while (SVGACacheHT_IterHasNext(&it, table)) {
      fn((QSVGADXShader *)SVGACacheHT_IterNext(&it, table), data);
   }
}


void
QSVGADX_UnloadAllShaders(void)
{
   ASSERT(QSVGA_IsGLLocked());
   // Unloading a shader checks for this cap, so without it the walk must not start.
   if (!QSVGADX_HasDXContextCap()) {
      return;
   }
   QSVGADX_ForEachShader([](QSVGADXShader *s, void *) { QSVGADX_UnloadShader(s); }, nullptr);
}


void
QSVGADX_DestroyAllShaders(void)
{
   ASSERT(QSVGA_IsGLLocked());
   if (!QSVGADX_IsInitialized()) {
      return;
   }
   /* Removal during a walk would skip records: collect the ids first. */
   std::vector<uint32> ids;
   QSVGADX_ForEachShader(
      [](QSVGADXShader *s, void *d) { ((std::vector<uint32> *)d)->push_back(s->shid); }, &ids);
   for (uint32 shid : ids) {
      QSVGADX_DestroyShaderOnExit(QSVGADX_LookupShader(shid));
   }
}


Bool
QSVGADX_PrepareShaders(QSVGADXContext *context, uint32 which)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(which == QSVGADX_VALID_SHADER || which == QSVGADX_VALID_CS_SHADER);
   VERIFY((context->validBits & which) == 0);
   VERIFY(context->renderId != QELRENDEROPS_INVALID_ID);
   // Graphics covers types 1 to 5, compute type 6 alone.
   const uint32 first = which == QSVGADX_VALID_SHADER ? 1 : kTypeCompute;
   const uint32 last = which == QSVGADX_VALID_SHADER ? 5 : kTypeCompute;

   if (which == QSVGADX_VALID_SHADER) {
      RULE(context->bindings[1].shaderId != SVGA3D_INVALID_ID, DRIVER);
   }
   uint32 done = 0;
   for (uint32 type = first; type <= last; type++) {
      // Only types marked for a recheck are resolved; the others keep the stage state they have.
      if ((context->shaderRecheck & (1u << type)) == 0) {
         continue;
      }
      uint32 shid = context->bindings[type].shaderId;
      QEL3dDXStage &stage = context->state.stages[type - 1];
      if (shid != SVGA3D_INVALID_ID) {
         QSVGADXShader *shader = QSVGADX_LookupShader(shid);
         /* Gone, or its id defined again for another stage. */
         if (shader == nullptr || shader->type != type) {
            REPORT(DRIVER);
            // The stale binding is dropped, so the next attempt sees an unbound stage, which is
            // refused only for the vertex type. validBits and shaderRecheck stay as they are on
            // this way out, so the preparation is still due.
            context->bindings[type].shaderId = SVGA3D_INVALID_ID;
            if (stage.shaderId != SVGA3D_INVALID_ID || stage.shaderLength != 0 ||
                stage.shaderBytecode != nullptr) {
               stage.shaderId = SVGA3D_INVALID_ID;
               stage.shaderLength = 0;
               stage.shaderBytecode = nullptr;
               context->dirty.flags |= QEL3DDX_DIRTY_SHADERS;
               context->dirty.shaderStages |= (uint8)(1u << (type - 1));
            }
            QSVGADX_SetShaderIface(context, type, 0, 0, 0, nullptr);
            return FALSE;
         }
         VERIFY(shader->renderId != QELRENDEROPS_INVALID_ID);
         // Comparing the bytecode pointer as well catches a new shader that was given the old
         // one's render id.
         if (shader->renderId != stage.shaderId || shader->bytecode != stage.shaderBytecode) {
            /* The guest destroyed the shader and defined its id again. */
            stage.shaderId = shader->renderId;
            stage.shaderLength = shader->byteLength;
            stage.shaderBytecode = shader->bytecode;
            context->dirty.flags |= QEL3DDX_DIRTY_SHADERS;
            context->dirty.shaderStages |= (uint8)(1u << (type - 1));
         }
      }
      done |= 1u << type;
   }
   // Also covers the types the first loop skipped: every bound id must by now name a shader of its
   // type.
   for (uint32 type = first; type <= last; type++) {
      uint32 shid = context->bindings[type].shaderId;
      if (shid != SVGA3D_INVALID_ID) {
         QSVGADXShader *shader = QSVGADX_LookupShader(shid);
         VERIFY(shader != nullptr && shader->type == type);
      }
   }
   context->validBits |= which;
   // Only the marks handled here go: with types 1 and 5 rechecked, done is 0x22, and a compute
   // mark, 0x40, survives.
   context->shaderRecheck &= ~done;
   return TRUE;
}
