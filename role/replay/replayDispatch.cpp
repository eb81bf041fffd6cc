/*
 * The dispatch table of the replay: which handler serves each command, and
 * the construction of the protected dispatch page.
 *
 * Every command listed here has a slot of its own; a command whose handler
 * does not exist yet names ReplayFifo_CmdUnsupported and is refused like
 * every command that is not listed. Filling a slot means replacing that
 * name with the command's handler.
 */
#include "role/replay/replayFifo.h"

#include "base/util.h"
#include "main/qelLocks.h"
#include "role/replay/replayFenceCmds.h"
#include "role/replay/replaySurfaceCmds.h"

#include <cstring>

namespace {

/* Control commands, by number. */
const ReplayFifoDispatchEntry kControlEntries[] = {
   { QELREPLAY_CONTROL_DEFINE_SCREENS, "DefineScreens", ReplayFifo_CmdUnsupported },
   { QELREPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, "UploadEntireImage", ReplayFifo_CmdUploadEntireImage },
   { QELREPLAY_CONTROL_PRESENT, "Present", ReplayFifo_CmdUnsupported },
   { QELREPLAY_CONTROL_LOAD_CAPS, "LoadCaps", ReplayFifo_CmdLoadCaps },
   { QELREPLAY_CONTROL_UPLOAD_IMAGE, "UploadImage", ReplayFifo_CmdUploadImage },
   { QELREPLAY_CONTROL_TIMESTAMP, "Timestamp", ReplayFifo_CmdTimestamp },
   { QELREPLAY_CONTROL_DEFINE_GMR, "DefineGMR", ReplayFifo_CmdDefineGMR },
   { QELREPLAY_CONTROL_WRITE_GMR, "WriteGMR", ReplayFifo_CmdWriteGMR },
   { QELREPLAY_CONTROL_GMR_SURFACEDMA, "GMRSurfaceDMA", ReplayFifo_CmdGMRSurfaceDMA },
   { QELREPLAY_CONTROL_INSERT_FENCE, "InsertFence", ReplayFifo_CmdInsertFence },
   { QELREPLAY_CONTROL_SYNC_FENCE, "SyncFence", ReplayFifo_CmdSyncFence },
   { QELREPLAY_CONTROL_DEFINE_DXSHADER, "DefineDXShader", ReplayFifo_CmdUnsupported },
   { QELREPLAY_CONTROL_DESTROY_DXSHADER, "DestroyDXShader", ReplayFifo_CmdUnsupported },
   { QELREPLAY_CONTROL_SET_GLOBAL_DXCONTEXT, "SetGlobalDXContext", ReplayFifo_CmdUnsupported },
   { QELREPLAY_CONTROL_DEFINE_DXQUERY, "DefineDXQuery", ReplayFifo_CmdUnsupported },
   { QELREPLAY_CONTROL_DESTROY_DXQUERY, "DestroyDXQuery", ReplayFifo_CmdUnsupported },
   { QELREPLAY_CONTROL_SET_SO_STATE, "SetSOState", ReplayFifo_CmdUnsupported },
   { QELREPLAY_CONTROL_DEBUG_MARKER, "DebugMarker", ReplayFifo_CmdDebugMarker },
   { QELREPLAY_CONTROL_DOWNLOAD_PARTIAL_IMAGE, "DownloadPartialImage", ReplayFifo_CmdDownloadPartialImage },
   { QELREPLAY_CONTROL_PALETTE_BLT, "PaletteBlt", ReplayFifo_CmdUnsupported },
   { QELREPLAY_CONTROL_DX_SET_SOTARGETS, "DXSetSOTargets", ReplayFifo_CmdUnsupported },
   { QELREPLAY_CONTROL_UPLOAD_IMAGE_MS, "UploadImageMS", ReplayFifo_CmdUploadImageMS },
   { QELREPLAY_CONTROL_DOWNLOAD_IMAGE_MS, "DownloadImageMS", ReplayFifo_CmdDownloadImageMS },
   { QELREPLAY_CONTROL_BASIC_COLORFILL, "BasicColorFill", ReplayFifo_CmdUnsupported },
   { QELREPLAY_CONTROL_BASIC_BITBLT, "BasicBitBlt", ReplayFifo_CmdUnsupported },
   { QELREPLAY_CONTROL_BASIC_ALPHABLEND, "BasicAlphaBlend", ReplayFifo_CmdUnsupported },
   { QELREPLAY_CONTROL_APPLY_COLOR_KEY, "ApplyColorKey", ReplayFifo_CmdUnsupported },
   { QELREPLAY_CONTROL_DX_DEFINE_STREAMOUTPUT, "DXDefineStreamOutputWithMob", ReplayFifo_CmdUnsupported },
   { QELREPLAY_CONTROL_DX_READBACK_STRUCTURE_COUNT, "DXReadbackStructureCount", ReplayFifo_CmdDXReadbackStructureCount },
   { QELREPLAY_CONTROL_BASIC_STRETCH_BLT, "BasicStretchBlt", ReplayFifo_CmdUnsupported },
   { QELREPLAY_CONTROL_DX_GET_QUERY_RESULT, "DXGetQueryResult", ReplayFifo_CmdUnsupported },
   { QELREPLAY_CONTROL_UPLOAD_IMAGE_2, "UploadImage2", ReplayFifo_CmdUploadImage2 },
   { QELREPLAY_CONTROL_WINDOW_SCALE, "WindowScale", ReplayFifo_CmdUnsupported },
   { QELREPLAY_CONTROL_UPLOAD_IMAGE_3, "UploadImage3", ReplayFifo_CmdUploadImage3 },
   { QELREPLAY_CONTROL_DEFINE_ASYNCBUFFER, "DefineAsyncBuffer", ReplayFifo_CmdDefineAsyncBuffer },
   { QELREPLAY_CONTROL_DESTROY_ASYNCBUFFER, "DestroyAsyncBuffer", ReplayFifo_CmdDestroyAsyncBuffer },
   { QELREPLAY_CONTROL_ASYNC_READBACK, "AsyncReadback", ReplayFifo_CmdAsyncReadback },
   { QELREPLAY_CONTROL_INVALIDATE_ASYNCBUFFER, "InvalidateAsyncBuffer", ReplayFifo_CmdInvalidateAsyncBuffer },
   { QELREPLAY_CONTROL_MAP_ASYNCBUFFER, "MapAsyncBuffer", ReplayFifo_CmdMapAsyncBuffer },
   { QELREPLAY_CONTROL_DX_COPY_REGION, "DXCopyRegion", ReplayFifo_CmdDXCopyRegion },
   { QELREPLAY_CONTROL_INIT_SURFACE_CONTENT, "InitSurfaceContent", ReplayFifo_CmdInitSurfaceContent },
   { QELREPLAY_CONTROL_APPLY_CHANGEMAP, "ApplyChangeMap", ReplayFifo_CmdApplyChangeMap },
   { QELREPLAY_CONTROL_DEBUG_FILL, "DebugFill", ReplayFifo_CmdDebugFill },
   { QELREPLAY_CONTROL_ML_DEFINE_GRAPH, "MLDefineGraph", ReplayFifo_CmdMLDefineGraph },
   { QELREPLAY_CONTROL_BASIC_BLT, "Invalid1", ReplayFifo_CmdUnsupported },
   { QELREPLAY_SANDBOX_GET_QEL_CAPS, "SandboxGetQELCaps", ReplayFifo_CmdSandboxGetQELCaps },
   { QELREPLAY_SANDBOX_DOWNLOAD_ENTIRE_IMAGE, "SandboxDownloadEntireImage", ReplayFifo_CmdSandboxDownloadEntireImage },
   { QELREPLAY_SANDBOX_DX_GET_SO_OFFSET, "SandboxDXGetSOState", ReplayFifo_CmdUnsupported },
   { QELREPLAY_SANDBOX_DOWNLOAD_IMAGE_MS, "SandboxDownloadImageMS", ReplayFifo_CmdSandboxDownloadImageMS },
   { QELREPLAY_SANDBOX_INSERT_FENCE_64, "SandboxInsertFence64", ReplayFifo_CmdSandboxInsertFence64 },
   { QELREPLAY_SANDBOX_SYNC_FENCE_64, "SandboxSyncFence64", ReplayFifo_CmdSandboxSyncFence64 },
   { QELREPLAY_SANDBOX_DEFINE_SHARED_SURFACE_HANDLE, "SandboxDefineSharedSurfaceHandle", ReplayFifo_CmdSandboxDefineSharedSurfaceHandle },
   { QELREPLAY_SANDBOX_DESTROY_SHARED_SURFACE_HANDLE, "SandboxDestroySharedSurfaceHandle", ReplayFifo_CmdSandboxDestroySharedSurfaceHandle },
   { QELREPLAY_SANDBOX_BLIT_SURFACE_TO_SHARED_SURFACE, "SandboxBlitSurfaceToSharedSurface", ReplayFifo_CmdSandboxBlitSurfaceToSharedSurface },
   { QELREPLAY_SANDBOX_UPLOAD_PARTIAL_IMAGE, "SandboxUploadPartialImage", ReplayFifo_CmdSandboxUploadPartialImage },
   { QELREPLAY_SANDBOX_UPLOAD_IMAGE_MS, "SandboxUploadImageMS", ReplayFifo_CmdSandboxUploadImageMS },
   { QELREPLAY_SANDBOX_DX_READBACK_STRUCTURE_COUNT, "SandboxDXReadbackStructureCount", ReplayFifo_CmdUnsupported },
   { QELREPLAY_SANDBOX_DOWNLOAD_PARTIAL_IMAGE, "SandboxDownloadPartialImage", ReplayFifo_CmdSandboxDownloadPartialImage },
   { QELREPLAY_SANDBOX_MANAGE_SCREEN, "SandboxManageScreen", ReplayFifo_CmdUnsupported },
   { QELREPLAY_SANDBOX_UPDATE_SCREEN, "SandboxUpdateScreen", ReplayFifo_CmdUnsupported },
   { QELREPLAY_SANDBOX_END_FRAME, "SandboxEndFrame", ReplayFifo_CmdUnsupported },
   { QELREPLAY_SANDBOX_BLIT_SHARED_SURFACE_TO_SURFACE, "SandboxBlitSharedSurfaceToSurface", ReplayFifo_CmdSandboxBlitSharedSurfaceToSurface },
   { QELREPLAY_SANDBOX_ASYNC_READBACK, "SandboxAsyncReadback", ReplayFifo_CmdSandboxAsyncReadback },
   { QELREPLAY_SANDBOX_MEMCOPY_DATA, "SandboxMemcopyData", ReplayFifo_CmdSandboxMemcopyData },
};

/* SVGA3D commands, by id. */
const ReplayFifoDispatchEntry k3DEntries[] = {
   { 1041, "DestroySurface", ReplayFifo_CmdDestroySurface },
   { 1042, "SurfaceCopy", ReplayFifo_CmdSurfaceCopy },
   { 1043, "SurfaceStretchBlt", ReplayFifo_CmdUnsupported },
   { 1045, "DefineContext", ReplayFifo_CmdUnsupported },
   { 1046, "DestroyContext", ReplayFifo_CmdUnsupported },
   { 1047, "SetTransform", ReplayFifo_CmdUnsupported },
   { 1048, "SetZRange", ReplayFifo_CmdUnsupported },
   { 1049, "SetRenderState", ReplayFifo_CmdUnsupported },
   { 1050, "SetRenderTarget", ReplayFifo_CmdUnsupported },
   { 1051, "SetTextureState", ReplayFifo_CmdUnsupported },
   { 1052, "SetMaterial", ReplayFifo_CmdUnsupported },
   { 1053, "SetLightData", ReplayFifo_CmdUnsupported },
   { 1054, "SetLightEnabled", ReplayFifo_CmdUnsupported },
   { 1055, "SetViewport", ReplayFifo_CmdUnsupported },
   { 1056, "SetClipPlane", ReplayFifo_CmdUnsupported },
   { 1057, "Clear", ReplayFifo_CmdUnsupported },
   { 1059, "DefineShader", ReplayFifo_CmdUnsupported },
   { 1060, "DestroyShader", ReplayFifo_CmdUnsupported },
   { 1061, "SetShader", ReplayFifo_CmdUnsupported },
   { 1062, "SetShaderConst", ReplayFifo_CmdUnsupported },
   { 1063, "DrawPrimitives", ReplayFifo_CmdUnsupported },
   { 1064, "SetScissorRect", ReplayFifo_CmdUnsupported },
   { 1068, "PresentReadback", ReplayFifo_CmdPresentReadback },
   { 1070, "DefineSurface_v2", ReplayFifo_CmdDefineSurface_v2 },
   { 1071, "GenerateMipmaps", ReplayFifo_CmdUnsupported },
   { 1085, "LogicOpsBitBltDeprecated", ReplayFifo_CmdUnsupported },
   { 1086, "LogicOpsTransBltDeprecated", ReplayFifo_CmdUnsupported },
   { 1087, "LogicOpsStretchBltDeprecated", ReplayFifo_CmdUnsupported },
   { 1088, "LogicOpsColorFillDeprecated", ReplayFifo_CmdUnsupported },
   { 1089, "LogicOpsAlphaBlendDeprecated", ReplayFifo_CmdUnsupported },
   { 1090, "LogicOpsClearTypeBlendDeprecated", ReplayFifo_CmdUnsupported },
   { 1134, "DefineGBSurface_v2", ReplayFifo_CmdDefineGBSurface_v2 },
   { 1143, "DXDefineContext", ReplayFifo_CmdUnsupported },
   { 1144, "DXDestroyContext", ReplayFifo_CmdUnsupported },
   { 1148, "DXSetSingleConstantBuffer", ReplayFifo_CmdUnsupported },
   { 1149, "DXSetShaderResources", ReplayFifo_CmdUnsupported },
   { 1150, "DXSetShader", ReplayFifo_CmdUnsupported },
   { 1151, "DXSetSamplers", ReplayFifo_CmdUnsupported },
   { 1152, "DXDraw", ReplayFifo_CmdUnsupported },
   { 1153, "DXDrawIndexed", ReplayFifo_CmdUnsupported },
   { 1154, "DXDrawInstanced", ReplayFifo_CmdUnsupported },
   { 1155, "DXDrawIndexedInstanced", ReplayFifo_CmdUnsupported },
   { 1156, "DXDrawAuto", ReplayFifo_CmdUnsupported },
   { 1157, "DXSetInputLayout", ReplayFifo_CmdUnsupported },
   { 1158, "DXSetVertexBuffers", ReplayFifo_CmdUnsupported },
   { 1159, "DXSetIndexBuffer", ReplayFifo_CmdUnsupported },
   { 1160, "DXSetTopology", ReplayFifo_CmdUnsupported },
   { 1161, "DXSetRenderTargets", ReplayFifo_CmdUnsupported },
   { 1162, "DXSetBlendState", ReplayFifo_CmdUnsupported },
   { 1163, "DXSetDepthStencilState", ReplayFifo_CmdUnsupported },
   { 1164, "DXSetRasterizerState", ReplayFifo_CmdUnsupported },
   { 1169, "DXBeginQuery", ReplayFifo_CmdUnsupported },
   { 1170, "DXEndQuery", ReplayFifo_CmdUnsupported },
   { 1172, "DXSetPredication", ReplayFifo_CmdUnsupported },
   { 1174, "DXSetViewports", ReplayFifo_CmdUnsupported },
   { 1175, "DXSetScissorRects", ReplayFifo_CmdUnsupported },
   { 1176, "DXClearRenderTargetView", ReplayFifo_CmdUnsupported },
   { 1177, "DXClearDepthStencilView", ReplayFifo_CmdUnsupported },
   { 1178, "DXPredCopyRegion", ReplayFifo_CmdUnsupported },
   { 1179, "DXPredCopy", ReplayFifo_CmdUnsupported },
   { 1180, "DXPresentBlt", ReplayFifo_CmdUnsupported },
   { 1181, "DXGenMips", ReplayFifo_CmdUnsupported },
   { 1185, "DXDefineShaderResourceView", ReplayFifo_CmdUnsupported },
   { 1186, "DXDestroyShaderResourceView", ReplayFifo_CmdUnsupported },
   { 1187, "DXDefineRenderTargetView", ReplayFifo_CmdUnsupported },
   { 1188, "DXDestroyRenderTargetView", ReplayFifo_CmdUnsupported },
   { 1189, "DXDefineDepthStencilView", ReplayFifo_CmdUnsupported },
   { 1190, "DXDestroyDepthStencilView", ReplayFifo_CmdUnsupported },
   { 1191, "DXDefineElementLayout", ReplayFifo_CmdUnsupported },
   { 1192, "DXDestroyElementLayout", ReplayFifo_CmdUnsupported },
   { 1193, "DXDefineBlendState", ReplayFifo_CmdUnsupported },
   { 1194, "DXDestroyBlendState", ReplayFifo_CmdUnsupported },
   { 1195, "DXDefineDepthStencilState", ReplayFifo_CmdUnsupported },
   { 1196, "DXDestroyDepthStencilState", ReplayFifo_CmdUnsupported },
   { 1197, "DXDefineRasterizerState", ReplayFifo_CmdUnsupported },
   { 1198, "DXDestroyRasterizerState", ReplayFifo_CmdUnsupported },
   { 1199, "DXDefineSamplerState", ReplayFifo_CmdUnsupported },
   { 1200, "DXDestroySamplerState", ReplayFifo_CmdUnsupported },
   { 1204, "DXDefineStreamOutput", ReplayFifo_CmdUnsupported },
   { 1205, "DXDestroyStreamOutput", ReplayFifo_CmdUnsupported },
   { 1206, "DXSetStreamOutput", ReplayFifo_CmdUnsupported },
   { 1210, "DXTransferFromBuffer", ReplayFifo_CmdUnsupported },
   { 1215, "DXPredTransferFromBuffer", ReplayFifo_CmdUnsupported },
   { 1220, "DXSetVSConstantBufferOffset", ReplayFifo_CmdUnsupported },
   { 1221, "DXSetPSConstantBufferOffset", ReplayFifo_CmdUnsupported },
   { 1222, "DXSetGSConstantBufferOffset", ReplayFifo_CmdUnsupported },
   { 1223, "DXSetHSConstantBufferOffset", ReplayFifo_CmdUnsupported },
   { 1224, "DXSetDSConstantBufferOffset", ReplayFifo_CmdUnsupported },
   { 1225, "DXSetCSConstantBufferOffset", ReplayFifo_CmdUnsupported },
   { 1239, "DefineGBSurface_v3", ReplayFifo_CmdDefineGBSurface_v3 },
   { 1240, "DXResolveCopy", ReplayFifo_CmdUnsupported },
   { 1241, "DXPredResolveCopy", ReplayFifo_CmdUnsupported },
   { 1242, "DXPredConvertRegion", ReplayFifo_CmdUnsupported },
   { 1243, "DXPredConvert", ReplayFifo_CmdUnsupported },
   { 1245, "DXDefineUAView", ReplayFifo_CmdUnsupported },
   { 1246, "DXDestroyUAView", ReplayFifo_CmdUnsupported },
   { 1247, "DXClearUAViewUint", ReplayFifo_CmdUnsupported },
   { 1248, "DXClearUAViewFloat", ReplayFifo_CmdUnsupported },
   { 1249, "DXCopyStructureCount", ReplayFifo_CmdUnsupported },
   { 1250, "DXSetUAViews", ReplayFifo_CmdUnsupported },
   { 1251, "DXDrawIndexedInstancedIndirect", ReplayFifo_CmdUnsupported },
   { 1252, "DXDrawInstancedIndirect", ReplayFifo_CmdUnsupported },
   { 1253, "DXDispatch", ReplayFifo_CmdUnsupported },
   { 1254, "DXDispatchIndirect", ReplayFifo_CmdUnsupported },
   { 1255, "WriteZeroSurface", ReplayFifo_CmdWriteZeroSurface },
   { 1258, "DXSetStructureCount", ReplayFifo_CmdUnsupported },
   { 1259, "LogicOpsBitBlt", ReplayFifo_CmdUnsupported },
   { 1260, "LogicOpsTransBlt", ReplayFifo_CmdUnsupported },
   { 1261, "LogicOpsStretchBlt", ReplayFifo_CmdUnsupported },
   { 1262, "LogicOpsColorFill", ReplayFifo_CmdUnsupported },
   { 1263, "LogicOpsAlphaBlend", ReplayFifo_CmdUnsupported },
   { 1264, "LogicOpsClearTypeBlend", ReplayFifo_CmdUnsupported },
   { 1267, "DefineGBSurface_v4", ReplayFifo_CmdDefineGBSurface_v4 },
   { 1268, "DXSetCSUAViews", ReplayFifo_CmdUnsupported },
   { 1269, "DXSetMinLOD", ReplayFifo_CmdUnsupported },
   { 1270, "DXClearRenderTargetViewBox", ReplayFifo_CmdUnsupported },
   { 1271, "DXClearUAViewBox", ReplayFifo_CmdUnsupported },
   { 1272, "DXDefineDepthStencilView_v2", ReplayFifo_CmdUnsupported },
   { 1274, "DXSetShaderIface", ReplayFifo_CmdUnsupported },
   { 1288, "DXDefineRasterizerState_v2", ReplayFifo_CmdUnsupported },
   { 1294, "ClearVideoBox", ReplayFifo_CmdUnsupported },
   { 1295, "VideoBlt", ReplayFifo_CmdUnsupported },
   { 1298, "MLDefineTensorView", ReplayFifo_CmdUnsupported },
   { 1299, "MLDestroyTensorView", ReplayFifo_CmdUnsupported },
   { 1301, "MLDestroyGraph", ReplayFifo_CmdUnsupported },
   { 1302, "MLRunGraph", ReplayFifo_CmdUnsupported },
};

struct alignas(REPLAYFIFO_PAGE_SIZE) ReplayFifoDispatchPage {
   ReplayFifoCmdFunc slots[REPLAYFIFO_NUM_SLOTS];
   uint8 zero[REPLAYFIFO_PAGE_SIZE - REPLAYFIFO_NUM_SLOTS * sizeof(ReplayFifoCmdFunc)];
};

static_assert(sizeof(ReplayFifoDispatchPage) == REPLAYFIFO_PAGE_SIZE);
static_assert(REPLAYFIFO_FIRST_3D_SLOT == QELREPLAY_CONTROL_COUNT);
static_assert(1040 - REPLAYFIFO_3D_SLOT_BIAS == REPLAYFIFO_FIRST_3D_SLOT);
static_assert(1304 - REPLAYFIFO_3D_SLOT_BIAS == REPLAYFIFO_UNSUPPORTED_SLOT - 1);

/* The page alone on its memory page; read-only once built. */
ReplayFifoDispatchPage gDispatchPage;

void
SetSlot(ReplayFifoDispatchPage *page, uint32 slot, ReplayFifoCmdFunc handler)
{
   VERIFY(slot < REPLAYFIFO_UNSUPPORTED_SLOT);
   VERIFY(handler != nullptr);
   /* A slot is assigned once. */
   VERIFY(page->slots[slot] == ReplayFifo_CmdUnsupported);
   page->slots[slot] = handler;
}

} // namespace

