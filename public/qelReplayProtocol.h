/*
 * The replay command stream of FIFO A: record headers, and one row per
 * command (number or id, name, fixed payload length of a control command,
 * replay handler) from which the enums, the payload-size table, the names
 * and the dispatch table are all generated.
 *
 * Every record starts with a QELReplayCmdHeader, immediately followed by its
 * payload:
 *   id != 0   an SVGA3D command (1040 .. 1304 are defined); size is the
 *             payload length in 32-bit words;
 *   id == 0   a control command; size is the control command number
 *             (0 .. 82) and the payload length is
 *             QELReplay_ControlPayloadSize[number] bytes (nothing is sent for
 *             it). Several of those lengths are odd: such payloads are packed
 *             structures without alignment gaps.
 * A payload is at most QELREPLAY_MAX_PAYLOAD_BYTES long; the renderer ends
 * the process on a longer one.
 *
 * Shared by the renderer and the host peer; little-endian.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

// The fixed eight-byte head of a record. A reader must look at id first, because id decides what
// size means: with id 0 and size 2 the record is Present and 40 payload bytes follow, 48 bytes in
// all, while with id 1152 and size 2 it is DXDraw and two words, 8 bytes, follow.
typedef struct QELReplayCmdHeader {
   // Values from 1 to 1039 and above 1304 name no command. Inside the defined range an id may
   // still have no row in the 3D list, as with 1040 or 1044.
   uint32 id;      /* 0: control command; otherwise an SVGA3D command id */
   // For a control command this is an index into QELReplay_ControlPayloadSize, so it has to be
   // checked against QELREPLAY_CONTROL_COUNT before the lookup; the array does no bounds check of
   // its own. An all-zero header is not an empty record: it reads as control command 0,
   // DefineScreens, with a 4-byte payload.
   uint32 size;    /* control number, or payload length in 32-bit words */
} QELReplayCmdHeader;

// The record head is shared between two programs as raw bytes, so both must agree on its size. Two
// 32-bit fields leave no padding; a field added here, or one made wider, would move the start of
// the payload and stops the build instead.
static_assert(sizeof(QELReplayCmdHeader) == 8);
// The size check alone can't see the two fields being swapped, since the struct would still be 8
// bytes long. The two offset checks fix the order as well.
static_assert(offsetof(QELReplayCmdHeader, id) == 0);
// The second word begins right after the first, with no gap. Together with the size check this
// accounts for each of the eight bytes.
static_assert(offsetof(QELReplayCmdHeader, size) == 4);

// Zero lies below the first SVGA3D id, so one field can tell the two kinds of record apart with no
// extra flag. The unsigned suffix here and on the limits below matches the uint32 header fields,
// so comparisons don't mix signed and unsigned values.
#define QELREPLAY_CONTROL_CMD_ID      0u
// This is the lower end of the defined range, not the first row of the 3D list, which starts at
// 1041. SVGA3DRowsAscend uses it as the floor for the ids.
#define QELREPLAY_FIRST_3D_CMD_ID     1040u  /* the SVGA3D command ids defined */
// The last id that counts as defined, itself included, so the range spans 1304 - 1040 + 1 = 265
// ids. The last row of the list is 1302. A row with a higher id fails the build until this limit
// is raised with it.
#define QELREPLAY_LAST_3D_CMD_ID      1304u
// The limit is in bytes and is itself allowed. It is the largest value that fits in 16 bits and is
// not a multiple of four, which matters for the word limit below.
#define QELREPLAY_MAX_PAYLOAD_BYTES   65535u
// Integer division rounds down: 16383 words are 65532 bytes, and one more word would be 65536,
// over the byte limit. Comparing a 3D command's size with this word limit first avoids an
// overflow: a size of 0x40000001 multiplied by four in 32 bits wraps to 4 and would look small.
#define QELREPLAY_MAX_PAYLOAD_WORDS   (QELREPLAY_MAX_PAYLOAD_BYTES / 4)  /* 16383 */

/*
 * The control commands, one row per number, in number order:
 *   CMD(number, enum name, short name, payload bytes, handler)
 *   GAP(number, short name)        a number without a command (no payload)
 * The short name is what error lines print. The handler column names the
 * renderer's replay handler that serves the command's dispatch slot; only the
 * replay dispatcher expands it. Serving a command is a change of its row.
 */
