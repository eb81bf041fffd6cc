/*
 * qsvgaContextCmd.cpp --
 *
 *    The state commands of legacy 3D contexts (see qsvgaContextCmd.h).
 */
#include "role/svga/qsvgaContextCmd.h"

#include "base/util.h"
#include "public/qelReplayProtocol.h"
#include "public/qelStatsInfo.h"
#include "public/svga3d_util.h"
#include "role/common/replayError.h"
#include "role/svga/qsvgaSurface.h"
#include "public/svga3d_commands.h"
#include "public/qelRenderOps.h"

#include <algorithm>
#include <cstring>

// Applies the state commands of a legacy 3D context to its in-memory state block. Handlers count
// the command, look up the context by id, check ranges before using them as array indexes, store
// the values and set bits in context->dirty that tell which blocks changed. Render targets and
// textures also involve surfaces: the context keeps the surface id the command gave beside the
// renderer's id for it, and clears the matching valid bits when a new surface is bound. Batched
// commands go entry by entry, so one bad entry does not stop those after it.
QELSTAT_DEFINE_COUNTER(StSVGASetTransform, "SVGA_SetTransform");
QELSTAT_DEFINE_COUNTER(StSVGASetZRange, "SVGA_SetZRange");
QELSTAT_DEFINE_COUNTER(StSVGASetRenderState, "SVGA_SetRenderState");
QELSTAT_DEFINE_COUNTER(StSVGASetRenderTarget, "SVGA_SetRenderTarget");
QELSTAT_DEFINE_COUNTER(StSVGASetTextureState, "SVGA_SetTextureState");
QELSTAT_DEFINE_COUNTER(StSVGASetMaterial, "SVGA_SetMaterial");
QELSTAT_DEFINE_COUNTER(StSVGASetLightData, "SVGA_SetLightData");
QELSTAT_DEFINE_COUNTER(StSVGASetLightEnabled, "SVGA_SetLightEnabled");
QELSTAT_DEFINE_COUNTER(StSVGASetViewport, "SVGA_SetViewport");
QELSTAT_DEFINE_COUNTER(StSVGASetClipPlane, "SVGA_SetClipPlane");
QELSTAT_DEFINE_COUNTER(StSVGASetShaderConst, "SVGA_SetShaderConst");
QELSTAT_DEFINE_COUNTER(StSVGASetScissorRect, "SVGA_SetScissorRect");