uint32
ReplayFifo_CmdUnsupported(const void *payload, uint32 bytes)
{
   UNUSED_PARAM(payload);
   UNUSED_PARAM(bytes);
   return REPLAYFIFO_CMD_FAILED;
}

const ReplayFifoDispatchEntry *
ReplayFifo_ControlDispatchEntries(uint32 *count)
{
   *count = ARRAYSIZE(kControlEntries);
   return kControlEntries;
}

const ReplayFifoDispatchEntry *
ReplayFifo_3DDispatchEntries(uint32 *count)
{
   *count = ARRAYSIZE(k3DEntries);
   return k3DEntries;
}

const ReplayFifoCmdFunc *
ReplayFifo_GetDispatchPage(void)
{
   return gDispatchPage.slots;
}

void
ReplayFifo_BuildDispatchPage(void)
{
   ReplayFifoDispatchPage local;
   memset(&local, 0, sizeof local);
   for (uint32 slot = 0; slot < REPLAYFIFO_NUM_SLOTS; slot++) {
      local.slots[slot] = ReplayFifo_CmdUnsupported;
   }
   for (const ReplayFifoDispatchEntry &e : kControlEntries) {
      VERIFY(e.id < QELREPLAY_CONTROL_COUNT);
      SetSlot(&local, e.id, e.handler);
   }
   for (const ReplayFifoDispatchEntry &e : k3DEntries) {
      VERIFY(e.id >= 1040 && e.id <= 1304);
      SetSlot(&local, e.id - REPLAYFIFO_3D_SLOT_BIAS, e.handler);
   }
   VERIFY(local.slots[REPLAYFIFO_UNSUPPORTED_SLOT] == ReplayFifo_CmdUnsupported);

   QELHost_MemProtect(&gDispatchPage, sizeof gDispatchPage, FALSE);
   memcpy(&gDispatchPage, &local, sizeof local);
   QELHost_MemProtect(&gDispatchPage, sizeof gDispatchPage, TRUE);
   VERIFY(memcmp(&gDispatchPage, &local, sizeof local) == 0);
}
