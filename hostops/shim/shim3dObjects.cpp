/*
 * shim3dObjects.cpp --
 *
 *    DX views, element layouts and state objects. Each define stores the
 *    backend's handle (or, for layouts, the shim's own record) in the
 *    lowest free entry of its table in Shim3DState and returns the entry's
 *    index as the render-side id; all ones means refused. Depth-stencil and
 *    rasterizer states live in the fixed-function DX state pools.
 */
#include "hostops/shim/shim3dInt.h"

#include "base/log.h"
#include "base/util.h"
#include "lib/stateFFP/stateFFPDX.h"
#include "public/qelMemMgr.h"

#include <cmath>
#include <cstring>

namespace {

/* Guest resource dimensions 1 to 6 (buffer, 1D, 2D, 3D, cube, extended buffer). */
enum {
   DIM_BUFFER = 1,
   DIM_BUFFEREX = 6,
};

// Takes the guest's numbering, so it has to be asked about the raw dimension argument and not
// about the dimension field that ViewDesc fills, which is one lower. An extended buffer (6) counts
// as a buffer although it lies past the texture dimensions, so a range test would not do.
inline Bool
IsGuestBufferDim(uint32 dimension)
{
   return dimension == DIM_BUFFER || dimension == DIM_BUFFEREX;
}

/* Stores a backend view in the lowest free entry; all ones when full or refused. */
template <size_t N>
uint32
DefineView(VKRResourceView *(&table)[N], const Shim3DViewDesc &desc)
{
   // The entry is looked up before the backend is called, so a full table costs no backend view
   // that would then have to be undone.
   uint32 id = Shim3D_FreeEntry(table);
   if (id == SHIM3D_INVALID_ID) {
      Warning("Shim3D: all %u views of kind %u are in use.\n", (uint32)N, desc.kind);
      return SHIM3D_INVALID_ID;
   }
   VKRResourceView *view = Shim3D_Backend()->DefineView(&desc, desc.sid);
   // A refusal leaves the entry empty, so the next define of this kind finds the same id again.
   // The caller sees the same all-ones value as for a full table; only the full table logs a
   // warning.
   if (view == NULL) {
      return SHIM3D_INVALID_ID;
   }
   table[id] = view;
   return id;
}

// N is deduced from the table passed in, so the range check follows that table's own size. The
// entry is cleared after the backend call because the handle is read from it; once NULL, the id
// can be handed out again by a later define.
template <size_t N>
void
DestroyView(VKRResourceView *(&table)[N], uint32 id)
{
   ASSERT(id < N);
   Shim3D_Backend()->DestroyView(table[id]);
   table[id] = NULL;
}

Shim3DViewDesc
ViewDesc(uint32 kind, uint32 sid, uint32 format, uint32 dimension)
{
   // Zero-filled, so whatever a define leaves unset, such as the element range of a texture view
   // or the flags, reaches the backend as 0.
   Shim3DViewDesc d = {};
   d.kind = kind;
   d.sid = sid;
   d.format = format;
   // The guest counts dimensions from 1 and the descriptor from 0: a 2D texture arrives as 3 and
   // is stored as 2.
   d.dimension = dimension - 1;
   return d;
}

/* Buffer views: the element range, one mip and one slice. */
void
BufferRange(Shim3DViewDesc *d, uint32 firstElement, uint32 elementCount)
{
   d->firstMip = 0;
   d->mipCount = 1;
   d->firstSlice = 0;
   d->sliceCount = 1;
   d->firstElement = firstElement;
   d->elementCount = elementCount;
}

/* A table entry for a define that has no refusal of its own; all ones when full. */
template <typename T, size_t N>
uint32
Reserve(T (&table)[N], const char *what)
{
   // Nothing is marked as taken here. The entry stays free until the caller stores a non-null
   // pointer in it, so a second call before that store would return the same index.
   uint32 id = Shim3D_FreeEntry(table);
   if (id == SHIM3D_INVALID_ID) {
      Warning("Shim3D: all %u %s are in use.\n", (uint32)N, what);
   }
   return id;
}

/* Zero, subnormal, infinite and NaN LODs become 0. */
inline float
NormalOrZero(float v)
{
   return std::isnormal(v) ? v : 0.0f;
}

}  // namespace


// The meaning of desc depends on the dimension. Buffers read it as first element and element
// count, with flags in the third word for extended buffers only; textures read it as first mip,
// first slice, mip count and slice count, both starts coming before both counts.
uint32
Shim3D_DXDefineShaderResourceView(uint32 sid, uint32 format, uint32 dimension,
                                  const uint32 desc[4])
{
   ASSERT(dimension >= 1 && dimension <= 6);
   Shim3DViewDesc d = ViewDesc(SHIM3D_VIEW_SR, sid, format, dimension);
   if (IsGuestBufferDim(dimension)) {
      BufferRange(&d, desc[0], desc[1]);
      if (dimension == DIM_BUFFEREX) {
         d.flags = (uint8)desc[2];
      }
   } else {
      d.firstMip = desc[0];
      d.firstSlice = desc[1];
      d.mipCount = desc[2];
      d.sliceCount = desc[3];
   }
   return DefineView(Shim3DGlobal.shaderResourceViews, d);
}


