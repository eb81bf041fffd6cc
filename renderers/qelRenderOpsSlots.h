/*
 * Every slot of QELRenderOpsTable as (index, name), in slot order, for code
 * that fills or walks whole tables. The static_asserts keep the list and
 * the table in step.
 */
#pragma once

#include "public/qelRenderOps.h"

#include <cstddef>

/* Expands a macro given by the caller once per table slot, passing the slot's index and member
   name, so that code can fill, check or walk a whole table without spelling out its members. The
   assertions below tie the indices to the real member offsets at compile time. The list includes
   the reserved slots, so a walk that expects callable entries has to leave them out with the
   predicate at the end. Inserting a slot in the middle means renumbering the ones after it, here
   and in that predicate. */
#define QELRENDEROPS_FOR_EACH_SLOT(X) \
   X(0, PowerOn) \
   X(1, PowerOff) \
   X(2, GetQELCap) \
   X(3, DebugMarker) \
   X(4, InsertFenceAndFlush) \
   X(5, SyncToFence) \
   X(6, HasFencePassed) \
   X(7, reserved7) \
   X(8, DefineSurface) \
   X(9, DestroySurface) \
   X(10, InitSurfaceContent) \
   X(11, ZeroSurface) \
   X(12, DebugFill) \
   X(13, BasicBlt) \
   X(14, SurfaceCopy) \
   X(15, IntraSurfaceCopy) \
   X(16, StretchBlt) \
   X(17, BasicApplyChangeMap) \
   X(18, UploadSysMemToSurface) \
   X(19, DownloadSurfaceToSysMem) \
   X(20, UploadSysMemToSurfaceMS) \
   X(21, DownloadSurfaceToSysMemMS) \
   X(22, MapSurfaceBox) \
   X(23, UnmapSurfaceBox) \
   X(24, reserved24) \
   X(25, reserved25) \
   X(26, OpenSharedSurfaceHandle) \
   X(27, CloseSharedSurfaceHandle) \
   X(28, BlitSharedSurfaceToSurface) \
   X(29, BlitSurfaceToSharedSurface) \
   X(30, IsSharedSurfaceReady) \
   X(31, SyncToSharedSurfaceReady) \
   X(32, DefineContext) \
   X(33, DestroyContext) \
   X(34, DefineShader) \
   X(35, DestroyShader) \
   X(36, GenerateMipmaps) \
   X(37, DrawPrimitives) \
   X(38, Clear) \
   X(39, DefineQuery) \
   X(40, BeginQuery) \
   X(41, EndQuery) \
   X(42, GetQueryResult) \
   X(43, DestroyQuery) \
   X(44, LogicOpsBitBlt) \
   X(45, LogicOpsTransBlt) \
   X(46, LogicOpsStretchBlt) \
   X(47, LogicOpsColorFill) \
   X(48, LogicOpsAlphaBlend) \
   X(49, LogicOpsClearTypeBlend) \
   X(50, DXDraw) \
   X(51, DXDrawIndexed) \
   X(52, DXDrawInstanced) \
   X(53, DXDrawInstancedIndirect) \
   X(54, DXDrawIndexedInstanced) \
   X(55, DXDrawIndexedInstancedIndirect) \
   X(56, DXDrawAuto) \
   X(57, DXDispatch) \
   X(58, DXDispatchIndirect) \
   X(59, DXSetMinLOD) \
   X(60, DXClearRenderTargetView) \
   X(61, DXClearRenderTargetViewBox) \
   X(62, DXClearDepthStencilView) \
   X(63, DXClearUAViewUint) \
   X(64, DXClearUAViewFloat) \
   X(65, DXClearUAViewBox) \
   X(66, DXSetStructureCount) \
   X(67, DXCopyStructureCount) \
   X(68, DXReadbackStructureCount) \
   X(69, DXPredCopyRegion) \
   X(70, DXCopyRegion) \
   X(71, DXPredCopy) \
   X(72, DXPredConvertRegion) \
   X(73, DXPredConvert) \
   X(74, DXResolveCopy) \
   X(75, DXPredResolveCopy) \
   X(76, DXPresentBlt) \
   X(77, DXGenMips) \
   X(78, DXTransferFromBuffer) \
   X(79, DXPredTransferFromBuffer) \
   X(80, DXDefineShaderResourceView) \
   X(81, DXDestroyShaderResourceView) \
   X(82, DXDefineRenderTargetView) \
   X(83, DXDestroyRenderTargetView) \
   X(84, DXDefineDepthStencilView) \
   X(85, DXDestroyDepthStencilView) \
   X(86, DXDefineUAView) \
   X(87, DXDestroyUAView) \
   X(88, DXDefineElementLayout) \
   X(89, DXDestroyElementLayout) \
   X(90, DXDefineBlendState) \
   X(91, DXDestroyBlendState) \
   X(92, DXDefineDepthStencilState) \
   X(93, DXDestroyDepthStencilState) \
   X(94, DXDefineRasterizerState) \
   X(95, DXDestroyRasterizerState) \
   X(96, DXDefineSamplerState) \
   X(97, DXDestroySamplerState) \
   X(98, DXDefineShader) \
   X(99, DXDestroyShader) \
   X(100, DXDefineStreamOutput) \
   X(101, DXDestroyStreamOutput) \
   X(102, DXSOSetOffset) \
   X(103, DXSOGetOffset) \
   X(104, VideoBlt) \
   X(105, ClearVideoBox) \
   X(106, DefineAsyncBuffer) \
   X(107, DestroyAsyncBuffer) \
   X(108, AsyncReadback) \
   X(109, MapAsyncBuffer) \
   X(110, UnmapAsyncBuffer) \
   X(111, InvalidateAsyncBuffer) \
   X(112, MLDefineTensorView) \
   X(113, MLDestroyTensorView) \
   X(114, MLDefineGraph) \
   X(115, MLDestroyGraph) \
   X(116, MLRunGraph)

/* Treats the table as a plain array of pointers, which holds as long as its members are function
   pointers of the same size as void *. With 8-byte pointers, InsertFenceAndFlush at index 4 must
   sit at offset 32, and DXPredCopy at index 71 at offset 568. */
#define QELRENDEROPS_CHECK_SLOT(index, name)                                    \
   static_assert(offsetof(QELRenderOpsTable, name) == (index) * sizeof(void *));
/* Produces one assertion for each index from 0 to 116. A member moved, removed or renamed in the
   table then stops the build of a source that includes this header. The assertions cover listed
   names, so a slot appended to the end of the table has to be added to the list by hand. */
QELRENDEROPS_FOR_EACH_SLOT(QELRENDEROPS_CHECK_SLOT)
#undef QELRENDEROPS_CHECK_SLOT

/* The three slots that are empty in every table. */
static constexpr bool
QELRenderOps_IsEmptySlot(unsigned index)
{
   /* These indices repeat reserved7, reserved24 and reserved25 from the list and must change with
      them. Being constexpr, the test can also be used in compile-time conditions. */
   return index == 7 || index == 24 || index == 25;
}
