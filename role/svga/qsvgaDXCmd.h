/*
 * qsvgaDXCmd.h --
 *
 *    The DX commands that bind pipeline state on the current DX context.
 *    Each body takes the command's decoded record, with a view of its
 *    trailing records, and returns 256 (done) or 257 (failed). Every failed check
 *    is a sandbox error, which ends the process after the command; changes
 *    made before the failing check stay.
 *
 *    Runs on the svga thread holding glLock.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "role/common/replayPayload.h"

/* DX_SET_SHADER: 0 u32 shaderId, 4 u32 type. */
typedef struct QSVGADXSetShaderCmd {
   uint32 shaderId;
   uint32 type;
} QSVGADXSetShaderCmd;
static_assert(sizeof(QSVGADXSetShaderCmd) == 8);

/* DX_SET_SHADER_IFACE: its fixed part; the instance data follows. */
typedef struct QSVGADXSetShaderIfaceCmd {
   uint32 type;
   uint32 numClassInstances;
   uint32 index;
   uint32 iface;
   uint32 instanceData;   /* the first word of the instance data */
} QSVGADXSetShaderIfaceCmd;
static_assert(sizeof(QSVGADXSetShaderIfaceCmd) == 20);

/* DX_SET_BLEND_STATE. */
typedef struct QSVGADXSetBlendStateCmd {
   uint32 blendId;
   float blendFactor[4];
   uint32 sampleMask;
} QSVGADXSetBlendStateCmd;
static_assert(sizeof(QSVGADXSetBlendStateCmd) == 24);

/* DX_SET_SINGLE_CONSTANT_BUFFER. */
typedef struct QSVGADXSetSingleConstantBufferCmd {
   uint32 slot;
   uint32 type;
   uint32 sid;
   uint32 offsetInBytes;
   uint32 sizeInBytes;
} QSVGADXSetSingleConstantBufferCmd;
static_assert(sizeof(QSVGADXSetSingleConstantBufferCmd) == 20);

/* One entry of DX_SET_VERTEX_BUFFERS. */
typedef struct QSVGADXVertexBufferCmd {
   uint32 sid;
   uint32 stride;
   uint32 offset;
} QSVGADXVertexBufferCmd;
static_assert(sizeof(QSVGADXVertexBufferCmd) == 12);

/* DX_SET_DEPTHSTENCIL_STATE. */
typedef struct QSVGADXSetDepthStencilStateCmd {
   uint32 depthStencilId;
   uint32 stencilRef;
} QSVGADXSetDepthStencilStateCmd;
static_assert(sizeof(QSVGADXSetDepthStencilStateCmd) == 8);

/* DX_SET_SAMPLERS and DX_SET_SHADER_RESOURCES: the ids follow. */
typedef struct QSVGADXSetStageSlotsCmd {
   uint32 start;
   uint32 type;
} QSVGADXSetStageSlotsCmd;
static_assert(sizeof(QSVGADXSetStageSlotsCmd) == 8);

/* DX_SET_INDEX_BUFFER. */
typedef struct QSVGADXSetIndexBufferCmd {
   uint32 sid;
   uint32 format;
   uint32 offset;
} QSVGADXSetIndexBufferCmd;
static_assert(sizeof(QSVGADXSetIndexBufferCmd) == 12);

/* DX_DRAW. */
typedef struct QSVGADXDrawCmd {
   uint32 vertexCount;
   uint32 startVertexLocation;
} QSVGADXDrawCmd;
static_assert(sizeof(QSVGADXDrawCmd) == 8);

/* DX_DRAW_INDEXED. */
typedef struct QSVGADXDrawIndexedCmd {
   uint32 indexCount;
   uint32 startIndexLocation;
   int32 baseVertexLocation;
} QSVGADXDrawIndexedCmd;
static_assert(sizeof(QSVGADXDrawIndexedCmd) == 12);

/* DX_DRAW_INSTANCED. */
typedef struct QSVGADXDrawInstancedCmd {
   uint32 vertexCountPerInstance;
   uint32 instanceCount;
   uint32 startVertexLocation;
   uint32 startInstanceLocation;
} QSVGADXDrawInstancedCmd;
static_assert(sizeof(QSVGADXDrawInstancedCmd) == 16);

/* DX_DRAW_INDEXED_INSTANCED. */
typedef struct QSVGADXDrawIndexedInstancedCmd {
   uint32 indexCountPerInstance;
   uint32 instanceCount;
   uint32 startIndexLocation;
   int32 baseVertexLocation;
   uint32 startInstanceLocation;
} QSVGADXDrawIndexedInstancedCmd;
static_assert(sizeof(QSVGADXDrawIndexedInstancedCmd) == 20);

/* The indirect draws and DX_DISPATCH_INDIRECT: where the arguments are. */
typedef struct QSVGADXIndirectCmd {
   uint32 argsBufferSid;
   uint32 byteOffsetForArgs;
} QSVGADXIndirectCmd;
static_assert(sizeof(QSVGADXIndirectCmd) == 8);