namespace {


/*
 * The number of values each render state accepts (a value v is accepted
 * when v < bound; 0 accepts every value), by render-state id.
 */
constexpr uint8 kRenderStateBounds[QEL3dRS::COUNT] = {
   /*  0 */ 0,
   /*  1 ZENABLE .. POINTSCALEENABLE */ 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
   /* 13 STENCILREF .. AMBIENT */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   /* 27 CLIPPLANEENABLE: a mask of the six planes */ 64,
   /* 28 FOGMODE, FILLMODE */ 0, 0,
   /* 30 SHADEMODE */ 4,
   /* 31 LINEPATTERN */ 0,
   /* 32 SRCBLEND, DSTBLEND, BLENDEQUATION, CULLMODE */ 20, 20, 6, 5,
   /* 36 ZFUNC .. STENCILPASS */ 9, 9, 9, 9, 9, 9,
   /* 42 ALPHAREF */ 0,
   /* 43 FRONTWINDING, COORDINATETYPE */ 3, 2,
   /* 45 ZBIAS */ 0,
   /* 46 RANGEFOGENABLE, COLORWRITEENABLE, VERTEXMATERIALENABLE */ 2, 16, 2,
   /* 49 material sources */ 3, 3, 3, 3,
   /* 53 TEXTUREFACTOR */ 0,
   /* 54 LOCALVIEWER, SCISSORTESTENABLE */ 2, 2,
   /* 56 BLENDCOLOR */ 0,
   /* 57 STENCILENABLE2SIDED */ 2,
   /* 58 CCW stencil */ 9, 9, 9, 9,
   /* 62 VERTEXBLEND */ 4,
   /* 63 SLOPESCALEDEPTHBIAS, DEPTHBIAS, OUTPUTGAMMA */ 0, 0, 0,
   /* 66 ZVISIBLE, LASTPIXEL, CLIPPING */ 2, 2, 2,
   /* 69 WRAP0..WRAP15 */ 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
   /* 85 MULTISAMPLEANTIALIAS */ 2,
   /* 86 MULTISAMPLEMASK */ 0,
   /* 87 INDEXEDVERTEXBLENDENABLE */ 2,
   /* 88 TWEENFACTOR */ 0,
   /* 89 ANTIALIASEDLINEENABLE */ 2,
   /* 90 COLORWRITEENABLE1..3 */ 16, 16, 16,
   /* 93 SEPARATEALPHABLENDENABLE */ 2,
   /* 94 SRCBLENDALPHA, DSTBLENDALPHA, BLENDEQUATIONALPHA */ 20, 20, 6,
   /* 97 TRANSPARENCYANTIALIAS */ 3,
   /* 98 LINEWIDTH */ 0,
};
// The table is positional, so a value added or dropped in the middle would shift the bound of
// every later state without any compile error. These asserts pin entries spread along the table to
// catch such a shift.
static_assert(kRenderStateBounds[QEL3dRS::SHADEMODE] == 4);
static_assert(kRenderStateBounds[QEL3dRS::CLIPPLANEENABLE] == 64);
static_assert(kRenderStateBounds[QEL3dRS::ZFUNC] == 9 &&
              kRenderStateBounds[QEL3dRS::STENCILPASS] == 9);
static_assert(kRenderStateBounds[QEL3dRS::WRAP15] == 16 &&
              kRenderStateBounds[QEL3dRS::MULTISAMPLEANTIALIAS] == 2);
static_assert(kRenderStateBounds[QEL3dRS::TRANSPARENCYANTIALIAS] == 3);

/* The number of values each texture-stage state accepts, by name. */
constexpr uint8 kTextureStateBounds[QEL3dTS::COUNT] = {
   /*  0 */ 0,
   /*  1 BIND_TEXTURE */ 0,
   /*  2 COLOROP, COLORARG1, COLORARG2 */ 27, 39, 39,
   /*  5 ALPHAOP, ALPHAARG1, ALPHAARG2 */ 27, 39, 39,
   /*  8 ADDRESSU, ADDRESSV */ 7, 7,
   /* 10 MIPFILTER, MAGFILTER, MINFILTER */ 8, 8, 8,
   /* 13 BORDERCOLOR */ 0,
   /* 14 TEXCOORDINDEX */ 32,
   /* 15 TEXTURETRANSFORMFLAGS */ 0,
   /* 16 TEXCOORDGEN */ 5,
   /* 17 BUMPENVMAT00..11 */ 0, 0, 0, 0,
   /* 21 TEXTURE_MIPMAP_LEVEL */ 32,
   /* 22 TEXTURE_LOD_BIAS, TEXTURE_ANISOTROPIC_LEVEL */ 0, 0,
   /* 24 ADDRESSW */ 7,
   /* 25 GAMMA, BUMPENVLSCALE, BUMPENVLOFFSET */ 0, 0, 0,
   /* 28 COLORARG0, ALPHAARG0 */ 7, 7,
   /* 30 CONSTANT */ 0,
   /* 31 COLOR_KEY_ENABLE */ 2,
   /* 32 COLOR_KEY */ 0,
};
// These guard against the same kind of shift in the texture table, near its end where a slip in
// any earlier row would show.
static_assert(kTextureStateBounds[QEL3dTS::TEXCOORDGEN] == 5 &&
              kTextureStateBounds[QEL3dTS::COLOR_KEY_ENABLE] == 2);

/* The first texture-state name beyond those the device takes without TS_COLOR_KEY. */
constexpr uint32 kFirstColorKeyName = QEL3dTS::CONSTANT;

// These are the highest accepted ids, not exclusive limits: the ids start at 1, so transform 14 is
// valid and 0 is refused.
constexpr uint32 kNumTransforms = 14, kNumMaterialFaces = 4, kNumLightTypes = 4;
// The stride of one shader constant in the command buffer. Booleans use it too, although only
// their first word is read.
constexpr uint32 kValueBytes = 16;

/* The context of a command, or NULL after the sandbox report. */
QSVGA3dContext *
LookupContext(uint32 cid, int line)
{
   // The line comes from the caller, so the report points at the command that named the bad
   // context and not at this helper.
   QSVGA3dContext *context = QSVGA3d_LookupContext(cid);
   ReplayFifo_SandboxErrorAt(context == NULL, __FILE__, line);
   return context;
}

// Declares the variable in the enclosing scope and returns from the enclosing function on failure.
// It therefore needs a function that returns a command result, and cannot stand as the body of an
// if without braces.
#define CONTEXT_OR_FAIL(var, cid)                                              \
   QSVGA3dContext *var = LookupContext((cid), __LINE__);                       \
   if (var == NULL) {                                                          \
      return REPLAYFIFO_CMD_FAILED;                                            \
   }

/* A guest-error rule: the "Unknown" report when it fails. */
Bool
Rule(Bool ok, int line)
{
   // Handing the condition back lets rules be chained with &&. The chain stops at the first
   // failure, so it yields one report, and a later rule may rely on what an earlier one
   // established.
   if (!ok) {
      ReplayFifo_Report(REPLAYFIFO_BY_DRIVER, __FILE__, line);
   }
   return ok;
}

Bool
HasColorKey(void)
{
   return QSVGA3d_GetDeviceCaps()->rendererCaps.tsColorKey != 0;
}

}  // namespace


