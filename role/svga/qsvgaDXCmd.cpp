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

#include <cstring>

namespace {

constexpr uint32 kNone = 0xFFFFFFFFu;
constexpr uint32 kDone = 256;
constexpr uint32 kFailed = 257;

enum : uint32 {
   kCmdSetShader = 1150,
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
