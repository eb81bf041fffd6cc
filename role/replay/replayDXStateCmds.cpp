/*
 * The DX state-object commands of the replay: definition and destruction of
 * element layouts, depth-stencil, blend, rasterizer and sampler states, and
 * their bindings on the current DX context.
 */
#include "role/replay/replayDXCmds.h"

#include "base/util.h"
#include "main/qelLocks.h"
#include "role/common/replayError.h"
#include "role/common/replayPayload.h"
#include "role/replay/replayFifo.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXCmd.h"
#include "role/svga/qsvgaDXContext.h"
#include "role/svga/qsvgaDXState.h"
#include "public/svga3d_commands.h"
#include "public/qelRenderOps.h"

#include <cstddef>
#include <cstring>

namespace {

/* At most 32 whole element descriptors follow the layout id. */
constexpr uint32 kElementBytesLimit = 792;

// Turns command-load mode on for the length of a scope. The define and destroy macros can return
// from several places, so the destructor is what turns the mode off again on each of them. It
// passes FALSE and does not restore an earlier value, so these scopes are not meant to nest.
class CommandLoad {
public:
   CommandLoad() { QSVGADX_SetCommandLoad(TRUE); }
   ~CommandLoad() { QSVGADX_SetCommandLoad(FALSE); }
};

/*
 * The define path of a state object: the id must be new and the cache must
 * have room (both before anything is entered), the definition must pass
 * the kind's validation; then the object is defined and loaded at once. A
 * renderer without room for it refuses the command, and the object is
 * gone again.
 */
#define DEFINE_PATH(K, cacheId, cmdId, id, def)                                \
   do {                                                                        \
      REFUSE_IF(QSVGADX_Lookup##K(SVGA3D_INVALID_ID, (id)) != nullptr, REPLAY, cmdId);        \
      REFUSE_IF(!SVGAObjectCache_HasRoom(QSVGADX_GetCache(cacheId)), REPLAY, cmdId); \
      REFUSE_IF(!QSVGADX_Validate##K(&(def), (id)), REPLAY, cmdId);            \
      auto *record = QSVGADX_Define##K(SVGA3D_INVALID_ID, (id), &(def));                   \
      CommandLoad load;                                                        \
      if (!QSVGADX_Load##K(record)) {                                          \
         QSVGADX_Destroy##K(record, TRUE);                                     \
         REFUSE_IF(TRUE, REPLAY, cmdId);                                       \
      }                                                                        \
      return REPLAYFIFO_CMD_DONE;                                              \
   } while (0)

// The destroy path of a state object: a short payload or an unknown id is refused before the load
// scope opens, so a refused command changes nothing. K is pasted into the lookup and destroy names
// and must match both. The macro ends in a return, so it has to be the last statement of its
// handler.
#define DESTROY_PATH(K, cmdId, payload, bytes)                                 \
   do {                                                                        \
      ReplayPayload in(payload, bytes);                                        \
      const uint32 id = in.Take<uint32>();                                     \
      REFUSE_IF(in.Failed(), REPLAY, cmdId);                                   \
      auto *record = QSVGADX_Lookup##K(SVGA3D_INVALID_ID, id);                             \
      REFUSE_IF(record == nullptr, REPLAY, cmdId);                             \
      CommandLoad load;                                                        \
      QSVGADX_Destroy##K(record, TRUE);                                        \
      return REPLAYFIFO_CMD_DONE;                                              \
   } while (0)

/* A fixed-size definition that follows the object id in the payload. */
template <typename Def>
Bool
ReadDefinition(const void *payload, uint32 bytes, uint32 *id, Def *def)
{
   // The reader remembers a failed Take, so one check after both reads covers the id and the
   // definition. Both outputs are assigned even when the payload is short; callers must refuse on
   // FALSE before they use either.
   ReplayPayload in(payload, bytes);
   *id = in.Take<uint32>();
   *def = in.Take<Def>();
   return !in.Failed();
}

// Serves both rasterizer define commands, which differ only in the sample count at the end. The
// definition is put together from two pieces, the shared fields and the count, and then takes the
// common define path under the caller's command id.
uint32
DefineRasterizer(const void *payload, uint32 bytes, uint32 cmdId)
{
   /* The wire carries the definition up to its forced sample count. */
   constexpr uint32 kWireFields = offsetof(QSVGADXRasterizerDef, forcedSampleCount);
   ReplayPayload in(payload, bytes);
   const uint32 id = in.Take<uint32>();
   // This points at the fields inside the payload and copies nothing yet, so it may only be read
   // once the check below has passed.
   const uint8 *fields = in.TakeBytes(kWireFields);
   /* The second form adds a u32 count: its upper bytes are the definition's three zero bytes. */
   const uint32 forcedSampleCount =
      cmdId == SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE_V2 ? in.Take<uint32>() : 0;
   // Covers the id, the fields and, for the second form, the count. It must stay ahead of the
   // memcpy that reads through fields.
   REFUSE_IF(in.Failed(), REPLAY, cmdId);
   QSVGADXRasterizerDef def = {};
   memcpy(&def, fields, kWireFields);
   // Four bytes are written from forcedSampleCount on, so the whole guest word reaches validation
   // instead of being cut to its low byte. A count of 4 is stored as 4, 0, 0, 0; a count of 0x104
   // would be stored as 4, 1, 0, 0 and not pass for a plain 4.
   memcpy(&def.forcedSampleCount, &forcedSampleCount, sizeof forcedSampleCount);
   DEFINE_PATH(RasterizerState, QSVGADX_CACHE_RASTERIZER, cmdId, id, def);
}

} // namespace


// The layout is the one definition here with a variable length: an id, then as many element
// records as the payload holds. The count comes from the payload size, so the size has to be
// bounded before the records are copied into the fixed array of the definition.
uint32
ReplayFifo_CmdDXDefineElementLayout(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const uint32 id = in.Take<uint32>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT);
   // DEFINE_PATH makes this check again; made here, it refuses a duplicate id before any element
   // is read or compared.
   REFUSE_IF(QSVGADX_LookupElementLayout(SVGA3D_INVALID_ID, id) != nullptr, REPLAY,
             SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT);
   // The limit is exclusive. With 791 bytes left there are 32 whole records of 24 bytes and 23
   // bytes over; 792 bytes would make a 33rd record.
   REFUSE_IF(in.Left() >= kElementBytesLimit, REPLAY, SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT);
   /* Whole element records only: a partial one at the end is not read. */
   const ReplayPayloadArray<QELRenderOpsElementDesc> elements = in.TakeRest<QELRenderOpsElementDesc>();
   // Zeroed first, so the array entries past numElements hold zeros and not stack contents.
   QSVGADXElementLayoutDef def = {};
   def.layoutId = id;
   def.numElements = elements.Count();
   // CopyTo is given no capacity; the size check above is what keeps it inside def.elements.
   elements.CopyTo(def.elements);
   /* One element per input register: the vertex input takes one attribute per location. */
   for (uint32 i = 0; i < def.numElements; i++) {
      // Starting at i + 1 compares each pair once, at most 496 pairs for 32 elements. Registers 0,
      // 1, 0 are refused at i = 0, j = 2. A layout without elements passes the loop and is left to
      // the validation.
      for (uint32 j = i + 1; j < def.numElements; j++) {
         REFUSE_IF(def.elements[i].inputRegister == def.elements[j].inputRegister, REPLAY,
                   SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT);
      }
   }
   DEFINE_PATH(ElementLayout, QSVGADX_CACHE_ELEMENT_LAYOUT, SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT, id,
               def);
}


uint32
ReplayFifo_CmdDXDestroyElementLayout(const void *payload, uint32 bytes)
{
   DESTROY_PATH(ElementLayout, SVGA_3D_CMD_DX_DESTROY_ELEMENTLAYOUT, payload, bytes);
}


uint32
ReplayFifo_CmdDXDefineBlendState(const void *payload, uint32 bytes)
{
   uint32 id = SVGA3D_INVALID_ID;
   // Needs no initialiser: ReadDefinition assigns it, and a failed read is refused before it is
   // used.
   QSVGADXBlendDef def;
   REFUSE_IF(!ReadDefinition(payload, bytes, &id, &def), REPLAY,
             SVGA_3D_CMD_DX_DEFINE_BLEND_STATE);
   DEFINE_PATH(BlendState, QSVGADX_CACHE_BLEND_STATE, SVGA_3D_CMD_DX_DEFINE_BLEND_STATE, id, def);
}


uint32
ReplayFifo_CmdDXDestroyBlendState(const void *payload, uint32 bytes)
{
   DESTROY_PATH(BlendState, SVGA_3D_CMD_DX_DESTROY_BLEND_STATE, payload, bytes);
}


uint32
ReplayFifo_CmdDXDefineDepthStencilState(const void *payload, uint32 bytes)
{
   uint32 id = SVGA3D_INVALID_ID;
   QSVGADXDepthStencilDef def;
   REFUSE_IF(!ReadDefinition(payload, bytes, &id, &def), REPLAY,
             SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_STATE);
   DEFINE_PATH(DepthStencilState, QSVGADX_CACHE_DEPTH_STENCIL,
               SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_STATE, id, def);
}


uint32
ReplayFifo_CmdDXDestroyDepthStencilState(const void *payload, uint32 bytes)
{
   DESTROY_PATH(DepthStencilState, SVGA_3D_CMD_DX_DESTROY_DEPTHSTENCIL_STATE, payload, bytes);
}


uint32
ReplayFifo_CmdDXDefineRasterizerState(const void *payload, uint32 bytes)
{
   // With this command id no count is read from the payload, and the forced sample count is 0.
   return DefineRasterizer(payload, bytes, SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE);
}


uint32
ReplayFifo_CmdDXDefineRasterizerState_v2(const void *payload, uint32 bytes)
{
   // With this id four more bytes are required, so a payload that ends after the shared fields is
   // refused.
   return DefineRasterizer(payload, bytes, SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE_V2);
}


uint32
ReplayFifo_CmdDXDestroyRasterizerState(const void *payload, uint32 bytes)
{
   DESTROY_PATH(RasterizerState, SVGA_3D_CMD_DX_DESTROY_RASTERIZER_STATE, payload, bytes);
}


uint32
ReplayFifo_CmdDXDefineSamplerState(const void *payload, uint32 bytes)
{
   uint32 id = SVGA3D_INVALID_ID;
   QSVGADXSamplerDef def;
   REFUSE_IF(!ReadDefinition(payload, bytes, &id, &def), REPLAY,
             SVGA_3D_CMD_DX_DEFINE_SAMPLER_STATE);
   DEFINE_PATH(SamplerState, QSVGADX_CACHE_SAMPLER, SVGA_3D_CMD_DX_DEFINE_SAMPLER_STATE, id, def);
}


uint32
ReplayFifo_CmdDXDestroySamplerState(const void *payload, uint32 bytes)
{
   DESTROY_PATH(SamplerState, SVGA_3D_CMD_DX_DESTROY_SAMPLER_STATE, payload, bytes);
}


// Binds a rasterizer state on the current context, or unbinds it when the guest passes
// SVGA3D_INVALID_ID. Every refusal comes before the first write to the context, so a refused
// command leaves the old binding whole.
uint32
ReplayFifo_CmdDXSetRasterizerState(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const uint32 id = in.Take<uint32>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_DX_SET_RASTERIZER_STATE);
   QSVGADXContext *context = QSVGADX_GetCurrentContext();
   REFUSE_IF(context == nullptr, REPLAY, SVGA_3D_CMD_DX_SET_RASTERIZER_STATE);
   uint32 renderId = QELRENDEROPS_INVALID_ID;
   // An unbind skips the lookup and keeps the invalid render id. Any other id must name a defined
   // state; a missing one is an error and not an unbind.
   if (id != SVGA3D_INVALID_ID) {
      QSVGADXRasterizerState *state = QSVGADX_LookupRasterizerState(SVGA3D_INVALID_ID, id);
      REFUSE_IF(state == nullptr, REPLAY, SVGA_3D_CMD_DX_SET_RASTERIZER_STATE);
      renderId = state->renderId;
   }
   // The context keeps two ids for one binding: the renderer's in state and the guest's in
   // rasterizerStateId. They have to change together.
   context->state.rasterizerState = renderId;
   context->rasterizerStateId = id;
   context->dirty.flags |= QEL3DDX_DIRTY_RASTERIZER_STATE;
   // Only the unbind touches the valid bit here; binding a real state leaves it as it was.
   if (renderId == QELRENDEROPS_INVALID_ID) {
      context->validBits &= ~(uint32)QSVGADX_VALID_RASTERIZER_STATE;
   }
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXSetInputLayout(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const uint32 elementLayoutId = in.Take<uint32>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_DX_SET_INPUT_LAYOUT);
   // The handler only decodes the payload. The binding is done by the shared command function,
   // whose result becomes the result of this command.
   return QSVGADXCmd_SetInputLayout(elementLayoutId);
}


uint32
ReplayFifo_CmdDXSetBlendState(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const auto cmd = in.Take<QSVGADXSetBlendStateCmd>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_DX_SET_BLEND_STATE);
   return QSVGADXCmd_SetBlendState(&cmd);
}


uint32
ReplayFifo_CmdDXSetDepthStencilState(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const auto cmd = in.Take<QSVGADXSetDepthStencilStateCmd>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_DX_SET_DEPTHSTENCIL_STATE);
   return QSVGADXCmd_SetDepthStencilState(&cmd);
}


uint32
ReplayFifo_CmdDXSetSamplers(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const auto cmd = in.Take<QSVGADXSetStageSlotsCmd>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_DX_SET_SAMPLERS);
   // The slot ids are whatever follows the fixed head, taken as whole 32-bit words: a tail of 10
   // bytes gives two ids and its last two bytes are not read.
   return QSVGADXCmd_SetSamplers(&cmd, in.TakeRest<uint32>());
}
