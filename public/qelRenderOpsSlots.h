/*
 * Every slot of QELRenderOpsTable, in slot order, one row each:
 *   X(index, name, use, front)
 *
 * use: what a renderer's table must hold in the slot.
 *   REQUIRED  every renderer fills it; installing a table that leaves it
 *             empty stops the process with the slot's name.
 *   FALLBACK  may be empty; the layer's CPU path then serves the operation.
 *   OPTIONAL  may be empty; callers ask the renderer's capabilities first,
 *             and calling an empty one is an internal error.
 *   EMPTY     empty in every table.
 * front: how callers outside the renderers reach the slot.
 *   CALL      QELRenderOps_<name>, generated from this row in qelRenderOps.h,
 *             with the slot's own signature.
 *   OWN       a function of the layer with logic of its own, or none.
 *
 * Only the list; public/qelRenderOps.h expands it.
 */
#pragma once

#define QELRENDEROPS_SLOTS(X) \
   X(0, PowerOn, REQUIRED, OWN) \
   X(1, PowerOff, REQUIRED, OWN) \
   X(2, GetQELCap, OPTIONAL, OWN) \
   X(3, DebugMarker, OPTIONAL, OWN) \
   X(4, InsertFenceAndFlush, REQUIRED, OWN) \
   X(5, SyncToFence, REQUIRED, OWN) \
   X(6, HasFencePassed, REQUIRED, OWN) \
   X(7, reserved7, EMPTY, OWN) \
   X(8, DefineSurface, REQUIRED, OWN) \
   X(9, DestroySurface, REQUIRED, OWN) \
   X(10, InitSurfaceContent, REQUIRED, CALL) \
   X(11, ZeroSurface, FALLBACK, CALL) \
   X(12, DebugFill, FALLBACK, CALL) \
   X(13, BasicBlt, REQUIRED, OWN) \
   X(14, SurfaceCopy, FALLBACK, CALL) \
   X(15, IntraSurfaceCopy, FALLBACK, CALL) \
   X(16, StretchBlt, FALLBACK, CALL) \
   X(17, BasicApplyChangeMap, FALLBACK, CALL) \
   X(18, UploadSysMemToSurface, REQUIRED, OWN) \
   X(19, DownloadSurfaceToSysMem, REQUIRED, OWN) \
   X(20, UploadSysMemToSurfaceMS, OPTIONAL, OWN) \
   X(21, DownloadSurfaceToSysMemMS, OPTIONAL, OWN) \
   X(22, MapSurfaceBox, REQUIRED, OWN) \
   X(23, UnmapSurfaceBox, REQUIRED, OWN) \
   X(24, reserved24, EMPTY, OWN) \
   X(25, reserved25, EMPTY, OWN) \
   X(26, OpenSharedSurfaceHandle, OPTIONAL, CALL) \
   X(27, CloseSharedSurfaceHandle, OPTIONAL, CALL) \
   X(28, BlitSharedSurfaceToSurface, OPTIONAL, CALL) \
   X(29, BlitSurfaceToSharedSurface, OPTIONAL, CALL) \
   X(30, IsSharedSurfaceReady, OPTIONAL, CALL) \
   X(31, SyncToSharedSurfaceReady, OPTIONAL, CALL) \
   X(32, DefineContext, OPTIONAL, OWN) \
   X(33, DestroyContext, OPTIONAL, OWN) \
   X(34, DefineShader, OPTIONAL, CALL) \
   X(35, DestroyShader, OPTIONAL, CALL) \
   X(36, GenerateMipmaps, OPTIONAL, CALL) \
   X(37, DrawPrimitives, OPTIONAL, CALL) \
   X(38, Clear, OPTIONAL, CALL) \
   X(39, DefineQuery, OPTIONAL, CALL) \
   X(40, BeginQuery, OPTIONAL, CALL) \
   X(41, EndQuery, OPTIONAL, CALL) \
   X(42, GetQueryResult, OPTIONAL, CALL) \
   X(43, DestroyQuery, OPTIONAL, CALL) \
   X(44, LogicOpsBitBlt, FALLBACK, CALL) \
   X(45, LogicOpsTransBlt, OPTIONAL, CALL) \
   X(46, LogicOpsStretchBlt, OPTIONAL, CALL) \
   X(47, LogicOpsColorFill, FALLBACK, CALL) \
   X(48, LogicOpsAlphaBlend, FALLBACK, CALL) \
   X(49, LogicOpsClearTypeBlend, OPTIONAL, CALL) \
   X(50, DXDraw, OPTIONAL, CALL) \
   X(51, DXDrawIndexed, OPTIONAL, CALL) \
   X(52, DXDrawInstanced, OPTIONAL, CALL) \
   X(53, DXDrawInstancedIndirect, OPTIONAL, CALL) \
   X(54, DXDrawIndexedInstanced, OPTIONAL, CALL) \
   X(55, DXDrawIndexedInstancedIndirect, OPTIONAL, CALL) \
   X(56, DXDrawAuto, OPTIONAL, CALL) \
   X(57, DXDispatch, OPTIONAL, CALL) \
   X(58, DXDispatchIndirect, OPTIONAL, CALL) \
   X(59, DXSetMinLOD, OPTIONAL, CALL) \
   X(60, DXClearRenderTargetView, OPTIONAL, CALL) \
   X(61, DXClearRenderTargetViewBox, OPTIONAL, CALL) \
   X(62, DXClearDepthStencilView, OPTIONAL, CALL) \
   X(63, DXClearUAViewUint, OPTIONAL, CALL) \
   X(64, DXClearUAViewFloat, OPTIONAL, CALL) \
   X(65, DXClearUAViewBox, OPTIONAL, CALL) \
   X(66, DXSetStructureCount, OPTIONAL, CALL) \
   X(67, DXCopyStructureCount, OPTIONAL, CALL) \
   X(68, DXReadbackStructureCount, OPTIONAL, CALL) \
   X(69, DXPredCopyRegion, OPTIONAL, CALL) \
   X(70, DXCopyRegion, OPTIONAL, CALL) \
   X(71, DXPredCopy, OPTIONAL, CALL) \
   X(72, DXPredConvertRegion, OPTIONAL, CALL) \
   X(73, DXPredConvert, OPTIONAL, CALL) \
   X(74, DXResolveCopy, OPTIONAL, CALL) \
   X(75, DXPredResolveCopy, OPTIONAL, CALL) \
   X(76, DXPresentBlt, OPTIONAL, CALL) \
   X(77, DXGenMips, OPTIONAL, CALL) \
   X(78, DXTransferFromBuffer, OPTIONAL, CALL) \
   X(79, DXPredTransferFromBuffer, OPTIONAL, CALL) \
   X(80, DXDefineShaderResourceView, OPTIONAL, CALL) \
   X(81, DXDestroyShaderResourceView, OPTIONAL, CALL) \
   X(82, DXDefineRenderTargetView, OPTIONAL, CALL) \
   X(83, DXDestroyRenderTargetView, OPTIONAL, CALL) \
   X(84, DXDefineDepthStencilView, OPTIONAL, CALL) \
   X(85, DXDestroyDepthStencilView, OPTIONAL, CALL) \
   X(86, DXDefineUAView, OPTIONAL, CALL) \
   X(87, DXDestroyUAView, OPTIONAL, CALL) \
   X(88, DXDefineElementLayout, OPTIONAL, CALL) \
   X(89, DXDestroyElementLayout, OPTIONAL, CALL) \
   X(90, DXDefineBlendState, OPTIONAL, CALL) \
   X(91, DXDestroyBlendState, OPTIONAL, CALL) \
   X(92, DXDefineDepthStencilState, OPTIONAL, CALL) \
   X(93, DXDestroyDepthStencilState, OPTIONAL, CALL) \
   X(94, DXDefineRasterizerState, OPTIONAL, CALL) \
   X(95, DXDestroyRasterizerState, OPTIONAL, CALL) \
   X(96, DXDefineSamplerState, OPTIONAL, CALL) \
   X(97, DXDestroySamplerState, OPTIONAL, CALL) \
   X(98, DXDefineShader, OPTIONAL, CALL) \
   X(99, DXDestroyShader, OPTIONAL, CALL) \
   X(100, DXDefineStreamOutput, OPTIONAL, CALL) \
   X(101, DXDestroyStreamOutput, OPTIONAL, CALL) \
   X(102, DXSOSetOffset, OPTIONAL, CALL) \
   X(103, DXSOGetOffset, OPTIONAL, CALL) \
   X(104, VideoBlt, OPTIONAL, CALL) \
   X(105, ClearVideoBox, OPTIONAL, CALL) \
   X(106, DefineAsyncBuffer, OPTIONAL, OWN) \
   X(107, DestroyAsyncBuffer, OPTIONAL, OWN) \
   X(108, AsyncReadback, OPTIONAL, OWN) \
   X(109, MapAsyncBuffer, OPTIONAL, OWN) \
   X(110, UnmapAsyncBuffer, OPTIONAL, OWN) \
   X(111, InvalidateAsyncBuffer, OPTIONAL, CALL) \
   X(112, MLDefineTensorView, OPTIONAL, OWN) \
   X(113, MLDestroyTensorView, OPTIONAL, OWN) \
   X(114, MLDefineGraph, OPTIONAL, OWN) \
   X(115, MLDestroyGraph, OPTIONAL, OWN) \
   X(116, MLRunGraph, OPTIONAL, OWN)
