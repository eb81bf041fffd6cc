/*
 * qsvgaDXCmd.cpp --
 *
 *    The DX binding commands (see qsvgaDXCmd.h).
 */
#include "role/svga/qsvgaDXCmd.h"

#include "base/util.h"
#include "public/svga3d_util.h"
#include "role/replay/replayError.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXContext.h"
#include "role/svga/qsvgaDXShader.h"
#include "role/svga/qsvgaDXState.h"

#include <cstring>

namespace {

constexpr uint32 kNone = 0xFFFFFFFFu;
constexpr uint32 kDone = 256;
constexpr uint32 kFailed = 257;

enum : uint32 {
   kCmdSetSamplers = 1151,
   kCmdSetShader = 1150,
   kCmdSetInputLayout = 1157,
   kCmdSetBlendState = 1162,
   kCmdSetDepthStencilState = 1163,
   kCmdSetShaderIface = 1274,
};

template <typename T>
T
Read(const void *payload)
{
   T cmd;
   memcpy(&cmd, payload, sizeof cmd);
   return cmd;
}

/* A sandbox check: reports and raises the guest-error panic when failed. */
Bool
SandboxError(Bool failed, int line)
{
   return ReplayFifo_SandboxErrorAt(failed, __FILE__, line);
}

/* A failed check of a command: the sandbox error, then the guest error naming it. */
#define DXCMD_REFUSE_IF(failed, cmdId)                                         \
   do {                                                                        \
      if (SandboxError((failed) ? TRUE : FALSE, __LINE__)) {                   \
         ReplayFifo_ReportDriverError("%s: %s:%d %s\n", "SVGA Driver Error",   \
                                      ReplayFifo_PathBaseName(__FILE__),       \
                                      __LINE__, SVGA3dUtil_CommandName(cmdId)); \
         return kFailed;                                                       \
      }                                                                        \
   } while (0)

/* A check that reported its own guest error: the sandbox error only. */
#define DXCMD_FAIL_IF(failed)                                                  \
   do {                                                                        \
      if (SandboxError((failed) ? TRUE : FALSE, __LINE__)) {                   \
         return kFailed;                                                       \
      }                                                                        \
   } while (0)

} // namespace


uint32
QSVGADXCmd_SetShader(const void *payload)
{
   QSVGADXContext *context = QSVGADX_GetCurrentContext();
   DXCMD_FAIL_IF(context == nullptr);
   auto cmd = Read<QSVGADXSetShaderCmd>(payload);
   DXCMD_FAIL_IF(!QSVGADX_IsValidShaderType(cmd.type));

   uint32 renderId = kNone;
   uint32 length = 0;
   const uint32 *bytecode = nullptr;
   if (cmd.shaderId != kNone) {
      QSVGADXShader *shader = QSVGADX_LookupShader(cmd.shaderId);
      DXCMD_REFUSE_IF(shader == nullptr, kCmdSetShader);
      DXCMD_REFUSE_IF(shader->type != cmd.type, kCmdSetShader);
      VERIFY(shader->renderId != kNone);
      renderId = shader->renderId;
      length = shader->byteLength;
      bytecode = shader->bytecode;
   }
   context->bindings[cmd.type].shaderId = cmd.shaderId;
   QEL3dDXStage &stage = context->state.stages[cmd.type - 1];
   if (stage.shaderId != renderId || stage.shaderLength != length ||
       stage.shaderBytecode != bytecode) {
      stage.shaderId = renderId;
      stage.shaderLength = length;
      stage.shaderBytecode = bytecode;
      context->dirty.flags |= QEL3DDX_DIRTY_SHADERS;
      context->dirty.shaderStages |= (uint8)(1u << (cmd.type - 1));
   }
   QSVGADX_SetShaderIface(context, cmd.type, 0, 0, 0, nullptr);
   return kDone;
}


uint32
QSVGADXCmd_SetShaderIface(const void *payload)
{
   QSVGADXContext *context = QSVGADX_GetCurrentContext();
   DXCMD_FAIL_IF(context == nullptr);
   auto cmd = Read<QSVGADXSetShaderIfaceCmd>(payload);
   DXCMD_FAIL_IF(!QSVGADX_IsValidShaderType(cmd.type));
   DXCMD_REFUSE_IF(cmd.numClassInstances > QEL3DDX_MAX_INTERFACES, kCmdSetShaderIface);
   DXCMD_REFUSE_IF(cmd.numClassInstances != 0 && cmd.index >= cmd.numClassInstances,
                   kCmdSetShaderIface);
   QSVGADX_SetShaderIface(context, cmd.type, cmd.numClassInstances, cmd.index, cmd.iface,
                          &cmd.instanceData);
   return kDone;
}