uint32
QSVGAContextCmd_SetTransform(const QSVGASetTransform *cmd)
{
   QELSTAT_INC(StSVGASetTransform);
   CONTEXT_OR_FAIL(context, cmd->cid);
   // The type indexes the array directly, without subtracting one, so the matrix of type 14 goes
   // to transforms[14].
   REFUSE_IF(!(cmd->type >= 1 && cmd->type <= kNumTransforms), DRIVER, SVGA_3D_CMD_SETTRANSFORM);
   memcpy(context->state.transforms[cmd->type], cmd->matrix, sizeof cmd->matrix);
   context->dirty.flags |= QEL3D_DIRTY_MATRICES;
   return REPLAYFIFO_CMD_DONE;
}


uint32
QSVGAContextCmd_SetZRange(const QSVGASetZRange *cmd)
{
   QELSTAT_INC(StSVGASetZRange);
   CONTEXT_OR_FAIL(context, cmd->cid);
   context->state.zRange = { cmd->min, cmd->max };
   context->dirty.flags |= QEL3D_DIRTY_ZRANGE;
   return REPLAYFIFO_CMD_DONE;
}


uint32
QSVGAContextCmd_SetRenderState(uint32 cid, const QSVGARenderStatePair *pairs, uint32 count)
{
   QELSTAT_INC(StSVGASetRenderState);
   CONTEXT_OR_FAIL(context, cid);
   for (uint32 i = 0; i < count; i++) {
      QSVGARenderStatePair pair;
      // Working on a copy keeps the check and the store on the same value and asks no alignment of
      // the command buffer.
      memcpy(&pair, &pairs[i], sizeof pair);
      // An INVALID pair is passed over without a report, unlike an id that is out of range.
      if (pair.state == QEL3dRS::INVALID) {
         continue;
      }
      // The id test must come first because it guards the table lookup. With a bound of 4,
      // SHADEMODE takes 0 to 3 and a value of 4 is reported. A refused pair leaves its state
      // unchanged but does not fail the command, which differs from SetTextureState.
      if (pair.state >= QEL3dRS::COUNT || (kRenderStateBounds[pair.state] != 0 &&
                                           pair.value >= kRenderStateBounds[pair.state])) {
         REPORT(DRIVER, SVGA_3D_CMD_SETRENDERSTATE);
         continue;
      }
      context->state.renderStates[pair.state] = pair.value;
      // One bit per state over 64-bit words: WRAP0, id 69, is bit 5 of word 1.
      context->dirty.renderStateMask[pair.state / 64] |= 1ull << (pair.state % 64);
      context->validBits &= ~QSVGA3D_VALID_RENDERSTATES;
   }
   // Set even when every pair was skipped; the mask tells which states were really written.
   context->dirty.flags |= QEL3D_DIRTY_RENDERSTATES;
   return REPLAYFIFO_CMD_DONE;
}