void
Shim3D_DXDestroyShaderResourceView(uint32 id)
{
   DestroyView(Shim3DGlobal.shaderResourceViews, id);
}


uint32
Shim3D_DXDefineRenderTargetView(uint32 sid, uint32 format, uint32 dimension,
                                const uint32 desc[3])
{
   // Within 1 to 4 the only buffer dimension is 1, so the test for an extended buffer below cannot
   // match here.
   if (dimension < 1 || dimension > 4) {
      NOT_REACHED();
   }
   Shim3DViewDesc d = ViewDesc(SHIM3D_VIEW_RT, sid, format, dimension);
   if (IsGuestBufferDim(dimension)) {
      BufferRange(&d, desc[0], desc[1]);
   } else {
      d.firstMip = desc[0];
      // A render target view covers a single mip, so desc carries no mip count and its third word
      // is the slice count, unlike in a shader resource view.
      d.mipCount = 1;
      d.firstSlice = desc[1];
      d.sliceCount = desc[2];
   }
   return DefineView(Shim3DGlobal.renderTargetViews, d);
}


void
Shim3D_DXDestroyRenderTargetView(uint32 id)
{
   DestroyView(Shim3DGlobal.renderTargetViews, id);
}


// The range comes as separate arguments instead of a desc array, and there is no buffer branch:
// the view is one mip and a run of array slices.
uint32
Shim3D_DXDefineDepthStencilView(uint32 sid, uint32 format, uint32 dimension, uint32 mipSlice,
                                uint32 firstArraySlice, uint32 arraySize, uint8 flags)
{
   ASSERT(dimension <= 6);
   Shim3DViewDesc d = ViewDesc(SHIM3D_VIEW_DS, sid, format, dimension);
   d.firstMip = mipSlice;
   d.mipCount = 1;
   d.firstSlice = firstArraySlice;
   d.sliceCount = arraySize;
   d.flags = flags;
   return DefineView(Shim3DGlobal.depthStencilViews, d);
}


void
Shim3D_DXDestroyDepthStencilView(uint32 id)
{
   DestroyView(Shim3DGlobal.depthStencilViews, id);
}


uint32
Shim3D_DXDefineUAView(uint32 sid, uint32 format, uint32 dimension, const uint32 desc[4],
                      uint32 extra)
{
   if (dimension < 1 || dimension > 4) {
      NOT_REACHED();
   }
   Shim3DViewDesc d = ViewDesc(SHIM3D_VIEW_UA, sid, format, dimension);
   if (IsGuestBufferDim(dimension)) {
      BufferRange(&d, desc[0], desc[1]);
      // Has to follow BufferRange, which sets the mip count to 1; buffer views of this kind go to
      // the backend with 0.
      d.mipCount = 0;
      d.flags = (uint8)desc[2];
   } else {
      d.firstMip = desc[0];
      d.mipCount = 1;
      d.firstSlice = desc[1];
      d.sliceCount = desc[2];
   }
   // Set for buffers and textures alike, after either branch.
   d.initialCount = extra;
   return DefineView(Shim3DGlobal.unorderedAccessViews, d);
}


void
Shim3D_DXDestroyUAView(uint32 id)
{
   DestroyView(Shim3DGlobal.unorderedAccessViews, id);
}


uint32
Shim3D_DXDefineElementLayout(const QELRenderOpsElementDesc *elements, uint32 count)
{
   // The copy below writes count records into the layout's fixed array, so this bound keeps it
   // inside the allocation.
   ASSERT(count <= ZNGI_MAX_VERTEX_ELEMENTS);
   uint32 id = Reserve(Shim3DGlobal.elementLayouts, "element layouts");
   if (id == SHIM3D_INVALID_ID) {
      return id;
   }
   // The zeroed memory is relied on: slotMask is built by OR and maxRegister as a running maximum,
   // and both must start at 0. A layout with no elements keeps both at 0.
   auto *layout = (ZNGIVertexLayout *)QELMM_SafeCalloc(QELMMPool_Shim3DContext, 1,
                                                       sizeof(ZNGIVertexLayout));
   // The guest's records are copied byte for byte into the layout, so the two structs must match.
   // This pins only the size; the field order has to be kept in step by hand.
   static_assert(sizeof(QELRenderOpsElementDesc) == sizeof(ZNGIVertexElement));
   memcpy(layout->elements, elements, count * sizeof *elements);
   for (uint32 i = 0; i < count; i++) {
      // One bit per input slot in use: elements in slots 0, 2 and 2 give binary 101, which is 5.
      // The mask by 31 keeps the shift defined, since shifting a 32-bit value by 32 or more is
      // not.
      layout->slotMask |= 1u << (elements[i].inputSlot & 31);
      if (elements[i].inputRegister > layout->maxRegister) {
         layout->maxRegister = (uint8)elements[i].inputRegister;
      }
   }
   layout->numElements = (uint8)count;
   layout->fromGuest = 1;
   Shim3DGlobal.elementLayouts[id] = layout;
   return id;
}


