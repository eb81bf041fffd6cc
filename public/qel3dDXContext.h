/*
 * State and dirty blocks of DX contexts.
 *
 * The device model embeds one QEL3dDXContextState and one
 * QEL3dDXContextDirty in every DX context and passes both to the DX draw,
 * dispatch, clear and copy slots; the render-ops layer keeps one pair of its
 * own for readbacks. Shader stages are indexed by shader type minus 1:
 * vertex, pixel, geometry, hull, domain, compute. Ids are render-side ids;
 * all-ones means "none".
 */
#pragma once

#include "base/vm_basic_types.h"

#define QEL3DDX_NUM_STAGES            6
#define QEL3DDX_NUM_CONSTANT_BUFFERS  16
#define QEL3DDX_NUM_SHADER_RESOURCES  128
#define QEL3DDX_NUM_SAMPLERS          16
#define QEL3DDX_MAX_INTERFACES        253
#define QEL3DDX_NUM_VERTEX_BUFFERS    32
#define QEL3DDX_NUM_RENDER_TARGETS    8
#define QEL3DDX_NUM_UAVIEWS           64
#define QEL3DDX_NUM_SO_TARGETS        4
#define QEL3DDX_NUM_VIEWPORTS         16
#define QEL3DDX_NUM_SCISSORS          16

/* Bits of QEL3dDXContextDirty.flags. */
enum {
   QEL3DDX_DIRTY_SHADERS             = 1u << 0,
   QEL3DDX_DIRTY_CONSTANT_BUFFERS    = 1u << 1,
   QEL3DDX_DIRTY_SHADER_RESOURCES    = 1u << 2,
   QEL3DDX_DIRTY_SAMPLERS            = 1u << 3,
   QEL3DDX_DIRTY_INPUT_BUFFERS       = 1u << 4,  /* vertex and index buffers */
   QEL3DDX_DIRTY_INPUT_LAYOUT        = 1u << 5,
   QEL3DDX_DIRTY_TOPOLOGY            = 1u << 6,
   QEL3DDX_DIRTY_BLEND_STATE         = 1u << 7,
   QEL3DDX_DIRTY_DEPTHSTENCIL_STATE  = 1u << 8,
   QEL3DDX_DIRTY_RASTERIZER_STATE    = 1u << 9,
   QEL3DDX_DIRTY_RENDER_TARGETS      = 1u << 10, /* and the depth-stencil view */
   QEL3DDX_DIRTY_STREAM_OUTPUT       = 1u << 11,
   QEL3DDX_DIRTY_VIEWPORTS           = 1u << 12,
   QEL3DDX_DIRTY_SCISSOR_RECTS       = 1u << 13,
   QEL3DDX_DIRTY_PREDICATION         = 1u << 14,
   QEL3DDX_DIRTY_UAVIEWS             = 1u << 15,
   QEL3DDX_DIRTY_CS_UAVIEWS          = 1u << 16,
   QEL3DDX_DIRTY_SHADER_INTERFACES   = 1u << 17,
   QEL3DDX_DIRTY_ALL                 = 0x0003ffff,
};

/* Flags whose changes are recorded per stage in QEL3dDXContextDirty.stages. */
#define QEL3DDX_DIRTY_PER_STAGE 0x2000eu

struct QEL3dDXConstantBuffer {
   uint32 sid;
   uint32 offset;
   uint32 size;
};

struct QEL3dDXStage {
   uint32 shaderId;
   QEL3dDXConstantBuffer constantBuffers[QEL3DDX_NUM_CONSTANT_BUFFERS];
   uint32 shaderResources[QEL3DDX_NUM_SHADER_RESOURCES];
   uint32 samplers[QEL3DDX_NUM_SAMPLERS];
   uint32 shaderLength;           /* bytes, from the device model's shader */
   const uint32 *shaderBytecode;
   uint32 interfaceCount;
   uint32 interfaceClassIds[QEL3DDX_MAX_INTERFACES];
   uint32 interfaceInstanceData[QEL3DDX_MAX_INTERFACES];
};

struct QEL3dDXVertexBuffer {
   uint32 sid;
   uint32 stride;
   uint32 offset;
   uint32 size;
};

struct QEL3dDXIndexBuffer {
   uint32 sid;
   uint32 bytesPerIndex;  /* 4 for R32_UINT, 2 for R16_UINT, 1 for R8_UINT */
   uint32 offset;
   uint32 size;
   uint32 format;
};

struct QEL3dDXBlendState {
   uint32 id;
   float blendFactor[4];
   uint32 sampleMask;
};

struct QEL3dDXDepthStencilState {
   uint32 id;
   uint32 stencilRef;
};

struct QEL3dDXViewport {
   float x, y, width, height, minDepth, maxDepth;
};

struct QEL3dDXScissorRect {
   uint32 left, top, right, bottom;
};

struct QEL3dDXPredication {
   uint32 queryId;
   uint32 value;
};

struct QEL3dDXContextState {
   QEL3dDXStage stages[QEL3DDX_NUM_STAGES];
   uint32 elementLayout;
   QEL3dDXVertexBuffer vertexBuffers[QEL3DDX_NUM_VERTEX_BUFFERS];
   QEL3dDXIndexBuffer indexBuffer;
   uint32 topology;
   QEL3dDXBlendState blendState;
   QEL3dDXDepthStencilState depthStencilState;
   uint32 rasterizerState;
   uint32 depthStencilView;
   uint32 renderTargetViews[QEL3DDX_NUM_RENDER_TARGETS];
   uint32 uaViews[QEL3DDX_NUM_UAVIEWS];
   uint32 uaViewStartIndex;   /* first word of the DXSetUAViews that set them */
   uint32 csUAViews[QEL3DDX_NUM_UAVIEWS];
   uint32 soTargets[QEL3DDX_NUM_SO_TARGETS];
   uint32 streamOutput;
   QEL3dDXViewport viewports[QEL3DDX_NUM_VIEWPORTS];
   uint8 viewportCount;
   uint8 scissorCount;
   QEL3dDXScissorRect scissorRects[QEL3DDX_NUM_SCISSORS];
   QEL3dDXPredication predication;
};

struct QEL3dDXStageDirty {
   uint16 constantBufferMask;        /* slot binding or size changed */
   uint16 constantBufferOffsetMask;  /* offset changed */
   uint16 samplerMask;
   uint64 shaderResourceMask[2];     /* 128 slots */
};

struct QEL3dDXContextDirty {
   uint32 flags;
   uint8 shaderStages;          /* bit per stage */
   uint8 interfaceStages;
   uint8 constantBufferStages;
   uint8 samplerStages;
   uint8 shaderResourceStages;
   uint8 vertexBufferCount;     /* slots 0 to count - 1 to rebind */
   uint8 renderTargetCount;
   uint8 viewportCount;
   uint8 scissorCount;
   uint8 uaViewCount;
   uint8 csUAViewCount;
   QEL3dDXStageDirty stages[QEL3DDX_NUM_STAGES];
};

void QEL3dDXContext_InitState(QEL3dDXContextState *state);
void QEL3dDXContext_MarkAllDirty(QEL3dDXContextDirty *dirty);
void QEL3dDXContext_ClearDirty(QEL3dDXContextDirty *dirty);