#define QELREPLAY_CONTROL_COMMANDS(CMD, GAP) \
   CMD( 0, QELREPLAY_CONTROL_DEFINE_SCREENS, "DefineScreens", 4, ReplayFifo_CmdDefineScreens) \
   CMD( 1, QELREPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, "UploadEntireImage", 16, ReplayFifo_CmdUploadEntireImage) \
   CMD( 2, QELREPLAY_CONTROL_PRESENT, "Present", 40, ReplayFifo_CmdPresent) \
   CMD( 3, QELREPLAY_CONTROL_LOAD_CAPS, "LoadCaps", 4, ReplayFifo_CmdLoadCaps) \
   CMD( 4, QELREPLAY_CONTROL_UPLOAD_IMAGE, "UploadImage", 60, ReplayFifo_CmdUploadImage) \
   CMD( 5, QELREPLAY_CONTROL_TIMESTAMP, "Timestamp", 8, ReplayFifo_CmdUnsupported) \
   GAP( 6, "Dead1") \
   GAP( 7, "Dead2") \
   CMD( 8, QELREPLAY_CONTROL_DEFINE_GMR, "DefineGMR", 8, ReplayFifo_CmdUnsupported) \
   CMD( 9, QELREPLAY_CONTROL_WRITE_GMR, "WriteGMR", 12, ReplayFifo_CmdUnsupported) \
   CMD(10, QELREPLAY_CONTROL_GMR_SURFACEDMA, "GMRSurfaceDMA", 36, ReplayFifo_CmdUnsupported) \
   CMD(11, QELREPLAY_CONTROL_INSERT_FENCE, "InsertFence", 4, ReplayFifo_CmdInsertFence) \
   CMD(12, QELREPLAY_CONTROL_SYNC_FENCE, "SyncFence", 4, ReplayFifo_CmdSyncFence) \
   CMD(13, QELREPLAY_CONTROL_DEFINE_DXSHADER, "DefineDXShader", 14, ReplayFifo_CmdDefineDXShader) \
   CMD(14, QELREPLAY_CONTROL_DESTROY_DXSHADER, "DestroyDXShader", 4, ReplayFifo_CmdDestroyDXShader) \
   CMD(15, QELREPLAY_CONTROL_SET_GLOBAL_DXCONTEXT, "SetGlobalDXContext", 4, ReplayFifo_CmdSetGlobalDXContext) \
   CMD(16, QELREPLAY_CONTROL_DEFINE_DXQUERY, "DefineDXQuery", 16, ReplayFifo_CmdDefineDXQuery) \
   CMD(17, QELREPLAY_CONTROL_DESTROY_DXQUERY, "DestroyDXQuery", 4, ReplayFifo_CmdDestroyDXQuery) \
   CMD(18, QELREPLAY_CONTROL_SET_SO_STATE, "SetSOState", 20, ReplayFifo_CmdSetSOState) \
   CMD(19, QELREPLAY_CONTROL_DEBUG_MARKER, "DebugMarker", 4, ReplayFifo_CmdDebugMarker) \
   /* ReplayFifo_CmdDownloadPartialImage: refused in the sandbox */ \
   CMD(20, QELREPLAY_CONTROL_DOWNLOAD_PARTIAL_IMAGE, "DownloadPartialImage", 36, ReplayFifo_CmdUnsupported) \
   CMD(21, QELREPLAY_CONTROL_PALETTE_BLT, "PaletteBlt", 60, ReplayFifo_CmdPaletteBlt) \
   CMD(22, QELREPLAY_CONTROL_DX_SET_SOTARGETS, "DXSetSOTargets", 16, ReplayFifo_CmdDXSetSOTargets) \
   CMD(23, QELREPLAY_CONTROL_UPLOAD_IMAGE_MS, "UploadImageMS", 20, ReplayFifo_CmdUploadImageMS) \
   CMD(24, QELREPLAY_CONTROL_DOWNLOAD_IMAGE_MS, "DownloadImageMS", 12, ReplayFifo_CmdDownloadImageMS) \
   GAP(25, "Dead3") \
   CMD(26, QELREPLAY_CONTROL_BASIC_COLORFILL, "BasicColorFill", 32, ReplayFifo_CmdBasicColorFill) \
   CMD(27, QELREPLAY_CONTROL_BASIC_BITBLT, "BasicBitBlt", 64, ReplayFifo_CmdBasicBitBlt) \
   CMD(28, QELREPLAY_CONTROL_BASIC_ALPHABLEND, "BasicAlphaBlend", 76, ReplayFifo_CmdBasicAlphaBlend) \
   CMD(29, QELREPLAY_CONTROL_APPLY_COLOR_KEY, "ApplyColorKey", 64, ReplayFifo_CmdApplyColorKey) \
   CMD(30, QELREPLAY_CONTROL_DX_DEFINE_STREAMOUTPUT, "DXDefineStreamOutputWithMob", 8224, ReplayFifo_CmdDXDefineStreamOutputWithMob) \
   CMD(31, QELREPLAY_CONTROL_DX_READBACK_STRUCTURE_COUNT, "DXReadbackStructureCount", 8, ReplayFifo_CmdDXReadbackStructureCount) \
   CMD(32, QELREPLAY_CONTROL_BASIC_STRETCH_BLT, "BasicStretchBlt", 60, ReplayFifo_CmdBasicStretchBlt) \
   /* ReplayFifo_CmdDXGetQueryResult: refused in the sandbox */ \
   CMD(33, QELREPLAY_CONTROL_DX_GET_QUERY_RESULT, "DXGetQueryResult", 4, ReplayFifo_CmdUnsupported) \
   CMD(34, QELREPLAY_CONTROL_UPLOAD_IMAGE_2, "UploadImage2", 48, ReplayFifo_CmdUploadImage2) \
   CMD(35, QELREPLAY_CONTROL_WINDOW_SCALE, "WindowScale", 88, ReplayFifo_CmdWindowScale) \
   CMD(36, QELREPLAY_CONTROL_UPLOAD_IMAGE_3, "UploadImage3", 49, ReplayFifo_CmdUploadImage3) \
   CMD(37, QELREPLAY_CONTROL_DEFINE_ASYNCBUFFER, "DefineAsyncBuffer", 12, ReplayFifo_CmdDefineAsyncBuffer) \
   CMD(38, QELREPLAY_CONTROL_DESTROY_ASYNCBUFFER, "DestroyAsyncBuffer", 4, ReplayFifo_CmdDestroyAsyncBuffer) \
   /* ReplayFifo_CmdAsyncReadback: refused in the sandbox */ \
   CMD(39, QELREPLAY_CONTROL_ASYNC_READBACK, "AsyncReadback", 8, ReplayFifo_CmdUnsupported) \
   CMD(40, QELREPLAY_CONTROL_INVALIDATE_ASYNCBUFFER, "InvalidateAsyncBuffer", 4, ReplayFifo_CmdInvalidateAsyncBuffer) \
   /* ReplayFifo_CmdMapAsyncBuffer: refused in the sandbox */ \
   CMD(41, QELREPLAY_CONTROL_MAP_ASYNCBUFFER, "MapAsyncBuffer", 12, ReplayFifo_CmdUnsupported) \
   GAP(42, "Reserved9") \
   GAP(43, "Reserved10") \
   GAP(44, "Reserved11") \
   GAP(45, "Reserved12") \
   GAP(46, "Reserved13") \
   GAP(47, "Reserved14") \
   CMD(48, QELREPLAY_CONTROL_DX_COPY_REGION, "DXCopyRegion", 52, ReplayFifo_CmdDXCopyRegion) \
   GAP(49, "Reserved15") \
   CMD(50, QELREPLAY_CONTROL_INIT_SURFACE_CONTENT, "InitSurfaceContent", 4, ReplayFifo_CmdInitSurfaceContent) \
   GAP(51, "Reserved16") \
   GAP(52, "Reserved17") \
   CMD(53, QELREPLAY_CONTROL_APPLY_CHANGEMAP, "ApplyChangeMap", 52, ReplayFifo_CmdApplyChangeMap) \
   GAP(54, "Reserved18") \
   CMD(55, QELREPLAY_CONTROL_DEBUG_FILL, "DebugFill", 12, ReplayFifo_CmdDebugFill) \
   CMD(56, QELREPLAY_CONTROL_ML_DEFINE_GRAPH, "MLDefineGraph", 20, ReplayFifo_CmdUnsupported) \
   CMD(57, QELREPLAY_CONTROL_BASIC_BLT, "Invalid1", 106, ReplayFifo_CmdInvalid1) \
   GAP(58, "Invalid2") \
   GAP(59, "Invalid3") \
   GAP(60, "Invalid4") \
   GAP(61, "Invalid5") \
   GAP(62, "Invalid6") \
   GAP(63, "Invalid7") \
   CMD(64, QELREPLAY_SANDBOX_GET_QEL_CAPS, "SandboxGetQELCaps", 16, ReplayFifo_CmdSandboxGetQELCaps) \
   CMD(65, QELREPLAY_SANDBOX_DOWNLOAD_ENTIRE_IMAGE, "SandboxDownloadEntireImage", 24, ReplayFifo_CmdSandboxDownloadEntireImage) \
   CMD(66, QELREPLAY_SANDBOX_DX_GET_SO_OFFSET, "SandboxDXGetSOState", 20, ReplayFifo_CmdSandboxDXGetSOState) \
   CMD(67, QELREPLAY_SANDBOX_DOWNLOAD_IMAGE_MS, "SandboxDownloadImageMS", 24, ReplayFifo_CmdSandboxDownloadImageMS) \
   CMD(68, QELREPLAY_SANDBOX_INSERT_FENCE_64, "SandboxInsertFence64", 16, ReplayFifo_CmdSandboxInsertFence64) \
   CMD(69, QELREPLAY_SANDBOX_SYNC_FENCE_64, "SandboxSyncFence64", 16, ReplayFifo_CmdSandboxSyncFence64) \
   CMD(70, QELREPLAY_SANDBOX_DEFINE_SHARED_SURFACE_HANDLE, "SandboxDefineSharedSurfaceHandle", 40, ReplayFifo_CmdSandboxDefineSharedSurfaceHandle) \
   CMD(71, QELREPLAY_SANDBOX_DESTROY_SHARED_SURFACE_HANDLE, "SandboxDestroySharedSurfaceHandle", 4, ReplayFifo_CmdSandboxDestroySharedSurfaceHandle) \
   CMD(72, QELREPLAY_SANDBOX_BLIT_SURFACE_TO_SHARED_SURFACE, "SandboxBlitSurfaceToSharedSurface", 8, ReplayFifo_CmdSandboxBlitSurfaceToSharedSurface) \
   CMD(73, QELREPLAY_SANDBOX_UPLOAD_PARTIAL_IMAGE, "SandboxUploadPartialImage", 61, ReplayFifo_CmdSandboxUploadPartialImage) \
   CMD(74, QELREPLAY_SANDBOX_UPLOAD_IMAGE_MS, "SandboxUploadImageMS", 28, ReplayFifo_CmdSandboxUploadImageMS) \
   CMD(75, QELREPLAY_SANDBOX_DX_READBACK_STRUCTURE_COUNT, "SandboxDXReadbackStructureCount", 20, ReplayFifo_CmdSandboxDXReadbackStructureCount) \
   CMD(76, QELREPLAY_SANDBOX_DOWNLOAD_PARTIAL_IMAGE, "SandboxDownloadPartialImage", 52, ReplayFifo_CmdSandboxDownloadPartialImage) \
   CMD(77, QELREPLAY_SANDBOX_MANAGE_SCREEN, "SandboxManageScreen", 21, ReplayFifo_CmdSandboxManageScreen) \
   CMD(78, QELREPLAY_SANDBOX_UPDATE_SCREEN, "SandboxUpdateScreen", 24, ReplayFifo_CmdSandboxUpdateScreen) \
   CMD(79, QELREPLAY_SANDBOX_END_FRAME, "SandboxEndFrame", 1, ReplayFifo_CmdSandboxEndFrame) \
   CMD(80, QELREPLAY_SANDBOX_BLIT_SHARED_SURFACE_TO_SURFACE, "SandboxBlitSharedSurfaceToSurface", 8, ReplayFifo_CmdSandboxBlitSharedSurfaceToSurface) \
   CMD(81, QELREPLAY_SANDBOX_ASYNC_READBACK, "SandboxAsyncReadback", 20, ReplayFifo_CmdSandboxAsyncReadback) \
   CMD(82, QELREPLAY_SANDBOX_MEMCOPY_DATA, "SandboxMemcopyData", 24, ReplayFifo_CmdSandboxMemcopyData)