uint32
QSVGAContextCmd_SetRenderTarget(const QSVGASetRenderTarget *cmd)
{
   QELSTAT_INC(StSVGASetRenderTarget);
   CONTEXT_OR_FAIL(context, cmd->cid);
   const uint32 type = cmd->type;
   REFUSE_IF(type >= QEL3D_NUM_RENDER_TARGETS, DRIVER, SVGA_3D_CMD_SETRENDERTARGET);
   const SVGA3dSurfaceImageId target = cmd->target;

   // Stays invalid when the command unbinds the target, so the state block then names no renderer
   // surface.
   uint32 renderSid = QELRENDEROPS_INVALID_ID;
   if (target.sid != SVGA3D_INVALID_ID) {
      QSVGASurface *surface = QSVGASurface_Get(target.sid);
      REFUSE_IF(surface == NULL, REPORTED);
      // The surface must be active and the mip level and face must exist in it. These come before
      // the format rules, and their failure is reported without the command's id.
      Bool imageOk = Rule((surface->flags & SVGA3D_SURFACE_INACTIVE) == 0, __LINE__) &&
                     Rule(target.mip < surface->numMipLevels, __LINE__) &&
                     Rule(target.face < surface->arraySize, __LINE__);
      if (!imageOk) {
         REPORT(DRIVER);
         REFUSE_IF(TRUE, REPORTED);
      }
      // Types 0 and 1, depth and stencil, need a surface made for depth-stencil binding; the
      // colour targets from 2 up need the render-target flag.
      const uint64 bind = type <= 1 ? SVGA3D_SURFACE_BIND_DEPTH_STENCIL
                                    : SVGA3D_SURFACE_BIND_RENDER_TARGET;
      Bool formatOk = Rule(QSVGASurface_IsFormatValidForRT(surface->format, type), __LINE__) &&
                      Rule((surface->flags & bind) != 0, __LINE__) &&
                      Rule((surface->flags & SVGA3D_SURFACE_VOLUME) == 0, __LINE__);
      REFUSE_IF(!formatOk, DRIVER, SVGA_3D_CMD_SETRENDERTARGET);
      // Volumes have been refused just above, so any other depth would mean an inconsistent
      // surface record and not a bad command.
      VERIFY(surface->depth == 1);
      renderSid = surface->renderId;
      // The new binding is added before the old one is removed further down. When a command binds
      // the surface that is already there, it thus never passes through a moment without a
      // binding.
      QSVGASurface_AddRTBinding(surface);
      context->validBits &= ~QSVGA3D_VALID_RENDERTARGETS;
      context->rtValidMask &= ~(1u << type);
   }

   // Read before the slot is overwritten, as it is the only record of which surface must lose its
   // binding.
   const uint32 old = context->rtSid[type];
   context->rtSid[type] = target.sid;
   context->state.renderTargets[type] = { renderSid, target.face, target.mip };
   context->dirty.flags |= QEL3D_DIRTY_RENDERTARGETS;
   if (old != SVGA3D_INVALID_ID) {
      // The old surface may no longer exist under this id; that is no error of this command, so a
      // NULL is simply ignored.
      QSVGASurface *previous = QSVGASurface_Find(old);
      if (previous != NULL) {
         QSVGASurface_RemoveRTBinding(previous);
      }
   }
   return REPLAYFIFO_CMD_DONE;
}


