/*
 * The DX clear and copy commands of the replay: clears of views, mip
 * generation, region and whole-surface copies, conversions, resolves and
 * transfers from buffers. They call the render-ops table directly; the
 * clears and the predicated forms run on the current DX context and hand
 * the renderer its state so that it honours the bound predicate.
 *
 * Every view, sub-resource index, box, offset and pitch from the guest is
 * checked against its surfaces before anything reaches the renderer.
 */
#include "role/replay/replayDXCmds.h"
#include "role/replay/replayDXViewCmds.h"

#include "base/util.h"
#include "public/qelRenderOps.h"
#include "public/svga3d_compat.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_util.h"
#include "role/common/replayError.h"
#include "role/common/replayPayload.h"
#include "role/replay/replayFifo.h"
#include "role/replay/replaySurfaceCmds.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXContext.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/qsvgaSurface.h"

#include <cstring>

namespace {

// This is an inclusive upper bound: CheckResolve accepts a copy format from 1 to 153 and refuses 0
// and 154 onwards.
constexpr uint32 kMaxFormat = 153;
/* Written images go through this hook (mode 3: a DX copy). */
constexpr uint32 kNoteWriteMode = 3;

// The member order is the order of the payload, destination before source, while GetPair takes the
// source id first. Match the arguments by name when adding a caller, since both are plain uint32
// and a swap would compile.
struct PredCopyRegionCmd {
   uint32 dstSid, dstSubResource, srcSid, srcSubResource;
   SVGA3dVolumeCopyBox box;
};
// Four ids and indices take 16 bytes and the copy box 36, which makes 52. Take copies the payload
// bytes over the record, so any padding or added member would shift every later field; the
// assertion stops the build instead.
static_assert(sizeof(PredCopyRegionCmd) == 52);

// PredCopy and PredConvert share this record. It has no sub-resource or box, so both handlers must
// prove that the two surfaces match image for image.
struct TwoSurfacesCmd {
   uint32 dstSid, srcSid;
};
static_assert(sizeof(TwoSurfacesCmd) == 8);

// Offset and pitches count bytes in the source buffer, while destBox is in texels of the
// destination image. TransferFitsSource converts between the two.
struct TransferFromBufferCmd {
   uint32 srcSid, srcOffset, srcPitch, srcSlicePitch, destSid, destSubResource;
   SVGA3dVolumeBox destBox;
};
static_assert(sizeof(TransferFromBufferCmd) == 48);

struct ResolveCopyCmd {
   uint32 dstSid, dstSubResource, srcSid, srcSubResource, copyFormat;
};
static_assert(sizeof(ResolveCopyCmd) == 20);

// Each side carries its own box, unlike PredCopyRegionCmd, where one box describes both. The sizes
// can therefore be given in each surface's own texels when the formats differ.
struct PredConvertRegionCmd {
   uint32 dstSid, dstSubResource;
   SVGA3dVolumeBox destBox;
   uint32 srcSid, srcSubResource;
   SVGA3dVolumeBox srcBox;
};
static_assert(sizeof(PredConvertRegionCmd) == 64);

/* The two surfaces of a command, loaded; NULL after a report. */
struct Pair {
   // Both pointers are borrowed from the surface lookup and nothing here releases them. They are
   // usable only when GetPair returned TRUE; after a failure src may be set while dst is NULL.
   QSVGASurface *src;
   QSVGASurface *dst;
};

// Looks up both surfaces before loading either, so a command with one missing id causes no load.
// The same id on both sides is not refused here; PredCopy rejects it itself, and PredCopyRegion
// handles it through its overlap flag.
Bool
GetPair(uint32 cmdId, uint32 srcSid, uint32 dstSid, Pair *pair)
{
   pair->src = ReplayFifo_GetSurface(cmdId, srcSid);
   // The destination is looked up only once the source was found, so a missing source leaves dst
   // NULL too. That is why the single test of dst below covers both failures.
   pair->dst = pair->src != nullptr ? ReplayFifo_GetSurface(cmdId, dstSid) : nullptr;
   if (pair->dst == nullptr) {
      return FALSE;
   }
   QSVGASurface_Load(pair->src);
   QSVGASurface_Load(pair->dst);
   return TRUE;
}

// Callers use this to keep buffers and images apart: a transfer needs a buffer as its source, a
// resolve refuses buffers on either side, and the copies want both sides to be of one kind.
Bool
IsBuffer(const QSVGASurface *s)
{
   return s->format == SVGA3D_BUFFER;
}

// Compares the base sizes in texels, with no rounding to blocks. Use SameBlockExtents where the
// two formats may have different block sizes.
Bool
SameExtent(const QSVGASurface *a, const QSVGASurface *b)
{
   return a->width == b->width && a->height == b->height && a->depth == b->depth;
}

/*
 * Whole-surface conversions copy image for image: the same mip count, and
 * every mip of the same size in blocks of each format (a 64x64 texel
 * image of 8 bytes a texel is a 256x256 BC1 image).
 */
bool
SameBlockExtents(const QSVGASurface *a, const QSVGASurface *b)
{
   // The loop below walks the mips of a and asks b for the same level, so the counts must be equal
   // before it starts. Array size and bytes per block are not compared here; PredConvert checks
   // the array size and calls SVGA3dSurface_CanCopyBetween for the formats.
   const uint32 mips = QSVGASurface_GetImageMipCount(a);
   if (mips != QSVGASurface_GetImageMipCount(b) ||
       QSVGASurface_GetSampleCount(a) != QSVGASurface_GetSampleCount(b)) {
      return false;
   }
   const SVGA3dFormatDesc *fa = SVGA3dSurface_LookupFormat(a->format);
   const SVGA3dFormatDesc *fb = SVGA3dSurface_LookupFormat(b->format);
   // Rounds up, because a partly covered block still occupies a whole one: a 2 texel wide mip in a
   // format with 4 texel blocks gives (2 + 3) / 4 = 1 block, where plain division would give 0.
   auto blocks = [](uint32 texels, uint32 block) { return (texels + block - 1) / block; };
   // Each level is compared, as rounding can make small mips agree or differ on their own. In the
   // 64x64 against 256x256 BC1 case, level 0 gives 64 and 256 / 4 = 64 blocks, and level 6 gives 1
   // and 4 / 4 = 1.
   for (uint32 m = 0; m < mips; m++) {
      const SVGA3dExtent ea = QSVGASurface_GetMipExtent(a, m);
      const SVGA3dExtent eb = QSVGASurface_GetMipExtent(b, m);
      if (blocks(ea.width, fa->blockWidth) != blocks(eb.width, fb->blockWidth) ||
          blocks(ea.height, fa->blockHeight) != blocks(eb.height, fb->blockHeight) ||
          blocks(ea.depth, fa->blockDepth) != blocks(eb.depth, fb->blockDepth)) {
         return false;
      }
   }
   return true;
}

/* The current context of a predicated command. */
#define PREDICATED_CONTEXT(c, cmdId)                                              \
   QSVGADXContext *c = QSVGADX_GetCurrentContext();                            \
   REFUSE_IF(c == nullptr, REPLAY, cmdId);                                     \
   VERIFY(c->renderId != QELRENDEROPS_INVALID_ID)

/*
 * The source bytes a transfer of box reads from a buffer: the rows of
 * blocks of the destination format at srcPitch, the slices at
 * srcSlicePitch, from srcOffset on; they must lie inside the buffer and
 * the pitches must not overlap rows or slices.
 */
Bool
TransferFitsSource(const TransferFromBufferCmd &cmd, uint32 dstFormat, uint32 srcWidth)
{
   // An example with 4x4 blocks of 8 bytes: a 16x8x2 box has rowBytes 32, rows 2 and slices 2.
   // With srcPitch 64, sliceBytes is 64 + 32 = 96; with srcSlicePitch 128 and srcOffset 16, end is
   // 16 + 128 + 96 = 240, so the buffer needs at least 240 bytes.
   const SVGA3dVolumeBox &b = cmd.destBox;
   // An empty box reads nothing, so only the offset has to lie within the buffer, its very end
   // included. Returning here also keeps rows - 1 and slices - 1 below from wrapping round in
   // unsigned arithmetic.
   if (b.w == 0 || b.h == 0 || b.d == 0) {
      return cmd.srcOffset <= srcWidth;
   }
   const SVGA3dFormatDesc *f = SVGA3dSurface_LookupFormat(dstFormat);
   // The sums are held in 64 bits because the guest picks the offset and both pitches: a product
   // such as rows times pitch can exceed 32 bits, and a wrapped end would pass the comparison with
   // the buffer size.
   const uint64 rowBytes = (uint64)((b.w + f->blockWidth - 1) / f->blockWidth) * f->bytesPerBlock;
   const uint64 rows = (b.h + f->blockHeight - 1) / f->blockHeight;
   const uint64 slices = (b.d + f->blockDepth - 1) / f->blockDepth;
   // The pitch matters only from the second row on, so a single row may come with any srcPitch,
   // even 0. The same holds for srcSlicePitch with a single slice.
   if (rows > 1 && cmd.srcPitch < rowBytes) {
      return FALSE;
   }
   // The last row counts with its own bytes and not a full pitch, so a buffer that ends right
   // after the final block is accepted. The last slice is treated likewise in end.
   const uint64 sliceBytes = (rows - 1) * cmd.srcPitch + rowBytes;
   if (slices > 1 && cmd.srcSlicePitch < sliceBytes) {
      return FALSE;
   }
   const uint64 end = cmd.srcOffset + (slices - 1) * cmd.srcSlicePitch + sliceBytes;
   // The width of a buffer surface is its size in bytes, which is why it can be compared with a
   // byte offset. An end equal to the width is still inside.
   return end <= srcWidth;
}

/* The checks of both transfers; the destination image comes out. */
uint32
CheckTransfer(uint32 cmdId, const TransferFromBufferCmd &cmd, Pair *pair,
              SVGA3dSurfaceImageId *dstImage)
{
   // Fills pair first, because each later check reads the surfaces through it. On success the
   // caller goes on to use pair->src->renderId and dstImage; on failure neither may be used.
   REFUSE_IF(!GetPair(cmdId, cmd.srcSid, cmd.destSid, pair), REPLAY, cmdId);
   REFUSE_IF(!IsBuffer(pair->src), REPLAY, cmdId);
   // This turns the flat sub-resource index into an image id and fails for an index the surface
   // does not have. It has to come before the box check, which reads dstImage->mip.
   REFUSE_IF(
      !QSVGASurface_SubresourceToImage(pair->dst, cmd.destSubResource, dstImage), REPLAY, cmdId);
   const SVGA3dExtent base = QSVGASurface_GetExtent(pair->dst);
   // The box is held against the chosen mip of the destination before TransferFitsSource runs, so
   // the rounding up of its sizes there works on values already bounded by the image.
   REFUSE_IF(!SVGA3dUtil_IsBoxInImage(pair->dst->format, &base, dstImage->mip, &cmd.destBox),
             REPLAY, cmdId);
   REFUSE_IF(!TransferFitsSource(cmd, pair->dst->format, pair->src->width), REPLAY,
             cmdId);
   return REPLAYFIFO_CMD_DONE;
}

/* The checks of both resolves; the two images come out. */
uint32
CheckResolve(uint32 cmdId, const ResolveCopyCmd &cmd, SVGA3dSurfaceImageId *srcImage,
             SVGA3dSurfaceImageId *dstImage)
{
   // The pair stays local, as the resolves hand the renderer image ids and not the surfaces'
   // render ids.
   Pair pair;
   REFUSE_IF(!GetPair(cmdId, cmd.srcSid, cmd.dstSid, &pair), REPLAY, cmdId);
   REFUSE_IF(
      !QSVGASurface_SubresourceToImage(pair.src, cmd.srcSubResource, srcImage), REPLAY, cmdId);
   REFUSE_IF(
      !QSVGASurface_SubresourceToImage(pair.dst, cmd.dstSubResource, dstImage), REPLAY, cmdId);
   REFUSE_IF(IsBuffer(pair.src) || IsBuffer(pair.dst), REPLAY, cmdId);
   REFUSE_IF(!SameExtent(pair.src, pair.dst), REPLAY, cmdId);
   // Zero is refused along with values above the limit, so the renderer gets an explicit format in
   // each resolve and never has to choose one.
   REFUSE_IF(cmd.copyFormat == 0 || cmd.copyFormat > kMaxFormat, REPLAY, cmdId);
   return REPLAYFIFO_CMD_DONE;
}

// One record serves the render target clear and both unordered access clears. The four words stay
// raw until the handler knows whether they are floats or integers.
struct ClearViewCmd {
   uint32 viewId;
   uint32 value[4];   /* rgba or the UA values, float or uint */
};
static_assert(sizeof(ClearViewCmd) == 20);

struct ClearViewBoxCmd {
   uint32 viewId;
   uint32 value[4];
   SVGA3dVolumeBox box;
};
static_assert(sizeof(ClearViewBoxCmd) == 44);

// The two 16-bit members fill one word together, so viewId falls on offset 4 and depth on offset 8
// without padding. The view id is not the first member here, unlike in the other clear records.
struct ClearDepthStencilViewCmd {
   uint16 flags;
   uint16 stencil;
   uint32 viewId;
   float depth;
};
static_assert(sizeof(ClearDepthStencilViewCmd) == 12);

/*
 * A view a command uses, loaded (its surface may have come back since), or
 * NULL after a report: missing, or its surface is gone.
 */
template <typename Record>
Record *
UsableView(uint32 cmdId, const QSVGADXContext *c, uint32 id,
           Record *(*get)(const QSVGADXContext *, uint32), Bool (*load)(Record *))
{
   // The caller passes a matching getter and loader, and Record is deduced from both, so mixing
   // the functions of two view kinds does not compile. The returned view is borrowed from the
   // context.
   Record *v = get(c, id);
   if (v == nullptr) {
      REPORT(REPLAY, cmdId);
      return nullptr;
   }
   // The scope object lives until the function returns and so spans the load. Keep its declaration
   // ahead of the call to load.
   QSVGADXLoadScope scope;
   if (!load(v)) {
      return nullptr;
   }
   VERIFY(v->renderId != QELRENDEROPS_INVALID_ID);
   return v;
}

/* The box lies in what the view sees of its surface. */
template <typename Record>
Bool
BoxInView(const Record *v, const SVGA3dVolumeBox &box)
{
   // Call this only with a view that UsableView returned. The surface is looked up again by the
   // view's sid and must exist, which the VERIFY below insists on instead of refusing the command.
   const QSVGASurface *s = ReplayFifo_FindSurface(v->sid);
   VERIFY(s != nullptr);
   const SVGA3dExtent surfaceExtent = QSVGASurface_GetExtent(s);
   SVGA3dExtent extent;
   // The extent comes from the view's format, dimension and descriptor together with the surface's
   // own format and base size, since a view may show a part of the surface or read it in another
   // format.
   SVGA3dUtil_GetViewExtent(&extent, v->format, v->resourceDimension, v->desc, s->format,
                            &surfaceExtent);
   return SVGA3dUtil_IsBoxInExtent(&box, &extent);
}

} // namespace