/*
 * The SVGA3D commands that have a dispatch slot of their own, in id order:
 *   CMD(enum name, id, short name, fixed bytes, handler)
 * Every other id from 1040 to 1304 is refused as unsupported. The short name
 * is what error lines print; the handler column is as for the control rows.
 * The fixed bytes are the length of the command's fixed record, a whole
 * number of words: the renderer refuses a shorter payload before its handler
 * runs. What follows the fixed record (trailing records, bytecode, a longer
 * form) is the handler's to read.
 */
#define QELREPLAY_3D_COMMANDS(CMD) \
   CMD(SVGA_3D_CMD_SURFACE_DESTROY, 1041, "DestroySurface", 4, ReplayFifo_CmdDestroySurface) \
   CMD(SVGA_3D_CMD_SURFACE_COPY, 1042, "SurfaceCopy", 24, ReplayFifo_CmdSurfaceCopy) \
   CMD(SVGA_3D_CMD_SURFACE_STRETCHBLT, 1043, "SurfaceStretchBlt", 76, ReplayFifo_CmdSurfaceStretchBlt) \
   CMD(SVGA_3D_CMD_CONTEXT_DEFINE, 1045, "DefineContext", 4, ReplayFifo_CmdDefineContext) \
   CMD(SVGA_3D_CMD_CONTEXT_DESTROY, 1046, "DestroyContext", 4, ReplayFifo_CmdDestroyContext) \
   CMD(SVGA_3D_CMD_SETTRANSFORM, 1047, "SetTransform", 72, ReplayFifo_CmdSetTransform) \
   CMD(SVGA_3D_CMD_SETZRANGE, 1048, "SetZRange", 12, ReplayFifo_CmdSetZRange) \
   CMD(SVGA_3D_CMD_SETRENDERSTATE, 1049, "SetRenderState", 4, ReplayFifo_CmdSetRenderState) \
   CMD(SVGA_3D_CMD_SETRENDERTARGET, 1050, "SetRenderTarget", 20, ReplayFifo_CmdSetRenderTarget) \
   CMD(SVGA_3D_CMD_SETTEXTURESTATE, 1051, "SetTextureState", 4, ReplayFifo_CmdSetTextureState) \
   CMD(SVGA_3D_CMD_SETMATERIAL, 1052, "SetMaterial", 76, ReplayFifo_CmdSetMaterial) \
   CMD(SVGA_3D_CMD_SETLIGHTDATA, 1053, "SetLightData", 124, ReplayFifo_CmdSetLightData) \
   CMD(SVGA_3D_CMD_SETLIGHTENABLED, 1054, "SetLightEnabled", 12, ReplayFifo_CmdSetLightEnabled) \
   CMD(SVGA_3D_CMD_SETVIEWPORT, 1055, "SetViewport", 20, ReplayFifo_CmdSetViewport) \
   CMD(SVGA_3D_CMD_SETCLIPPLANE, 1056, "SetClipPlane", 24, ReplayFifo_CmdSetClipPlane) \
   CMD(SVGA_3D_CMD_CLEAR, 1057, "Clear", 20, ReplayFifo_CmdClear) \
   CMD(SVGA_3D_CMD_SHADER_DEFINE, 1059, "DefineShader", 12, ReplayFifo_CmdDefineShader) \
   CMD(SVGA_3D_CMD_SHADER_DESTROY, 1060, "DestroyShader", 12, ReplayFifo_CmdDestroyShader) \
   CMD(SVGA_3D_CMD_SET_SHADER, 1061, "SetShader", 12, ReplayFifo_CmdSetShader) \
   CMD(SVGA_3D_CMD_SET_SHADER_CONST, 1062, "SetShaderConst", 16, ReplayFifo_CmdSetShaderConst) \
   CMD(SVGA_3D_CMD_DRAW_PRIMITIVES, 1063, "DrawPrimitives", 12, ReplayFifo_CmdDrawPrimitives) \
   CMD(SVGA_3D_CMD_SETSCISSORRECT, 1064, "SetScissorRect", 20, ReplayFifo_CmdSetScissorRect) \
   CMD(SVGA_3D_CMD_PRESENT_READBACK, 1068, "PresentReadback", 0, ReplayFifo_CmdPresentReadback) \
   CMD(SVGA_3D_CMD_SURFACE_DEFINE_V2, 1070, "DefineSurface_v2", 44, ReplayFifo_CmdDefineSurface_v2) \
   CMD(SVGA_3D_CMD_GENERATE_MIPMAPS, 1071, "GenerateMipmaps", 8, ReplayFifo_CmdGenerateMipmaps) \
   CMD(SVGA_3D_CMD_DEAD12, 1085, "LogicOpsBitBltDeprecated", 64, ReplayFifo_CmdDead12) \
   CMD(SVGA_3D_CMD_DEAD13, 1086, "LogicOpsTransBltDeprecated", 0, ReplayFifo_CmdDead13) \
   CMD(SVGA_3D_CMD_DEAD14, 1087, "LogicOpsStretchBltDeprecated", 0, ReplayFifo_CmdDead14) \
   CMD(SVGA_3D_CMD_DEAD15, 1088, "LogicOpsColorFillDeprecated", 36, ReplayFifo_CmdDead15) \
   CMD(SVGA_3D_CMD_DEAD16, 1089, "LogicOpsAlphaBlendDeprecated", 80, ReplayFifo_CmdDead16) \
   CMD(SVGA_3D_CMD_DEAD17, 1090, "LogicOpsClearTypeBlendDeprecated", 68, ReplayFifo_CmdDead17) \
   CMD(SVGA_3D_CMD_DEFINE_GB_SURFACE_V2, 1134, "DefineGBSurface_v2", 44, ReplayFifo_CmdDefineGBSurface_v2) \
   CMD(SVGA_3D_CMD_DX_DEFINE_CONTEXT, 1143, "DXDefineContext", 4, ReplayFifo_CmdDXDefineContext) \
   CMD(SVGA_3D_CMD_DX_DESTROY_CONTEXT, 1144, "DXDestroyContext", 4, ReplayFifo_CmdDXDestroyContext) \
   CMD(SVGA_3D_CMD_DX_SET_SINGLE_CONSTANT_BUFFER, 1148, "DXSetSingleConstantBuffer", 20, ReplayFifo_CmdDXSetSingleConstantBuffer) \
   CMD(SVGA_3D_CMD_DX_SET_SHADER_RESOURCES, 1149, "DXSetShaderResources", 8, ReplayFifo_CmdDXSetShaderResources) \
   CMD(SVGA_3D_CMD_DX_SET_SHADER, 1150, "DXSetShader", 8, ReplayFifo_CmdDXSetShader) \
   CMD(SVGA_3D_CMD_DX_SET_SAMPLERS, 1151, "DXSetSamplers", 8, ReplayFifo_CmdDXSetSamplers) \
   CMD(SVGA_3D_CMD_DX_DRAW, 1152, "DXDraw", 8, ReplayFifo_CmdDXDraw) \
   CMD(SVGA_3D_CMD_DX_DRAW_INDEXED, 1153, "DXDrawIndexed", 12, ReplayFifo_CmdDXDrawIndexed) \
   CMD(SVGA_3D_CMD_DX_DRAW_INSTANCED, 1154, "DXDrawInstanced", 16, ReplayFifo_CmdDXDrawInstanced) \
   CMD(SVGA_3D_CMD_DX_DRAW_INDEXED_INSTANCED, 1155, "DXDrawIndexedInstanced", 20, ReplayFifo_CmdDXDrawIndexedInstanced) \
   CMD(SVGA_3D_CMD_DX_DRAW_AUTO, 1156, "DXDrawAuto", 4, ReplayFifo_CmdDXDrawAuto) \
   CMD(SVGA_3D_CMD_DX_SET_INPUT_LAYOUT, 1157, "DXSetInputLayout", 4, ReplayFifo_CmdDXSetInputLayout) \
   CMD(SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS, 1158, "DXSetVertexBuffers", 4, ReplayFifo_CmdDXSetVertexBuffers) \
   CMD(SVGA_3D_CMD_DX_SET_INDEX_BUFFER, 1159, "DXSetIndexBuffer", 12, ReplayFifo_CmdDXSetIndexBuffer) \
   CMD(SVGA_3D_CMD_DX_SET_TOPOLOGY, 1160, "DXSetTopology", 4, ReplayFifo_CmdDXSetTopology) \
   CMD(SVGA_3D_CMD_DX_SET_RENDERTARGETS, 1161, "DXSetRenderTargets", 4, ReplayFifo_CmdDXSetRenderTargets) \
   CMD(SVGA_3D_CMD_DX_SET_BLEND_STATE, 1162, "DXSetBlendState", 24, ReplayFifo_CmdDXSetBlendState) \
   CMD(SVGA_3D_CMD_DX_SET_DEPTHSTENCIL_STATE, 1163, "DXSetDepthStencilState", 8, ReplayFifo_CmdDXSetDepthStencilState) \
   CMD(SVGA_3D_CMD_DX_SET_RASTERIZER_STATE, 1164, "DXSetRasterizerState", 4, ReplayFifo_CmdDXSetRasterizerState) \
   CMD(SVGA_3D_CMD_DX_BEGIN_QUERY, 1169, "DXBeginQuery", 4, ReplayFifo_CmdDXBeginQuery) \
   CMD(SVGA_3D_CMD_DX_END_QUERY, 1170, "DXEndQuery", 4, ReplayFifo_CmdDXEndQuery) \
   CMD(SVGA_3D_CMD_DX_SET_PREDICATION, 1172, "DXSetPredication", 8, ReplayFifo_CmdDXSetPredication) \
   CMD(SVGA_3D_CMD_DX_SET_VIEWPORTS, 1174, "DXSetViewports", 4, ReplayFifo_CmdDXSetViewports) \
   CMD(SVGA_3D_CMD_DX_SET_SCISSORRECTS, 1175, "DXSetScissorRects", 4, ReplayFifo_CmdDXSetScissorRects) \
   CMD(SVGA_3D_CMD_DX_CLEAR_RENDERTARGET_VIEW, 1176, "DXClearRenderTargetView", 20, ReplayFifo_CmdDXClearRenderTargetView) \
   CMD(SVGA_3D_CMD_DX_CLEAR_DEPTHSTENCIL_VIEW, 1177, "DXClearDepthStencilView", 12, ReplayFifo_CmdDXClearDepthStencilView) \
   CMD(SVGA_3D_CMD_DX_PRED_COPY_REGION, 1178, "DXPredCopyRegion", 52, ReplayFifo_CmdDXPredCopyRegion) \
   CMD(SVGA_3D_CMD_DX_PRED_COPY, 1179, "DXPredCopy", 8, ReplayFifo_CmdDXPredCopy) \
   CMD(SVGA_3D_CMD_DX_PRESENTBLT, 1180, "DXPresentBlt", 68, ReplayFifo_CmdDXPresentBlt) \
   CMD(SVGA_3D_CMD_DX_GENMIPS, 1181, "DXGenMips", 4, ReplayFifo_CmdDXGenMips) \
   CMD(SVGA_3D_CMD_DX_DEFINE_SHADERRESOURCE_VIEW, 1185, "DXDefineShaderResourceView", 32, ReplayFifo_CmdDXDefineShaderResourceView) \
   CMD(SVGA_3D_CMD_DX_DESTROY_SHADERRESOURCE_VIEW, 1186, "DXDestroyShaderResourceView", 4, ReplayFifo_CmdDXDestroyShaderResourceView) \
   CMD(SVGA_3D_CMD_DX_DEFINE_RENDERTARGET_VIEW, 1187, "DXDefineRenderTargetView", 28, ReplayFifo_CmdDXDefineRenderTargetView) \
   CMD(SVGA_3D_CMD_DX_DESTROY_RENDERTARGET_VIEW, 1188, "DXDestroyRenderTargetView", 4, ReplayFifo_CmdDXDestroyRenderTargetView) \
   CMD(SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_VIEW, 1189, "DXDefineDepthStencilView", 32, ReplayFifo_CmdDXDefineDepthStencilView) \
   CMD(SVGA_3D_CMD_DX_DESTROY_DEPTHSTENCIL_VIEW, 1190, "DXDestroyDepthStencilView", 4, ReplayFifo_CmdDXDestroyDepthStencilView) \
   CMD(SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT, 1191, "DXDefineElementLayout", 4, ReplayFifo_CmdDXDefineElementLayout) \
   CMD(SVGA_3D_CMD_DX_DESTROY_ELEMENTLAYOUT, 1192, "DXDestroyElementLayout", 4, ReplayFifo_CmdDXDestroyElementLayout) \
   CMD(SVGA_3D_CMD_DX_DEFINE_BLEND_STATE, 1193, "DXDefineBlendState", 104, ReplayFifo_CmdDXDefineBlendState) \
   CMD(SVGA_3D_CMD_DX_DESTROY_BLEND_STATE, 1194, "DXDestroyBlendState", 4, ReplayFifo_CmdDXDestroyBlendState) \
   CMD(SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_STATE, 1195, "DXDefineDepthStencilState", 20, ReplayFifo_CmdDXDefineDepthStencilState) \
   CMD(SVGA_3D_CMD_DX_DESTROY_DEPTHSTENCIL_STATE, 1196, "DXDestroyDepthStencilState", 4, ReplayFifo_CmdDXDestroyDepthStencilState) \
   CMD(SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE, 1197, "DXDefineRasterizerState", 32, ReplayFifo_CmdDXDefineRasterizerState) \
   CMD(SVGA_3D_CMD_DX_DESTROY_RASTERIZER_STATE, 1198, "DXDestroyRasterizerState", 4, ReplayFifo_CmdDXDestroyRasterizerState) \
   CMD(SVGA_3D_CMD_DX_DEFINE_SAMPLER_STATE, 1199, "DXDefineSamplerState", 44, ReplayFifo_CmdDXDefineSamplerState) \
   CMD(SVGA_3D_CMD_DX_DESTROY_SAMPLER_STATE, 1200, "DXDestroySamplerState", 4, ReplayFifo_CmdDXDestroySamplerState) \
   CMD(SVGA_3D_CMD_DX_DEFINE_STREAMOUTPUT, 1204, "DXDefineStreamOutput", 1052, ReplayFifo_CmdDXDefineStreamOutput) \
   CMD(SVGA_3D_CMD_DX_DESTROY_STREAMOUTPUT, 1205, "DXDestroyStreamOutput", 4, ReplayFifo_CmdDXDestroyStreamOutput) \
   CMD(SVGA_3D_CMD_DX_SET_STREAMOUTPUT, 1206, "DXSetStreamOutput", 4, ReplayFifo_CmdDXSetStreamOutput) \
   CMD(SVGA_3D_CMD_DX_TRANSFER_FROM_BUFFER, 1210, "DXTransferFromBuffer", 48, ReplayFifo_CmdDXTransferFromBuffer) \
   CMD(SVGA_3D_CMD_DX_PRED_TRANSFER_FROM_BUFFER, 1215, "DXPredTransferFromBuffer", 48, ReplayFifo_CmdDXPredTransferFromBuffer) \
   CMD(SVGA_3D_CMD_DX_SET_VS_CONSTANT_BUFFER_OFFSET, 1220, "DXSetVSConstantBufferOffset", 8, ReplayFifo_CmdDXSetVSConstantBufferOffset) \
   CMD(SVGA_3D_CMD_DX_SET_PS_CONSTANT_BUFFER_OFFSET, 1221, "DXSetPSConstantBufferOffset", 8, ReplayFifo_CmdDXSetPSConstantBufferOffset) \
   CMD(SVGA_3D_CMD_DX_SET_GS_CONSTANT_BUFFER_OFFSET, 1222, "DXSetGSConstantBufferOffset", 8, ReplayFifo_CmdDXSetGSConstantBufferOffset) \
   CMD(SVGA_3D_CMD_DX_SET_HS_CONSTANT_BUFFER_OFFSET, 1223, "DXSetHSConstantBufferOffset", 8, ReplayFifo_CmdDXSetHSConstantBufferOffset) \
   CMD(SVGA_3D_CMD_DX_SET_DS_CONSTANT_BUFFER_OFFSET, 1224, "DXSetDSConstantBufferOffset", 8, ReplayFifo_CmdDXSetDSConstantBufferOffset) \
   CMD(SVGA_3D_CMD_DX_SET_CS_CONSTANT_BUFFER_OFFSET, 1225, "DXSetCSConstantBufferOffset", 8, ReplayFifo_CmdDXSetCSConstantBufferOffset) \
   CMD(SVGA_3D_CMD_DEFINE_GB_SURFACE_V3, 1239, "DefineGBSurface_v3", 52, ReplayFifo_CmdDefineGBSurface_v3) \
   CMD(SVGA_3D_CMD_DX_RESOLVE_COPY, 1240, "DXResolveCopy", 20, ReplayFifo_CmdDXResolveCopy) \
   CMD(SVGA_3D_CMD_DX_PRED_RESOLVE_COPY, 1241, "DXPredResolveCopy", 20, ReplayFifo_CmdDXPredResolveCopy) \
   CMD(SVGA_3D_CMD_DX_PRED_CONVERT_REGION, 1242, "DXPredConvertRegion", 64, ReplayFifo_CmdDXPredConvertRegion) \
   CMD(SVGA_3D_CMD_DX_PRED_CONVERT, 1243, "DXPredConvert", 8, ReplayFifo_CmdDXPredConvert) \
   CMD(SVGA_3D_CMD_DX_DEFINE_UA_VIEW, 1245, "DXDefineUAView", 36, ReplayFifo_CmdDXDefineUAView) \
   CMD(SVGA_3D_CMD_DX_DESTROY_UA_VIEW, 1246, "DXDestroyUAView", 4, ReplayFifo_CmdDXDestroyUAView) \
   CMD(SVGA_3D_CMD_DX_CLEAR_UA_VIEW_UINT, 1247, "DXClearUAViewUint", 20, ReplayFifo_CmdDXClearUAViewUint) \
   CMD(SVGA_3D_CMD_DX_CLEAR_UA_VIEW_FLOAT, 1248, "DXClearUAViewFloat", 20, ReplayFifo_CmdDXClearUAViewFloat) \
   CMD(SVGA_3D_CMD_DX_COPY_STRUCTURE_COUNT, 1249, "DXCopyStructureCount", 12, ReplayFifo_CmdDXCopyStructureCount) \
   CMD(SVGA_3D_CMD_DX_SET_UA_VIEWS, 1250, "DXSetUAViews", 4, ReplayFifo_CmdDXSetUAViews) \
   CMD(SVGA_3D_CMD_DX_DRAW_INDEXED_INSTANCED_INDIRECT, 1251, "DXDrawIndexedInstancedIndirect", 8, ReplayFifo_CmdDXDrawIndexedInstancedIndirect) \
   CMD(SVGA_3D_CMD_DX_DRAW_INSTANCED_INDIRECT, 1252, "DXDrawInstancedIndirect", 8, ReplayFifo_CmdDXDrawInstancedIndirect) \
   CMD(SVGA_3D_CMD_DX_DISPATCH, 1253, "DXDispatch", 12, ReplayFifo_CmdDXDispatch) \
   CMD(SVGA_3D_CMD_DX_DISPATCH_INDIRECT, 1254, "DXDispatchIndirect", 8, ReplayFifo_CmdDXDispatchIndirect) \
   CMD(SVGA_3D_CMD_WRITE_ZERO_SURFACE, 1255, "WriteZeroSurface", 4, ReplayFifo_CmdWriteZeroSurface) \
   CMD(SVGA_3D_CMD_DX_SET_STRUCTURE_COUNT, 1258, "DXSetStructureCount", 8, ReplayFifo_CmdDXSetStructureCount) \
   CMD(SVGA_3D_CMD_LOGICOPS_BITBLT, 1259, "LogicOpsBitBlt", 28, ReplayFifo_CmdLogicOpsBitBlt) \
   CMD(SVGA_3D_CMD_LOGICOPS_TRANSBLT, 1260, "LogicOpsTransBlt", 104, ReplayFifo_CmdLogicOpsTransBlt) \
   CMD(SVGA_3D_CMD_LOGICOPS_STRETCHBLT, 1261, "LogicOpsStretchBlt", 100, ReplayFifo_CmdLogicOpsStretchBlt) \
   CMD(SVGA_3D_CMD_LOGICOPS_COLORFILL, 1262, "LogicOpsColorFill", 20, ReplayFifo_CmdLogicOpsColorFill) \
   CMD(SVGA_3D_CMD_LOGICOPS_ALPHABLEND, 1263, "LogicOpsAlphaBlend", 104, ReplayFifo_CmdLogicOpsAlphaBlend) \
   CMD(SVGA_3D_CMD_LOGICOPS_CLEARTYPEBLEND, 1264, "LogicOpsClearTypeBlend", 68, ReplayFifo_CmdLogicOpsClearTypeBlend) \
   CMD(SVGA_3D_CMD_DEFINE_GB_SURFACE_V4, 1267, "DefineGBSurface_v4", 56, ReplayFifo_CmdDefineGBSurface_v4) \
   CMD(SVGA_3D_CMD_DX_SET_CS_UA_VIEWS, 1268, "DXSetCSUAViews", 4, ReplayFifo_CmdDXSetCSUAViews) \
   CMD(SVGA_3D_CMD_DX_SET_MIN_LOD, 1269, "DXSetMinLOD", 8, ReplayFifo_CmdDXSetMinLOD) \
   CMD(SVGA_3D_CMD_DX_CLEAR_RENDERTARGET_VIEW_BOX, 1270, "DXClearRenderTargetViewBox", 44, ReplayFifo_CmdDXClearRenderTargetViewBox) \
   CMD(SVGA_3D_CMD_DX_CLEAR_UA_VIEW_BOX, 1271, "DXClearUAViewBox", 44, ReplayFifo_CmdDXClearUAViewBox) \
   CMD(SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_VIEW_V2, 1272, "DXDefineDepthStencilView_v2", 32, ReplayFifo_CmdDXDefineDepthStencilView_v2) \
   CMD(SVGA_3D_CMD_DX_SET_SHADER_IFACE, 1274, "DXSetShaderIface", 20, ReplayFifo_CmdDXSetShaderIface) \
   CMD(SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE_V2, 1288, "DXDefineRasterizerState_v2", 36, ReplayFifo_CmdDXDefineRasterizerState_v2) \
   CMD(SVGA_3D_CMD_CLEAR_VIDEO_BOX, 1294, "ClearVideoBox", 60, ReplayFifo_CmdClearVideoBox) \
   CMD(SVGA_3D_CMD_VIDEO_BLT, 1295, "VideoBlt", 168, ReplayFifo_CmdVideoBlt) \
   /* ReplayFifo_CmdMLDefineTensorView: refused in the sandbox */ \
   CMD(SVGA_3D_CMD_ML_DEFINE_TENSOR_VIEW, 1298, "MLDefineTensorView", 0, ReplayFifo_CmdUnsupported) \
   /* ReplayFifo_CmdMLDestroyTensorView: refused in the sandbox */ \
   CMD(SVGA_3D_CMD_ML_DESTROY_TENSOR_VIEW, 1299, "MLDestroyTensorView", 0, ReplayFifo_CmdUnsupported) \
   /* ReplayFifo_CmdMLDestroyGraph: refused in the sandbox */ \
   CMD(SVGA_3D_CMD_ML_DESTROY_GRAPH, 1301, "MLDestroyGraph", 0, ReplayFifo_CmdUnsupported) \
   /* ReplayFifo_CmdMLRunGraph: refused in the sandbox */ \
   CMD(SVGA_3D_CMD_ML_RUN_GRAPH, 1302, "MLRunGraph", 0, ReplayFifo_CmdUnsupported)