Bool
QSVGASurface_ValidateTextureState(uint32 name, uint32 value, Bool checkInactive,
                                  Bool limitedNames, Bool reportMissing)
{
   // With limitedNames set and no color-key capability, the names from CONSTANT up are refused;
   // otherwise the whole table is open.
   const uint32 limit = !limitedNames || HasColorKey() ? QEL3dTS::COUNT : kFirstColorKeyName;
   // The name rule protects the table index in the value rule. ADDRESSU, with a bound of 7, takes
   // 0 to 6.
   if (!Rule(name >= 1 && name < limit, __LINE__) ||
       !Rule(kTextureStateBounds[name] == 0 || value < kTextureStateBounds[name], __LINE__)) {
      return FALSE;
   }
   // Only BIND_TEXTURE carries a surface id that needs further checks, and the invalid id is its
   // way to unbind.
   if (value == SVGA3D_INVALID_ID || name != QEL3dTS::BIND_TEXTURE) {
      return TRUE;
   }
   // reportMissing also decides the outcome for an unknown surface: refused when set, accepted
   // when clear.
   QSVGASurface *surface = reportMissing ? QSVGASurface_Get(value) : QSVGASurface_Find(value);
   if (surface == NULL) {
      return !reportMissing;
   }
   // A texture must not be a buffer and must have been made bindable as a shader resource.
   // Inactive surfaces are refused only if the caller asks for it.
   return Rule(!checkInactive || (surface->flags & SVGA3D_SURFACE_INACTIVE) == 0, __LINE__) &&
          Rule(surface->format != SVGA3D_BUFFER, __LINE__) &&
          Rule((surface->flags & SVGA3D_SURFACE_BIND_SHADER_RESOURCE) != 0, __LINE__);
}


Bool
SVGA_SetSingleTextureState(uint32 cmdId, QSVGA3dContext *context, uint32 stage, uint32 name,
                           uint32 value)
{
   if (stage >= QEL3D_NUM_TEXTURE_STAGES) {
      REPORT(DRIVER, cmdId);
      return FALSE;
   }
   if (!QSVGASurface_ValidateTextureState(name, value, TRUE, TRUE, TRUE)) {
      REPORT(DRIVER, cmdId);
      return FALSE;
   }
   VERIFY(name >= 1 && name < QEL3dTS::COUNT);
   uint32 stored = value;
   // textureSid keeps the id from the command, while the state block gets the renderer's id. On an
   // unbind both hold SVGA3D_INVALID_ID and the valid bits stay as they were.
   if (name == QEL3dTS::BIND_TEXTURE) {
      if (value != SVGA3D_INVALID_ID) {
         // Cannot fail here: the validation above ran with checkInactive and reportMissing set, so
         // the surface exists, is active and is no buffer.
         QSVGASurface *surface = QSVGASurface_GetActive(value);
         VERIFY(surface != NULL && surface->format != SVGA3D_BUFFER);
         context->validBits &= ~QSVGA3D_VALID_TEXTURES;
         context->textureValidMask &= ~(1u << stage);
         stored = surface->renderId;
      }
      context->textureSid[stage] = value;
   }
   context->state.textureStages[stage][name] = stored;
   context->dirty.flags |= QEL3D_DIRTY_TEXTURE_STAGE(stage);
   // The shift must be 64 bits wide, since COLOR_KEY is name 32.
   context->dirty.textureStageMask[stage] |= 1ull << name;
   return TRUE;
}


