/*
 * qsvgaDXCmd.h --
 *
 *    The DX commands that bind pipeline state on the current DX context.
 *    Each body takes the command's payload (whose size the replay handler
 *    checked) and returns 256 (done) or 257 (failed). Every failed check
 *    is a sandbox error, which ends the process after the command; changes
 *    made before the failing check stay.
 *
 *    Runs on the svga thread holding glLock.
 */
#pragma once

#include "base/vm_basic_types.h"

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

uint32 QSVGADXCmd_SetShader(const void *payload);
uint32 QSVGADXCmd_SetInputLayout(const void *payload);
uint32 QSVGADXCmd_SetBlendState(const void *payload);
uint32 QSVGADXCmd_SetDepthStencilState(const void *payload);
/* count sampler ids follow {startSampler, type}. */
uint32 QSVGADXCmd_SetSamplers(const void *payload, uint32 count);
uint32 QSVGADXCmd_SetShaderIface(const void *payload);

uint32 QSVGADXCmd_SetSingleConstantBuffer(const void *payload);
/* DX_SET_{VS..CS}_CONSTANT_BUFFER_OFFSET; type 1..6 follows from cmdId. */
uint32 QSVGADXCmd_SetConstantBufferOffset(uint32 cmdId, uint32 type, uint32 slot,
                                          uint32 offset);
/* count entries of QSVGADXVertexBufferCmd follow {startBuffer}. */
uint32 QSVGADXCmd_SetVertexBuffers(const void *payload, uint32 count);
uint32 QSVGADXCmd_SetIndexBuffer(const void *payload);
uint32 QSVGADXCmd_SetTopology(const void *payload);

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

/* Draws: prepare the current context, count the draw, draw, clear the dirty record. */
uint32 QSVGADXCmd_Draw(const void *payload);
uint32 QSVGADXCmd_DrawIndexed(const void *payload);
uint32 QSVGADXCmd_DrawInstanced(const void *payload);
uint32 QSVGADXCmd_DrawIndexedInstanced(const void *payload);
uint32 QSVGADXCmd_DrawAuto(const void *payload);
uint32 QSVGADXCmd_DrawInstancedIndirect(const void *payload);
uint32 QSVGADXCmd_DrawIndexedInstancedIndirect(const void *payload);
/* Dispatches: as draws, with the compute mask and no draw count. */
uint32 QSVGADXCmd_Dispatch(const void *payload);
uint32 QSVGADXCmd_DispatchIndirect(const void *payload);

/* count view ids follow {startView, type}. */
uint32 QSVGADXCmd_SetShaderResources(const void *payload, uint32 count);
/* count render-target view ids follow {depthStencilViewId}. */
uint32 QSVGADXCmd_SetRenderTargets(const void *payload, uint32 count);

/* One DX draw more: every 16th since the last fence drain asks for a drain. */
void QSVGA_NoteDraw(void);