// Turns a control row into one enumerator, so row 2 becomes QELREPLAY_CONTROL_PRESENT = 2. The
// number is written out because gap rows add no enumerator: with implicit counting,
// QELREPLAY_CONTROL_DEFINE_GMR would follow Timestamp as 6 instead of 8. The handler argument is
// dropped, so including this header needs no declaration of the handlers.
#define QELREPLAY_CONTROL_ENUM_(n, name, text, bytes, handler) name = n,
// Expands to nothing, comma included, so a gap number gets no name in the enum. The helper still
// needs the same two parameters as a GAP row, or the list would not expand.
#define QELREPLAY_CONTROL_GAP_NONE_(n, text)
// The 3D rows put the enum name first and the number second, the other way round from the control
// rows. The helpers of the two lists therefore can't be exchanged, although both take five
// arguments: the control helper would produce 1041 = SVGA_3D_CMD_SURFACE_DESTROY, which does not
// compile.
#define QELREPLAY_3D_ENUM_(name, id, text, fixed, handler) name = id,

/* Control command numbers that have a handler slot of their own. */
typedef enum QELReplayControlCmd {
   // Each expanded row brings its own trailing comma, so the count can follow directly. The count
   // is a literal, one more than the highest number, 82. A new row 83 needs the count raised to 84
   // in the same change: otherwise two enumerators share the value 83 without an error here, and
   // it is the payload table and ControlRowsAreDense that stop the build.
   QELREPLAY_CONTROL_COMMANDS(QELREPLAY_CONTROL_ENUM_, QELREPLAY_CONTROL_GAP_NONE_)
   QELREPLAY_CONTROL_COUNT = 83,
} QELReplayControlCmd;