uint32
QSVGAContextCmd_SetTextureState(uint32 cid, const QSVGATextureStateEntry *entries, uint32 count)
{
   QELSTAT_INC(StSVGASetTextureState);
   CONTEXT_OR_FAIL(context, cid);
   uint32 result = REPLAYFIFO_CMD_DONE;
   for (uint32 i = 0; i < count; i++) {
      QSVGATextureStateEntry e;
      memcpy(&e, &entries[i], sizeof e);
      /* A refused entry is skipped; the others are still set. */
      const Bool set = SVGA_SetSingleTextureState(SVGA_3D_CMD_SETTEXTURESTATE, context, e.stage,
                                                  e.name, e.value);
      // The failure sticks: of three entries with a bad second one, the first and third are stored
      // and the command still returns failed.
      if (ReplayFifo_SandboxErrorAt(!set, __FILE__, __LINE__)) {
         result = REPLAYFIFO_CMD_FAILED;
      }
   }
   context->dirty.flags |= QEL3D_DIRTY_TEXTURESTAGES;
   return result;
}


uint32
QSVGAContextCmd_SetMaterial(const QSVGASetMaterial *cmd)
{
   QELSTAT_INC(StSVGASetMaterial);
   CONTEXT_OR_FAIL(context, cmd->cid);
   REFUSE_IF(!(cmd->face >= 1 && cmd->face <= kNumMaterialFaces), DRIVER, SVGA_3D_CMD_SETMATERIAL);
   // The context holds a single material together with its face, so a command for another face
   // replaces the previous material instead of adding to it.
   context->state.materialFace = cmd->face;
   context->state.material = cmd->material;
   context->dirty.flags |= QEL3D_DIRTY_MATERIAL;
   return REPLAYFIFO_CMD_DONE;
}


uint32
QSVGAContextCmd_SetLightData(const QSVGASetLightData *cmd)
{
   QELSTAT_INC(StSVGASetLightData);
   CONTEXT_OR_FAIL(context, cmd->cid);
   REFUSE_IF(cmd->index >= QEL3D_NUM_LIGHTS, DRIVER, SVGA_3D_CMD_SETLIGHTDATA);
   REFUSE_IF(!Rule(cmd->data[0] >= 1 && cmd->data[0] <= kNumLightTypes, __LINE__), DRIVER,
             SVGA_3D_CMD_SETLIGHTDATA);
   memcpy(context->state.lights[cmd->index].data, cmd->data, sizeof cmd->data);
   // Data and enable changes have separate bits per light, so switching a light on or off does not
   // mark its data as changed.
   context->dirty.flags |= QEL3D_DIRTY_LIGHTS | QEL3D_DIRTY_LIGHT_DATA(cmd->index);
   return REPLAYFIFO_CMD_DONE;
}


uint32
QSVGAContextCmd_SetLightEnabled(const QSVGASetLightEnabled *cmd)
{
   QELSTAT_INC(StSVGASetLightEnabled);
   CONTEXT_OR_FAIL(context, cmd->cid);
   REFUSE_IF(cmd->index >= QEL3D_NUM_LIGHTS, DRIVER, SVGA_3D_CMD_SETLIGHTENABLED);
   context->state.lights[cmd->index].enabled = cmd->enabled;
   context->dirty.flags |= QEL3D_DIRTY_LIGHTS | QEL3D_DIRTY_LIGHT_ENABLE(cmd->index);
   return REPLAYFIFO_CMD_DONE;
}


uint32
QSVGAContextCmd_SetViewport(const QSVGASetRect *cmd)
{
   QELSTAT_INC(StSVGASetViewport);
   CONTEXT_OR_FAIL(context, cmd->cid);
   context->state.viewport = cmd->rect;
   context->dirty.flags |= QEL3D_DIRTY_VIEWPORT;
   return REPLAYFIFO_CMD_DONE;
}