void
Shim3D_DXDestroyElementLayout(uint32 id)
{
   ASSERT(id < SHIM3D_NUM_ELEMENT_LAYOUTS && Shim3DGlobal.elementLayouts[id] != NULL);
   ZNGIVertexLayout *layout = Shim3DGlobal.elementLayouts[id];
   // The context is told while the layout's memory is still valid; freeing first would hand it a
   // dangling pointer.
   Shim3DContext_DropElementLayout(layout);
   QELMM_Free(QELMMPool_Shim3DContext, layout);
   Shim3DGlobal.elementLayouts[id] = NULL;
}


uint32
Shim3D_DXDefineBlendState(uint8 alphaToCoverageEnable, uint8 independentBlendEnable,
                          const QELRenderOpsBlendTarget *targets, uint32 count)
{
   uint32 id = Reserve(Shim3DGlobal.blendStates, "blend states");
   if (id == SHIM3D_INVALID_ID) {
      return id;
   }
   // The targets go to the backend as plain bytes with only their count, so the record size is
   // part of the contract and a new field must not change it unnoticed.
   static_assert(sizeof(QELRenderOpsBlendTarget) == 12);
   VKRBlendState *blend = Shim3D_Backend()->DefineBlendState(
      alphaToCoverageEnable, independentBlendEnable, (const uint8 *)targets, count);
   ASSERT(blend != NULL);
   Shim3DGlobal.blendStates[id] = blend;
   return id;
}


void
Shim3D_DXDestroyBlendState(uint32 id)
{
   // Destroy clears the entry, so the NULL half of this check catches a second destroy of the same
   // id.
   ASSERT(id < SHIM3D_NUM_BLEND_STATES && Shim3DGlobal.blendStates[id] != NULL);
   Shim3D_Backend()->DestroyBlendState(Shim3DGlobal.blendStates[id]);
   Shim3DGlobal.blendStates[id] = NULL;
}


uint32
Shim3D_DXDefineDepthStencilState(uint32 depthEnable, uint32 depthWriteMask, uint32 depthFunc,
                                 uint32 stencilEnable, uint32 frontEnable, uint32 backEnable,
                                 uint32 stencilReadMask, uint32 stencilWriteMask,
                                 uint32 frontStencilFailOp, uint32 frontStencilDepthFailOp,
                                 uint32 frontStencilPassOp, uint32 frontStencilFunc,
                                 uint32 backStencilFailOp, uint32 backStencilDepthFailOp,
                                 uint32 backStencilPassOp, uint32 backStencilFunc)
{
   // The id comes from the state pool and not from a table in Shim3DState, so it may only go back
   // through the matching destroy. All sixteen arguments are uint32, so a swapped pair would
   // compile silently; keep the order in step with the callee.
   return StateFFPDX_CreateDepthStencil(depthEnable, depthWriteMask, depthFunc, stencilEnable,
                                        frontEnable, backEnable, stencilReadMask,
                                        stencilWriteMask, frontStencilFailOp,
                                        frontStencilDepthFailOp, frontStencilPassOp,
                                        frontStencilFunc, backStencilFailOp,
                                        backStencilDepthFailOp, backStencilPassOp,
                                        backStencilFunc);
}


void
Shim3D_DXDestroyDepthStencilState(uint32 id)
{
   StateFFPDX_DestroyDepthStencil(id);
}


uint32
Shim3D_DXDefineRasterizerState(uint32 fillMode, uint32 cullMode, uint32 frontCounterClockwise,
                               uint32 provokingVertexLast, int32 depthBias,
                               float depthBiasClamp, float slopeScaledDepthBias,
                               uint32 depthClipEnable, uint32 scissorEnable,
                               uint32 multisampleEnable, uint32 antialiasedLineEnable,
                               float lineWidth, uint32 lineStippleEnable,
                               uint32 lineStippleFactor, uint32 lineStipplePattern,
                               uint32 forcedSampleCount)
{
   // As with depth-stencil states, the pool picks the id. Integer and float arguments convert
   // implicitly, so the compiler would not reject a wrong order here either.
   return StateFFPDX_CreateRasterizer(fillMode, cullMode, frontCounterClockwise,
                                      provokingVertexLast, depthBias, depthBiasClamp,
                                      slopeScaledDepthBias, depthClipEnable, scissorEnable,
                                      multisampleEnable, antialiasedLineEnable, lineWidth,
                                      lineStippleEnable, lineStippleFactor,
                                      lineStipplePattern, forcedSampleCount);
}