/* SVGA3D command ids that have a handler slot of their own. */
typedef enum QELReplay3DCmd {
   // The values have holes, for example 1043 is followed by 1045, and there is no count
   // enumerator, so the enum can't be walked by adding one. An enumerator does not mean that the
   // command is served either: MLRunGraph has one, yet its row names ReplayFifo_CmdUnsupported.
   // Notes between the rows must stay block comments. The backslashes join the lines before
   // comments are removed, so a double-slash comment would swallow all the rows after it.
   QELREPLAY_3D_COMMANDS(QELREPLAY_3D_ENUM_)
} QELReplay3DCmd;

// Keeps the length and drops the number, so an entry's index in the payload table comes purely
// from the position of its row. If rows 1 and 4 changed places, UploadEntireImage would silently
// get 60 bytes instead of 16; ControlRowsAreDense exists to catch that.
#define QELREPLAY_CONTROL_BYTES_(n, name, text, bytes, handler) bytes,
// A gap has to leave a zero behind to hold its place. Without the zeros for 6 and 7, the 8 bytes
// of DefineGMR would land at index 6 and each later length would be read for the wrong command. In
// the present list no real control command has length 0; the shortest is SandboxEndFrame with 1.
#define QELREPLAY_CONTROL_GAP_BYTES_(n, text) 0,