uint32
QSVGAContextCmd_SetClipPlane(const QSVGASetClipPlane *cmd)
{
   QELSTAT_INC(StSVGASetClipPlane);
   CONTEXT_OR_FAIL(context, cmd->cid);
   REFUSE_IF(cmd->index >= QEL3D_NUM_CLIP_PLANES, DRIVER, SVGA_3D_CMD_SETCLIPPLANE);
   memcpy(context->state.clipPlanes[cmd->index], cmd->plane, sizeof cmd->plane);
   context->dirty.flags |= QEL3D_DIRTY_CLIPPLANES;
   return REPLAYFIFO_CMD_DONE;
}


uint32
QSVGAContextCmd_SetShaderConst(const QSVGASetShaderConst *cmd, const void *values,
                               uint32 valueBytes)
{
   QELSTAT_INC(StSVGASetShaderConst);
   const uint32 ctype = cmd->ctype, reg = cmd->reg, type = cmd->type;
   // Must precede the choice of limit, which treats every type other than float as sharing the
   // integer count. The register is also checked before the context is looked up, so a command
   // wrong in both is reported for its register.
   REFUSE_IF(ctype > QEL3D_CONST_BOOL, DRIVER, SVGA_3D_CMD_SET_SHADER_CONST);
   const uint32 limit = ctype == QEL3D_CONST_FLOAT ? QEL3D_NUM_FLOAT_CONSTS
                                                   : QEL3D_NUM_INT_CONSTS;
   REFUSE_IF(reg >= limit, DRIVER, SVGA_3D_CMD_SET_SHADER_CONST);
   CONTEXT_OR_FAIL(context, cmd->cid);
   REFUSE_IF(type != QSVGA3D_SHADER_TYPE_VERTEX && type != QSVGA3D_SHADER_TYPE_PIXEL, DRIVER,
             SVGA_3D_CMD_SET_SHADER_CONST);

   /* No whole value: nothing to store, and no range to widen. */
   const uint32 n = std::min(valueBytes / kValueBytes, limit - reg);
   if (n == 0) {
      return REPLAYFIFO_CMD_DONE;
   }
   const uint32 last = reg + n - 1;
   VERIFY(last < limit);
   context->dirty.flags |= QEL3D_DIRTY_SHADERCONSTS;
   // The dirty range is one span per shader type and constant type, and here it only widens.
   // Setting registers 2 to 3 and then 10 leaves 2 to 10, including registers that were not
   // written.
   QEL3dConstRange &range = context->dirty.shaderConstRanges[type - 1][ctype];
   range.first = std::min(range.first, reg);
   range.last = std::max(range.last, last);

   QEL3dShaderConsts &consts = context->state.shaderConsts[type - 1];
   const uint8 *bytes = static_cast<const uint8 *>(values);
   switch (ctype) {
   case QEL3D_CONST_FLOAT:
      memcpy(consts.floats[reg], bytes, n * kValueBytes);
      break;
   case QEL3D_CONST_INT:
      memcpy(consts.ints[reg], bytes, n * kValueBytes);
      break;
   // Only booleans get here, as larger types were refused above. The low 16 bits of the first word
   // decide: 0x00010000 stores 0 and 0x00010001 stores 1.
   default:
      for (uint32 i = 0; i < n; i++) {
         uint32 word;
         memcpy(&word, bytes + i * kValueBytes, sizeof word);
         consts.bools[reg + i] = (word & 0xFFFFu) != 0 ? 1 : 0;
      }
      break;
   }
   return REPLAYFIFO_CMD_DONE;
}


uint32
QSVGAContextCmd_SetScissorRect(const QSVGASetRect *cmd)
{
   QELSTAT_INC(StSVGASetScissorRect);
   CONTEXT_OR_FAIL(context, cmd->cid);
   context->state.scissorRect = cmd->rect;
   context->dirty.flags |= QEL3D_DIRTY_SCISSORRECT;
   return REPLAYFIFO_CMD_DONE;
}