uint32
QSVGADXCmd_SetInputLayout(const void *payload)
{
   QSVGADXContext *context = QSVGADX_GetCurrentContext();
   DXCMD_FAIL_IF(context == nullptr);
   uint32 id = Read<uint32>(payload);
   uint32 renderId = kNone;
   if (id != kNone) {
      QSVGADXElementLayout *layout = QSVGADX_LookupElementLayout(kNone, id);
      DXCMD_REFUSE_IF(layout == nullptr, kCmdSetInputLayout);
      renderId = layout->renderId;
   }
   context->state.elementLayout = renderId;
   context->elementLayoutId = id;
   context->dirty.flags |= QEL3DDX_DIRTY_INPUT_LAYOUT;
   return kDone;
}


uint32
QSVGADXCmd_SetBlendState(const void *payload)
{
   QSVGADXContext *context = QSVGADX_GetCurrentContext();
   DXCMD_FAIL_IF(context == nullptr);
   auto cmd = Read<QSVGADXSetBlendStateCmd>(payload);
   uint32 renderId = kNone;
   if (cmd.blendId != kNone) {
      QSVGADXBlendState *blend = QSVGADX_LookupBlendState(kNone, cmd.blendId);
      DXCMD_REFUSE_IF(blend == nullptr, kCmdSetBlendState);
      renderId = blend->renderId;
   }
   context->blendStateId = cmd.blendId;
   context->state.blendState.id = renderId;
   memcpy(context->state.blendState.blendFactor, cmd.blendFactor, sizeof cmd.blendFactor);
   context->state.blendState.sampleMask = cmd.sampleMask;
   context->dirty.flags |= QEL3DDX_DIRTY_BLEND_STATE;
   if (renderId == kNone) {
      context->validBits &= ~(uint32)QSVGADX_VALID_BLEND_STATE;
   }
   return kDone;
}


uint32
QSVGADXCmd_SetDepthStencilState(const void *payload)
{
   QSVGADXContext *context = QSVGADX_GetCurrentContext();
   DXCMD_FAIL_IF(context == nullptr);
   uint32 id = Read<uint32>(payload);
   uint32 stencilRef = Read<uint32>((const uint8 *)payload + 4);
   uint32 renderId = kNone;
   if (id != kNone) {
      QSVGADXDepthStencilState *ds = QSVGADX_LookupDepthStencilState(kNone, id);
      DXCMD_REFUSE_IF(ds == nullptr, kCmdSetDepthStencilState);
      renderId = ds->renderId;
   }
   context->depthStencilStateId = id;
   context->state.depthStencilState.id = renderId;
   context->state.depthStencilState.stencilRef = stencilRef;
   context->dirty.flags |= QEL3DDX_DIRTY_DEPTHSTENCIL_STATE;
   if (renderId == kNone) {
      context->validBits &= ~(uint32)QSVGADX_VALID_DEPTH_STENCIL;
   }
   return kDone;
}


uint32
QSVGADXCmd_SetSamplers(const void *payload, uint32 count)
{
   QSVGADXContext *context = QSVGADX_GetCurrentContext();
   DXCMD_FAIL_IF(context == nullptr);
   const uint32 start = Read<uint32>(payload);
   const uint32 type = Read<uint32>((const uint8 *)payload + 4);
   DXCMD_FAIL_IF(!QSVGADX_IsValidShaderType(type));
   DXCMD_REFUSE_IF(count < 1, kCmdSetSamplers);
   DXCMD_REFUSE_IF(!SVGA3dUtil_RangeFits(start, count, QSVGADX_NUM_SAMPLERS + 1),
                   kCmdSetSamplers);
   const uint32 stage = type - 1;
   const uint8 *ids = (const uint8 *)payload + 8;
   for (uint32 i = 0; i < count; i++) {
      const uint32 slot = start + i;
      const uint32 id = Read<uint32>(ids + 4 * i);
      uint32 renderId = kNone;
      if (id != kNone) {
         QSVGADXSamplerState *sampler = QSVGADX_LookupSamplerState(kNone, id);
         if (sampler == nullptr) {
            context->validBits &= ~(uint32)QSVGADX_VALID_SAMPLER_STATE;
         }
         DXCMD_REFUSE_IF(sampler == nullptr, kCmdSetSamplers);
         VERIFY(sampler->renderId != kNone);
         renderId = sampler->renderId;
      }
      context->bindings[type].samplerId[slot] = id;
      context->state.stages[stage].samplers[slot] = renderId;
      context->dirty.stages[stage].samplerMask |= (uint16)(1u << slot);
      context->dirty.flags |= QEL3DDX_DIRTY_SAMPLERS;
      context->dirty.samplerStages |= (uint8)(1u << stage);
   }
   return kDone;
}
