/*
 * shim3dInt.h --
 *
 *    What the shim's source files share and nobody else needs.
 */
#pragma once

#include "hostops/shim/shim3d.h"

#include <algorithm>
#include <cstring>

/* The backend table the shim was started with. */
static inline const Shim3DBackendOps *
Shim3D_Backend(void)
{
   return &Shim3DGlobal.backendOps;
}

/* The installed render-ops table, readable inside a renderer switch too. */
const QELRenderOpsTable *Shim3D_RenderOps(void);

/* Returns a host shader id to the allocator. */
void Shim3D_FreeShaderId(uint32 id);

/* Lowest free entry of a handle table, all ones when every entry is taken. */
template <typename T, size_t N>
static inline uint32
Shim3D_FreeEntry(T (&table)[N])
{
   for (size_t i = 0; i < N; i++) {
      if (table[i] == T{}) {
         return (uint32)i;
      }
   }
   return SHIM3D_INVALID_ID;
}


/*
 * Bindings and render states of an internal draw, each assigned only when
 * it differs from what the context holds and then marked in the change
 * record; the render-state bits are merged when the loader goes.
 */
struct Shim3DStateLoader {
   Shim3DContext *ctx;
   Shim3DDirtyState *d;
   uint64 states = 0;

   template <typename T>
   void State(T &field, T value, uint32 bit)
   {
      if (field != value) {
         field = value;
         states |= SHIM3D_RS_BIT(bit);
      }
   }

   void Shader(uint32 stage, uint32 id)
   {
      if (ctx->shaders[stage].shaderId != id) {
         ctx->shaders[stage].shaderId = id;
         d->flags |= SHIM3D_DIRTY_SHADERS;
         d->shaderStages |= 1u << stage;
      }
   }

   void VertexBuffer0(uint32 sid, uint32 stride, uint32 offset)
   {
      Shim3DVertexBuffer &vb = ctx->vertexBuffers[0];
      if (vb.sid != sid || vb.stride != stride || vb.offset != offset) {
         vb = { sid, stride, offset };
         d->flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
         d->vertexBufferCount = std::max<uint8>(d->vertexBufferCount, 1);
      }
   }

   void NoIndexBuffer()
   {
      if (ctx->indexBuffer.sid != SHIM3D_INVALID_ID) {
         ctx->indexBuffer = { SHIM3D_INVALID_ID, 0, 0, 0 };
         d->flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
      }
   }

   void Topology(uint32 topology)
   {
      if (ctx->topology != topology) {
         ctx->topology = topology;
         d->flags |= SHIM3D_DIRTY_INPUT_TOPOLOGY;
      }
   }

   void Viewport0(const Shim3DViewport &vp)
   {
      if (memcmp(&ctx->viewports[0], &vp, sizeof vp) != 0) {
         ctx->viewports[0] = vp;
         d->flags |= SHIM3D_DIRTY_VIEWPORTS;
         d->viewportCount = std::max<uint8>(d->viewportCount, 1);
      }
   }

   void Scissor0(const Shim3DScissorRect &r)
   {
      if (memcmp(&ctx->scissorRects[0], &r, sizeof r) != 0) {
         ctx->scissorRects[0] = r;
         d->flags |= SHIM3D_DIRTY_SCISSOR_RECTS;
         d->scissorCount = std::max<uint8>(d->scissorCount, 1);
      }
   }

   void RenderTarget0(VKRResourceView *view)
   {
      if (ctx->renderTargetViews[0] != view) {
         ctx->renderTargetViews[0] = view;
         d->flags |= SHIM3D_DIRTY_RENDER_TARGETS;
         d->renderTargetCount = std::max<uint8>(d->renderTargetCount, 1);
      }
   }

   void ShaderResource(uint32 stage, uint32 slot, VKRResourceView *view)
   {
      if (ctx->shaderResources[stage][slot] != view) {
         ctx->shaderResources[stage][slot] = view;
         d->flags |= SHIM3D_DIRTY_SHADER_RESOURCES;
         d->stages[stage].shaderResourceMask[slot / 64] |= 1ull << (slot % 64);
      }
   }

   void Sampler(uint32 stage, uint32 slot, VKRSampler *sampler)
   {
      if (ctx->samplers[stage][slot] != sampler) {
         ctx->samplers[stage][slot] = sampler;
         d->flags |= SHIM3D_DIRTY_SAMPLER;
         d->stages[stage].samplerMask |= (uint16)(1u << slot);
      }
   }

   void ConstantBuffer(uint32 stage, uint32 slot, const Shim3DConstantBuffer &cb)
   {
      Shim3DConstantBuffer &bound = ctx->constantBuffers[stage][slot];
      if (bound.sid != cb.sid || bound.offset != cb.offset || bound.size != cb.size) {
         bound = cb;
         d->flags |= SHIM3D_DIRTY_SHADER_CONST_BUFFER;
         d->stages[stage].constantBufferMask |= (uint16)(1u << slot);
      }
   }

   ~Shim3DStateLoader()
   {
      if (states != 0) {
         d->renderStates |= states;
         d->flags |= SHIM3D_DIRTY_RENDER_STATES;
      }
   }
};