/* ---- Clears and mip generation ---------------------------------------------- */

uint32
ReplayFifo_CmdDXClearRenderTargetView(const void *payload, uint32 bytes)
{
   // The size is tested before anything else, so a short payload is refused before Take copies a
   // record from it. Bytes beyond the record are tolerated.
   REFUSE_IF(bytes < sizeof(ClearViewCmd), REPLAY, SVGA_3D_CMD_DX_CLEAR_RENDERTARGET_VIEW);
   PREDICATED_CONTEXT(c, SVGA_3D_CMD_DX_CLEAR_RENDERTARGET_VIEW);
   auto cmd = ReplayPayload(payload, bytes).Take<ClearViewCmd>();
   QSVGADXRTView *v = UsableView(SVGA_3D_CMD_DX_CLEAR_RENDERTARGET_VIEW, c, cmd.viewId,
                                 QSVGADXView_GetRTView, QSVGADXView_LoadRTView);
   REFUSE_IF(v == nullptr, REPLAY, SVGA_3D_CMD_DX_CLEAR_RENDERTARGET_VIEW);
   // Copies the bits without converting them: the word 0x3F800000 becomes 1.0f. A cast of the
   // value would give 1065353216.0f instead, and reading the array through a float pointer would
   // break the aliasing rules.
   float rgba[4];
   memcpy(rgba, cmd.value, sizeof rgba);
   QELRenderOps_DXClearRenderTargetView(c->renderId, &c->state, &c->dirty, v->renderId, rgba);
   // The renderer has just been given the state and its dirty flags, so they are reset for the
   // next command to report only later changes. Resetting them before the call would hide pending
   // changes from the renderer.
   QEL3dDXContext_ClearDirty(&c->dirty);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXClearRenderTargetViewBox(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes < sizeof(ClearViewBoxCmd), REPLAY,
             SVGA_3D_CMD_DX_CLEAR_RENDERTARGET_VIEW_BOX);
   PREDICATED_CONTEXT(c, SVGA_3D_CMD_DX_CLEAR_RENDERTARGET_VIEW_BOX);
   auto cmd = ReplayPayload(payload, bytes).Take<ClearViewBoxCmd>();
   QSVGADXRTView *v = UsableView(SVGA_3D_CMD_DX_CLEAR_RENDERTARGET_VIEW_BOX, c, cmd.viewId,
                                 QSVGADXView_GetRTView, QSVGADXView_LoadRTView);
   REFUSE_IF(v == nullptr, REPLAY, SVGA_3D_CMD_DX_CLEAR_RENDERTARGET_VIEW_BOX);
   // The box check needs a loaded view, so it has to stay after UsableView and its NULL test. A
   // refused box leaves the dirty flags as they were, and the next command still passes them on.
   REFUSE_IF(!BoxInView(v, cmd.box), REPLAY, SVGA_3D_CMD_DX_CLEAR_RENDERTARGET_VIEW_BOX);
   float rgba[4];
   memcpy(rgba, cmd.value, sizeof rgba);
   QELRenderOps_DXClearRenderTargetViewBox(c->renderId, &c->state, &c->dirty, v->renderId,
                                           &cmd.box, rgba);
   QEL3dDXContext_ClearDirty(&c->dirty);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXClearDepthStencilView(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes < sizeof(ClearDepthStencilViewCmd), REPLAY,
             SVGA_3D_CMD_DX_CLEAR_DEPTHSTENCIL_VIEW);
   PREDICATED_CONTEXT(c, SVGA_3D_CMD_DX_CLEAR_DEPTHSTENCIL_VIEW);
   auto cmd = ReplayPayload(payload, bytes).Take<ClearDepthStencilViewCmd>();
   QSVGADXDSView *v = UsableView(SVGA_3D_CMD_DX_CLEAR_DEPTHSTENCIL_VIEW, c, cmd.viewId,
                                 QSVGADXView_GetDSView, QSVGADXView_LoadDSView);
   REFUSE_IF(v == nullptr, REPLAY, SVGA_3D_CMD_DX_CLEAR_DEPTHSTENCIL_VIEW);
   // No bit copy is needed here, since the record already declares depth as a float and the
   // stencil value as an integer.
   QELRenderOps_DXClearDepthStencilView(c->renderId, &c->state, &c->dirty, cmd.flags,
                                        cmd.stencil, v->renderId, cmd.depth);
   QEL3dDXContext_ClearDirty(&c->dirty);
   return REPLAYFIFO_CMD_DONE;
}