/* DX_DISPATCH. */
typedef struct QSVGADXDispatchCmd {
   uint32 threadGroupCountX;
   uint32 threadGroupCountY;
   uint32 threadGroupCountZ;
} QSVGADXDispatchCmd;
static_assert(sizeof(QSVGADXDispatchCmd) == 12);

/* A vertex- or index-buffer binding; size 0 with compute size is width - offset. */
typedef struct QSVGADXBufferBinding {
   uint32 sid;
   uint32 strideOrFormat;   /* vertex buffers: the stride; index buffers: the format */
   uint32 offset;
   uint32 size;
} QSVGADXBufferBinding;

/* The largest vertex stride a renderer must take. */
#define QSVGADX_MAX_VERTEX_STRIDE 2048u
/* The largest thread-group count of a dispatch. */
#define QSVGADX_MAX_THREAD_GROUPS 65535u

uint32 QSVGADXCmd_SetShader(const QSVGADXSetShaderCmd *cmd);
uint32 QSVGADXCmd_SetInputLayout(uint32 elementLayoutId);
uint32 QSVGADXCmd_SetBlendState(const QSVGADXSetBlendStateCmd *cmd);
uint32 QSVGADXCmd_SetDepthStencilState(const QSVGADXSetDepthStencilStateCmd *cmd);
uint32 QSVGADXCmd_SetSamplers(const QSVGADXSetStageSlotsCmd *cmd,
                              ReplayPayloadArray<uint32> samplerIds);
uint32 QSVGADXCmd_SetShaderIface(const QSVGADXSetShaderIfaceCmd *cmd);

uint32 QSVGADXCmd_SetSingleConstantBuffer(const QSVGADXSetSingleConstantBufferCmd *cmd);
/* DX_SET_{VS..CS}_CONSTANT_BUFFER_OFFSET; type 1..6 follows from cmdId. */
uint32 QSVGADXCmd_SetConstantBufferOffset(uint32 cmdId, uint32 type, uint32 slot,
                                          uint32 offset);
/* The buffers from startBuffer on. */
uint32 QSVGADXCmd_SetVertexBuffers(uint32 startBuffer,
                                   ReplayPayloadArray<QSVGADXVertexBufferCmd> buffers);
uint32 QSVGADXCmd_SetIndexBuffer(const QSVGADXSetIndexBufferCmd *cmd);
uint32 QSVGADXCmd_SetTopology(uint32 topology);

/* start + count <= 32, else a guest error naming cmdId. */
Bool QSVGADXCmd_CheckVertexBufferRange(struct QSVGADXContext *context, uint32 cmdId,
                                       uint32 start, uint32 count);
/*
 * The binding bodies of the vertex and index buffers, with explicit sizes
 * or (computeSize) the size from the offset to the end of the buffer.
 * Offsets lie within the buffer, strides are at most
 * QSVGADX_MAX_VERTEX_STRIDE and index offsets are multiples of the index
 * size.
 */
uint32 QSVGADXCmd_BindVertexBuffers(struct QSVGADXContext *context, uint32 cmdId, uint32 start,
                                    uint32 count, const QSVGADXBufferBinding *entries,
                                    Bool computeSize);
uint32 QSVGADXCmd_BindIndexBuffer(struct QSVGADXContext *context, uint32 cmdId,
                                  const QSVGADXBufferBinding *binding, Bool computeSize);

/* Draws: prepare the current context, draw, clear the dirty record. */
uint32 QSVGADXCmd_Draw(const QSVGADXDrawCmd *cmd);
uint32 QSVGADXCmd_DrawIndexed(const QSVGADXDrawIndexedCmd *cmd);
uint32 QSVGADXCmd_DrawInstanced(const QSVGADXDrawInstancedCmd *cmd);
uint32 QSVGADXCmd_DrawIndexedInstanced(const QSVGADXDrawIndexedInstancedCmd *cmd);
uint32 QSVGADXCmd_DrawAuto(void);
uint32 QSVGADXCmd_DrawInstancedIndirect(const QSVGADXIndirectCmd *cmd);
uint32 QSVGADXCmd_DrawIndexedInstancedIndirect(const QSVGADXIndirectCmd *cmd);
/* Dispatches: as draws, with the compute mask and no draw count. */
uint32 QSVGADXCmd_Dispatch(const QSVGADXDispatchCmd *cmd);
uint32 QSVGADXCmd_DispatchIndirect(const QSVGADXIndirectCmd *cmd);

/* The shader-resource views of a stage from cmd->start on. */
uint32 QSVGADXCmd_SetShaderResources(const QSVGADXSetStageSlotsCmd *cmd,
                                     ReplayPayloadArray<uint32> viewIds);
/* The render-target views from slot 0 on, and the depth-stencil view. */
uint32 QSVGADXCmd_SetRenderTargets(uint32 depthStencilViewId, ReplayPayloadArray<uint32> viewIds);