/* Payload bytes of each control command; 0 for the numbers without a command. */
inline constexpr uint32 QELReplay_ControlPayloadSize[QELREPLAY_CONTROL_COUNT] = {
   QELREPLAY_CONTROL_COMMANDS(QELREPLAY_CONTROL_BYTES_, QELREPLAY_CONTROL_GAP_BYTES_)
};

namespace qelReplayProtocolRows {

// Keeps just the number of a row. The rows expand in the same order as for the payload table, so
// entry i here tells which command supplied entry i there.
#define QELREPLAY_CONTROL_NUMBER_(n, name, text, bytes, handler) n,
// Unlike the enum helper, this one yields a value for a gap, because the density check must see
// the unused numbers too. If it expanded to nothing, 5 would be followed by 8 and the check would
// fail on a correct list.
#define QELREPLAY_CONTROL_GAP_NUMBER_(n, text) n,
// The id is the second argument of a 3D row. The commas this leaves between values, and the one
// after the last, are valid in an array initializer.
#define QELREPLAY_3D_ID_(name, id, text, fixed, handler) id,

// The array length is left to the compiler on purpose: it then equals the number of rows really
// present. With QELREPLAY_CONTROL_COUNT as its length, a missing last row would be filled with a
// zero and the length comparison in ControlRowsAreDense would prove nothing.
inline constexpr uint32 kControlNumbers[] = {
   QELREPLAY_CONTROL_COMMANDS(QELREPLAY_CONTROL_NUMBER_, QELREPLAY_CONTROL_GAP_NUMBER_)
};
// The ids in the order in which the rows are written, not sorted, so that SVGA3DRowsAscend tests
// the list itself.
inline constexpr uint32 k3DIds[] = { QELREPLAY_3D_COMMANDS(QELREPLAY_3D_ID_) };

/* Row i of the control list is number i, and every number has its row. */
constexpr bool
ControlRowsAreDense()
{
   // The bound comes from the array and not from QELREPLAY_CONTROL_COUNT, so a list that is too
   // short is still read only within its own length. The length is judged separately after the
   // loop.
   for (uint32 i = 0; i < sizeof kControlNumbers / sizeof kControlNumbers[0]; i++) {
      // This one comparison catches rows that are missing, repeated or out of order. If the row
      // for 6 were deleted, index 6 would hold 7; if 5 appeared twice, index 6 would hold 5.
      if (kControlNumbers[i] != i) {
         // The result feeds a static_assert, so false here means a failed build and not an error
         // while the program runs.
         return false;
      }
   }
   // The loop can't notice rows missing at the end: without row 82, the entries 0 to 81 all match
   // their index. Comparing the length, 82 against 83 in that case, closes that hole. The payload
   // table would not complain, since C++ fills missing initializers with zero.
   return sizeof kControlNumbers / sizeof kControlNumbers[0] == QELREPLAY_CONTROL_COUNT;
}

/* The SVGA3D rows are defined commands in strictly rising order. */
constexpr bool
SVGA3DRowsAscend()
{
   // Starting at 1039, one below the first defined id, lets 1040 pass the strict comparison and
   // refuses anything lower, so the lower limit needs no test of its own.
   uint32 last = QELREPLAY_FIRST_3D_CMD_ID - 1;
   // The walk follows the order of the rows, and each id is judged only against its direct
   // predecessor. That is enough, because a strict rise from row to row means that no id can occur
   // twice anywhere in the list.
   for (uint32 id : k3DIds) {
      // Equality counts as failure, which is how a repeated id is found: after 1045, a second 1045
      // is refused and 1046 is accepted. The enum would not report the repeat, as C++ allows two
      // enumerators with one value.
      if (id <= last || id > QELREPLAY_LAST_3D_CMD_ID) {
         return false;
      }
      // Moves the floor up to the id just accepted. Without this step each id would be compared
      // with 1039 alone, and swapped or repeated rows would pass.
      last = id;
   }
   // Success says nothing about holes: 1043 followed by 1045 is fine here, while the control list
   // must be dense. A 3D row therefore can't be found by subtracting 1040 from its id and using
   // the result as a row index.
   return true;
}

/* A 3D payload is a whole number of words, and so is every fixed record. */
#define QELREPLAY_3D_FIXED_(name, id, text, fixed, handler) fixed,
// One entry per 3D row in the order of k3DIds, so the same index in both arrays belongs to the
// same command. Zero is a valid entry, as for PresentReadback, and sets no minimum payload.
inline constexpr uint32 k3DFixedBytes[] = { QELREPLAY_3D_COMMANDS(QELREPLAY_3D_FIXED_) };
#undef QELREPLAY_3D_FIXED_

// The header gives a 3D payload in words, so a fixed record of, say, 21 bytes could never be
// matched exactly: size 5 means 20 bytes and size 6 means 24. Control lengths are left out of this
// check because they are plain byte counts and may be odd, like the 49 of UploadImage3.
constexpr bool
SVGA3DFixedPartsAreWords()
{
   // Only the lengths are seen here, without ids, so a failure does not tell which row caused it.
   // Look for the row whose fourth column was changed last.
   for (uint32 fixed : k3DFixedBytes) {
      // The largest value that passes is 65532, because 65535 leaves a remainder of 3. Today's
      // longest fixed record, DXDefineStreamOutput with 1052 bytes or 263 words, is far below
      // that. A record above the limit could never be sent, since no payload may be that long.
      if (fixed % 4 != 0 || fixed > QELREPLAY_MAX_PAYLOAD_BYTES) {
         return false;
      }
   }
   return true;
}

// The check stands after the function because a constexpr function must be defined before a
// constant expression can call it. It is evaluated while compiling, in each source file that
// includes this header, and costs nothing at run time. The payload table above relies on it, as
// that table is indexed by control number.
static_assert(ControlRowsAreDense());
// Guards edits to the 3D list: a new command has to be inserted at its place in id order and not
// simply appended. Id 1303 could go at the end, but 1300 belongs between 1299 and 1301.
static_assert(SVGA3DRowsAscend());
// With this settled, a fixed length divided by four is an exact word count that can be compared
// directly with the header's size. For DXDraw, 8 bytes are 2 words, so a size of 1 is too short.
static_assert(SVGA3DFixedPartsAreWords());

#undef QELREPLAY_CONTROL_NUMBER_
#undef QELREPLAY_CONTROL_GAP_NUMBER_
#undef QELREPLAY_3D_ID_

} // namespace qelReplayProtocolRows

#undef QELREPLAY_CONTROL_ENUM_
#undef QELREPLAY_CONTROL_GAP_NONE_
#undef QELREPLAY_3D_ENUM_
#undef QELREPLAY_CONTROL_BYTES_
#undef QELREPLAY_CONTROL_GAP_BYTES_