namespace {

// Shared body of the integer and float clears, which differ only in how they read the same 16
// value bytes. cmdId must be the command that arrived, because the reports name it.
uint32
ClearUAView(uint32 cmdId, const void *payload, uint32 bytes, Bool asFloat)
{
   REFUSE_IF(bytes < sizeof(ClearViewCmd), REPLAY, cmdId);
   PREDICATED_CONTEXT(c, cmdId);
   auto cmd = ReplayPayload(payload, bytes).Take<ClearViewCmd>();
   QSVGADXUAView *v = UsableView(cmdId, c, cmd.viewId, QSVGADXView_GetUAView,
                                 QSVGADXView_LoadUAView);
   REFUSE_IF(v == nullptr, REPLAY, cmdId);
   if (asFloat) {
      float value[4];
      memcpy(value, cmd.value, sizeof value);
      QELRenderOps_DXClearUAViewFloat(c->renderId, &c->state, &c->dirty, v->renderId, value);
   } else {
      // The integer form passes the payload words on unchanged; the float form above needs its own
      // array only to give the same bits a float type.
      QELRenderOps_DXClearUAViewUint(c->renderId, &c->state, &c->dirty, v->renderId, cmd.value);
   }
   QEL3dDXContext_ClearDirty(&c->dirty);
   return REPLAYFIFO_CMD_DONE;
}

} // namespace