void
Shim3D_DXDestroyRasterizerState(uint32 id)
{
   StateFFPDX_DestroyRasterizer(id);
}


uint32
Shim3D_DXDefineSamplerState(uint32 filter, uint32 addressU, uint32 addressV, uint32 addressW,
                            float mipLODBias, uint32 maxAnisotropy, uint32 comparisonFunc,
                            const float borderColor[4], float minLOD, float maxLOD)
{
   uint32 id = Shim3D_FreeEntry(Shim3DGlobal.samplerStates);
   if (id == SHIM3D_INVALID_ID) {
      Warning("Shim3D: all %u sampler states are in use.\n", SHIM3D_NUM_SAMPLER_STATES);
      return id;
   }
   Shim3DSamplerDesc d = {};
   d.addressU = addressU;
   d.addressV = addressV;
   d.addressW = addressW;
   // The filter uses the Direct3D bit layout: bit 0 for mip, bit 2 for mag, bit 4 for min, bit 6
   // for anisotropic and bit 7 for comparison. Adding 1 turns point into 1 and linear into 2. For
   // example 0x94 gives mip 1, mag 2, min 2 and compareEnable 1.
   d.mipFilter = 1 + (filter & 1);
   d.magFilter = 1 + ((filter >> 2) & 1);
   d.minFilter = 1 + ((filter >> 4) & 1);
   d.compareEnable = (filter >> 7) & 1;
   d.compareFunc = (uint8)comparisonFunc;
   // The size is taken from the destination array; the borderColor parameter is really a pointer,
   // and its sizeof would be that of a pointer.
   memcpy(d.borderColor, borderColor, sizeof d.borderColor);
   d.minLOD = NormalOrZero(minLOD);
   d.maxLOD = NormalOrZero(maxLOD);
   // Keeps the range ordered: a minimum of 5 with a maximum of 3 becomes 3 to 3. It runs after
   // both values are cleaned, because std::min would let a NaN minimum through.
   d.minLOD = std::min(d.minLOD, d.maxLOD);
   d.lodBias = mipLODBias;
   // Without the anisotropic bit the guest's value is ignored: filter 0x15 with a maximum of 16
   // yields 1, while 0x55 yields 16.
   d.maxAnisotropy = (filter & 0x40) ? maxAnisotropy : 1;
   d.nonSeamlessCube = 0;
   VKRSampler *sampler = Shim3D_Backend()->DXDefineSamplerState(&d);
   ASSERT(sampler != NULL);
   Shim3DGlobal.samplerStates[id] = sampler;
   return id;
}


void
Shim3D_DXDestroySamplerState(uint32 id)
{
   ASSERT(id < SHIM3D_NUM_SAMPLER_STATES);
   Shim3D_Backend()->DXDestroySamplerState(Shim3DGlobal.samplerStates[id]);
   Shim3DGlobal.samplerStates[id] = NULL;
}


uint32
Shim3D_DXDefineStreamOutput(uint32 numEntries, uint32 numStrides, uint32 rasterizedStream,
                            const uint32 strides[4], const QELRenderOpsStreamOutputEntry *entries)
{
   uint32 id = Reserve(Shim3DGlobal.streamOutputs, "stream outputs");
   if (id == SHIM3D_INVALID_ID) {
      return id;
   }
   Shim3DStreamOutputDesc d = {};
   d.numEntries = numEntries;
   d.numStrides = numStrides;
   d.rasterizedStream = rasterizedStream;
   memcpy(d.strides, strides, sizeof d.strides);
   // Only the pointer is stored, unlike the strides, which are copied into the descriptor. The
   // caller's array must therefore stay valid at least until the backend call returns.
   d.entries = entries;
   VKRTransformFeedback *so = Shim3D_Backend()->DXDefineStreamOutput(&d);
   ASSERT(so != NULL);
   Shim3DGlobal.streamOutputs[id] = so;
   return id;
}


void
Shim3D_DXDestroyStreamOutput(uint32 id)
{
   // The id must name a live entry; one already destroyed holds NULL and trips the check before
   // the backend is handed a null object.
   ASSERT(id < SHIM3D_NUM_STREAM_OUTPUTS && Shim3DGlobal.streamOutputs[id] != NULL);
   Shim3D_Backend()->DXDestroyStreamOutput(Shim3DGlobal.streamOutputs[id]);
   Shim3DGlobal.streamOutputs[id] = NULL;
}