uint32
ReplayFifo_CmdDXClearUAViewUint(const void *payload, uint32 bytes)
{
   return ClearUAView(SVGA_3D_CMD_DX_CLEAR_UA_VIEW_UINT, payload, bytes, FALSE);
}


uint32
ReplayFifo_CmdDXClearUAViewFloat(const void *payload, uint32 bytes)
{
   return ClearUAView(SVGA_3D_CMD_DX_CLEAR_UA_VIEW_FLOAT, payload, bytes, TRUE);
}


uint32
ReplayFifo_CmdDXClearUAViewBox(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes < sizeof(ClearViewBoxCmd), REPLAY, SVGA_3D_CMD_DX_CLEAR_UA_VIEW_BOX);
   PREDICATED_CONTEXT(c, SVGA_3D_CMD_DX_CLEAR_UA_VIEW_BOX);
   auto cmd = ReplayPayload(payload, bytes).Take<ClearViewBoxCmd>();
   QSVGADXUAView *v = UsableView(SVGA_3D_CMD_DX_CLEAR_UA_VIEW_BOX, c, cmd.viewId,
                                 QSVGADXView_GetUAView, QSVGADXView_LoadUAView);
   REFUSE_IF(v == nullptr, REPLAY, SVGA_3D_CMD_DX_CLEAR_UA_VIEW_BOX);
   /* A volume view is cleared over its whole depth. */
   REFUSE_IF(v->resourceDimension == QSVGADX_DIM_TEXTURE3D &&
                (cmd.box.z != 0 || cmd.box.d != v->desc[2]), REPLAY,
             SVGA_3D_CMD_DX_CLEAR_UA_VIEW_BOX);
   REFUSE_IF(!BoxInView(v, cmd.box), REPLAY, SVGA_3D_CMD_DX_CLEAR_UA_VIEW_BOX);
   // The value is passed as raw words, as in the integer clear, with no float conversion on this
   // side.
   QELRenderOps_DXClearUAViewBox(c->renderId, &c->state, &c->dirty, v->renderId, &cmd.box,
                                 cmd.value);
   QEL3dDXContext_ClearDirty(&c->dirty);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXGenMips(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   // Take runs before the size is known to suffice, and a short payload shows up in Failed().
   // viewId must therefore not be used until the next line has passed.
   const uint32 viewId = in.Take<uint32>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_DX_GENMIPS);
   PREDICATED_CONTEXT(c, SVGA_3D_CMD_DX_GENMIPS);
   QSVGADXSRView *v = UsableView(SVGA_3D_CMD_DX_GENMIPS, c, viewId, QSVGADXView_GetSRView,
                                 QSVGADXView_LoadSRView);
   REFUSE_IF(v == nullptr, REPLAY, SVGA_3D_CMD_DX_GENMIPS);
   QELRenderOps_DXGenMips(c->renderId, &c->state, &c->dirty, v->renderId);
   return REPLAYFIFO_CMD_DONE;
}


/* ---- Copies, conversions, resolves, transfers ----------------------------------- */

uint32
ReplayFifo_CmdDXPredCopyRegion(const void *payload, uint32 bytes)
{
   // This handler wants exactly 52 bytes, where the others in this group accept a longer payload.
   REFUSE_IF(bytes != sizeof(PredCopyRegionCmd), REPLAY, SVGA_3D_CMD_DX_PRED_COPY_REGION);
   PREDICATED_CONTEXT(c, SVGA_3D_CMD_DX_PRED_COPY_REGION);
   auto cmd = ReplayPayload(payload, bytes).Take<PredCopyRegionCmd>();
   Pair p;
   REFUSE_IF(!GetPair(SVGA_3D_CMD_DX_PRED_COPY_REGION, cmd.srcSid, cmd.dstSid, &p), REPLAY,
             SVGA_3D_CMD_DX_PRED_COPY_REGION);
   // Two buffers or two images may be copied, but not one to the other; moving buffer bytes into
   // an image is the job of the transfer commands.
   REFUSE_IF(IsBuffer(p.src) != IsBuffer(p.dst), REPLAY, SVGA_3D_CMD_DX_PRED_COPY_REGION);
   SVGA3dSurfaceImageId srcImage, dstImage;
   REFUSE_IF(!QSVGASurface_SubresourceToImage(p.src, cmd.srcSubResource, &srcImage), REPLAY,
             SVGA_3D_CMD_DX_PRED_COPY_REGION);
   REFUSE_IF(!QSVGASurface_SubresourceToImage(p.dst, cmd.dstSubResource, &dstImage), REPLAY,
             SVGA_3D_CMD_DX_PRED_COPY_REGION);
   const SVGA3dExtent srcBase = QSVGASurface_GetExtent(p.src);
   const SVGA3dExtent dstBase = QSVGASurface_GetExtent(p.dst);
   // The box is checked on both sides at the mips found above, so both index conversions must have
   // succeeded first. The base sizes are passed because the check works out the mip sizes itself.
   REFUSE_IF(!SVGA3dUtil_IsCopyBoxValid(p.src->format, p.dst->format, &srcBase,
                                        &dstBase, srcImage.mip, dstImage.mip,
                                        &cmd.box), REPLAY,
             SVGA_3D_CMD_DX_PRED_COPY_REGION);
   // Overlap needs the same surface, the same sub-resource and boxes that meet. A copy from mip 0
   // to mip 1 of one surface gives FALSE even with equal coordinates. The copy is not refused; the
   // flag tells the renderer that source and destination share texels.
   const Bool overlap = p.src == p.dst && cmd.srcSubResource == cmd.dstSubResource &&
                        SVGA3dUtil_CopyBoxOverlaps(&cmd.box);
   QELRenderOps_DXPredCopyRegion(c->renderId, &c->state, &c->dirty, &srcImage, &dstImage,
                                 &cmd.box, overlap);
   // Noted only after all the checks and the copy call, so a refused command does not mark the
   // destination as written.
   ReplayFifo_NoteSurfaceWrite(cmd.dstSid, kNoteWriteMode, 0);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXPredCopy(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes < sizeof(TwoSurfacesCmd), REPLAY, SVGA_3D_CMD_DX_PRED_COPY);
   PREDICATED_CONTEXT(c, SVGA_3D_CMD_DX_PRED_COPY);
   auto cmd = ReplayPayload(payload, bytes).Take<TwoSurfacesCmd>();
   Pair p;
   REFUSE_IF(!GetPair(SVGA_3D_CMD_DX_PRED_COPY, cmd.srcSid, cmd.dstSid, &p), REPLAY,
             SVGA_3D_CMD_DX_PRED_COPY);
   /* A whole copy names two surfaces; onto itself every region would overlap. */
   REFUSE_IF(p.src == p.dst, REPLAY, SVGA_3D_CMD_DX_PRED_COPY);
   REFUSE_IF(IsBuffer(p.src) != IsBuffer(p.dst), REPLAY, SVGA_3D_CMD_DX_PRED_COPY);
   // The copy goes out with two render ids and no sub-resource list, so each difference in array
   // size, extent, mip count or sample count has to be caught here, before the call.
   REFUSE_IF(p.src->arraySize != p.dst->arraySize, REPLAY, SVGA_3D_CMD_DX_PRED_COPY);
   REFUSE_IF(!SameExtent(p.src, p.dst), REPLAY, SVGA_3D_CMD_DX_PRED_COPY);
   /* Every image of one is an image of the other, of the same bytes. */
   REFUSE_IF(
      QSVGASurface_GetImageMipCount(p.src) != QSVGASurface_GetImageMipCount(p.dst) ||
         QSVGASurface_GetSampleCount(p.src) != QSVGASurface_GetSampleCount(p.dst) ||
         !QELRenderOps_IsCompatibleCopyFormat(p.src->format, p.dst->format), REPLAY,
      SVGA_3D_CMD_DX_PRED_COPY);
   QELRenderOps_DXPredCopy(c->renderId, &c->state, &c->dirty, p.src->renderId, p.dst->renderId);
   ReplayFifo_NoteSurfaceWrite(cmd.dstSid, kNoteWriteMode, 0);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXTransferFromBuffer(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes < sizeof(TransferFromBufferCmd), REPLAY,
             SVGA_3D_CMD_DX_TRANSFER_FROM_BUFFER);
   auto cmd = ReplayPayload(payload, bytes).Take<TransferFromBufferCmd>();
   Pair p;
   SVGA3dSurfaceImageId dstImage;
   // CheckTransfer has already reported the reason, so the handler only passes the failure on and
   // does not report it again.
   if (CheckTransfer(SVGA_3D_CMD_DX_TRANSFER_FROM_BUFFER, cmd, &p, &dstImage) !=
       REPLAYFIFO_CMD_DONE) {
      return REPLAYFIFO_CMD_FAILED;
   }
   /* A renderer without the slot cannot do it for the guest. */
   REFUSE_IF(!QELRenderOps_GetQELCap(QEL_CAP_TRANSFER_FROM_BUFFER), REPLAY,
             SVGA_3D_CMD_DX_TRANSFER_FROM_BUFFER);
   // This form takes no context, state or dirty flags, so it works with no current DX context and
   // is not subject to a predicate.
   QELRenderOps_DXTransferFromBuffer(p.src->renderId, cmd.srcOffset, cmd.srcPitch,
                                     cmd.srcSlicePitch, &dstImage, &cmd.destBox);
   ReplayFifo_NoteSurfaceWrite(cmd.destSid, kNoteWriteMode, 0);
   return REPLAYFIFO_CMD_DONE;
}


// Does the same checks as the plain transfer through CheckTransfer, but needs a current context,
// whose state goes along with the call.
uint32
ReplayFifo_CmdDXPredTransferFromBuffer(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes < sizeof(TransferFromBufferCmd), REPLAY,
             SVGA_3D_CMD_DX_PRED_TRANSFER_FROM_BUFFER);
   PREDICATED_CONTEXT(c, SVGA_3D_CMD_DX_PRED_TRANSFER_FROM_BUFFER);
   auto cmd = ReplayPayload(payload, bytes).Take<TransferFromBufferCmd>();
   Pair p;
   SVGA3dSurfaceImageId dstImage;
   if (CheckTransfer(SVGA_3D_CMD_DX_PRED_TRANSFER_FROM_BUFFER, cmd, &p, &dstImage) !=
       REPLAYFIFO_CMD_DONE) {
      return REPLAYFIFO_CMD_FAILED;
   }
   QELRenderOps_DXPredTransferFromBuffer(c->renderId, &c->state, &c->dirty, p.src->renderId,
                                         cmd.srcOffset, cmd.srcPitch, cmd.srcSlicePitch,
                                         &dstImage, &cmd.destBox);
   QEL3dDXContext_ClearDirty(&c->dirty);
   return REPLAYFIFO_CMD_DONE;
}


// Runs without a context, like the plain buffer transfer. The images that CheckResolve fills in
// already name their surfaces, so no render id is passed.
uint32
ReplayFifo_CmdDXResolveCopy(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes < sizeof(ResolveCopyCmd), REPLAY, SVGA_3D_CMD_DX_RESOLVE_COPY);
   auto cmd = ReplayPayload(payload, bytes).Take<ResolveCopyCmd>();
   SVGA3dSurfaceImageId srcImage, dstImage;
   if (CheckResolve(SVGA_3D_CMD_DX_RESOLVE_COPY, cmd, &srcImage, &dstImage) !=
       REPLAYFIFO_CMD_DONE) {
      return REPLAYFIFO_CMD_FAILED;
   }
   QELRenderOps_DXResolveCopy(&srcImage, &dstImage, cmd.copyFormat);
   ReplayFifo_NoteSurfaceWrite(cmd.dstSid, kNoteWriteMode, 0);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXPredResolveCopy(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes < sizeof(ResolveCopyCmd), REPLAY, SVGA_3D_CMD_DX_PRED_RESOLVE_COPY);
   // The context is fetched before the payload is taken, so without a current context the command
   // is refused before any surface is looked up or loaded.
   PREDICATED_CONTEXT(c, SVGA_3D_CMD_DX_PRED_RESOLVE_COPY);
   auto cmd = ReplayPayload(payload, bytes).Take<ResolveCopyCmd>();
   SVGA3dSurfaceImageId srcImage, dstImage;
   if (CheckResolve(SVGA_3D_CMD_DX_PRED_RESOLVE_COPY, cmd, &srcImage, &dstImage) !=
       REPLAYFIFO_CMD_DONE) {
      return REPLAYFIFO_CMD_FAILED;
   }
   QELRenderOps_DXPredResolveCopy(c->renderId, &c->state, &c->dirty, &srcImage, &dstImage,
                                  cmd.copyFormat);
   ReplayFifo_NoteSurfaceWrite(cmd.dstSid, kNoteWriteMode, 0);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXPredConvertRegion(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes < sizeof(PredConvertRegionCmd), REPLAY,
             SVGA_3D_CMD_DX_PRED_CONVERT_REGION);
   PREDICATED_CONTEXT(c, SVGA_3D_CMD_DX_PRED_CONVERT_REGION);
   auto cmd = ReplayPayload(payload, bytes).Take<PredConvertRegionCmd>();
   Pair p;
   REFUSE_IF(
      !GetPair(SVGA_3D_CMD_DX_PRED_CONVERT_REGION, cmd.srcSid, cmd.dstSid, &p), REPLAY,
      SVGA_3D_CMD_DX_PRED_CONVERT_REGION);
   SVGA3dSurfaceImageId srcImage, dstImage;
   REFUSE_IF(!QSVGASurface_SubresourceToImage(p.src, cmd.srcSubResource, &srcImage), REPLAY,
             SVGA_3D_CMD_DX_PRED_CONVERT_REGION);
   REFUSE_IF(!QSVGASurface_SubresourceToImage(p.dst, cmd.dstSubResource, &dstImage), REPLAY,
             SVGA_3D_CMD_DX_PRED_CONVERT_REGION);
   const SVGA3dExtent srcBase = QSVGASurface_GetExtent(p.src);
   const SVGA3dExtent dstBase = QSVGASurface_GetExtent(p.dst);
   // Decides from flags, formats and base sizes whether the two surfaces can be converted at all;
   // the boxes are only worth checking after that.
   REFUSE_IF(!SVGA3dSurface_CanCopyBetween(p.src->flags, p.src->format, &srcBase,
                                           p.dst->flags, p.dst->format, &dstBase), REPLAY,
             SVGA_3D_CMD_DX_PRED_CONVERT_REGION);
   // Both boxes go into one call, so they can be checked against each other as well as against the
   // chosen mips.
   REFUSE_IF(!SVGA3dUtil_AreCopyBoxesValid(p.src->format, p.dst->format, &srcBase,
                                           &dstBase, srcImage.mip, dstImage.mip,
                                           &cmd.srcBox, &cmd.destBox), REPLAY,
             SVGA_3D_CMD_DX_PRED_CONVERT_REGION);
   QELRenderOps_DXPredConvertRegion(c->renderId, &c->state, &c->dirty, &srcImage, &dstImage,
                                    &cmd.srcBox, &cmd.destBox);
   ReplayFifo_NoteSurfaceWrite(cmd.dstSid, kNoteWriteMode, 0);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXPredConvert(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes < sizeof(TwoSurfacesCmd), REPLAY, SVGA_3D_CMD_DX_PRED_CONVERT);
   PREDICATED_CONTEXT(c, SVGA_3D_CMD_DX_PRED_CONVERT);
   auto cmd = ReplayPayload(payload, bytes).Take<TwoSurfacesCmd>();
   Pair p;
   REFUSE_IF(!GetPair(SVGA_3D_CMD_DX_PRED_CONVERT, cmd.srcSid, cmd.dstSid, &p), REPLAY,
             SVGA_3D_CMD_DX_PRED_CONVERT);
   const SVGA3dExtent srcBase = QSVGASurface_GetExtent(p.src);
   const SVGA3dExtent dstBase = QSVGASurface_GetExtent(p.dst);
   REFUSE_IF(!SVGA3dSurface_CanCopyBetween(p.src->flags, p.src->format, &srcBase,
                                           p.dst->flags, p.dst->format, &dstBase), REPLAY,
             SVGA_3D_CMD_DX_PRED_CONVERT);
   REFUSE_IF(p.src->arraySize != p.dst->arraySize, REPLAY, SVGA_3D_CMD_DX_PRED_CONVERT);
   // This adds what the checks above leave open: equal mip and sample counts, and equal block
   // counts at each level. SameExtent would be too strict here, as it would refuse the 64x64 and
   // 256x256 BC1 pair.
   REFUSE_IF(!SameBlockExtents(p.src, p.dst), REPLAY, SVGA_3D_CMD_DX_PRED_CONVERT);
   QELRenderOps_DXPredConvert(c->renderId, &c->state, &c->dirty, p.src->renderId,
                              p.dst->renderId);
   ReplayFifo_NoteSurfaceWrite(cmd.dstSid, kNoteWriteMode, 0);
   return REPLAYFIFO_CMD_DONE;
}
