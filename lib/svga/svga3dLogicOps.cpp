/*
 * The logic-op blit and the alpha blend on images in system memory.
 */
#include "public/svga3d_logicops.h"

#include "base/raster.h"
#include "lib/svga/svga3dBltInt.h"
#include "lib/svga/svgaTile.h"
#include "public/qelStatsInfo.h"

#include <algorithm>
#include <atomic>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#ifdef QEL_STATS
QELSTAT_DEFINE_COUNTER(alphaBlendDest, "SVGA3dLogicOps_AlphaBlend_Dest");
QELSTAT_DEFINE_COUNTER(alphaBlendCopy, "SVGA3dLogicOps_AlphaBlend_Copy");
/* Blends that ran four texels at a time, and those with texels done one by one. */
QELSTAT_DEFINE_COUNTER(alphaBlendGenericSSE, "SVGA3dLogicOps_AlphaBlend_GenericSSE");
QELSTAT_DEFINE_COUNTER(alphaBlendGenericC, "SVGA3dLogicOps_AlphaBlend_GenericC");
// Callers use this macro so that they need no conditional code of their own. Without QEL_STATS the
// counters do not exist, and the macro drops its argument unevaluated.
#define LOGICOPS_COUNT(counter) QELSTAT_INC(counter)
#else
#define LOGICOPS_COUNT(counter) ((void)0)
#endif

/* Bytes of the staging row of a depth-converting blit. */
const uint32 kStagingBytes = 16384;

// The images must have passed SVGA3dImage_IsValid first, since their extents are read here.
// Limiting the box to slice 0 lets the callers address rows without the slice pitch.
void
CheckBox(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, const SVGA3dVolumeCopyBox *box)
{
   VERIFY(box != NULL);
   VERIFY(box->z == 0 && box->srcz == 0 && box->d == 1);
   SVGA3dExtent srcExtent = SVGA3dImage_Extent(src);
   SVGA3dExtent dstExtent = SVGA3dImage_Extent(dst);
   VERIFY(SVGA3dUtil_IsCopyBoxInExtents(box, &srcExtent, &dstExtent));
}

/* (t + (t >> 8)) >> 8 with t = x + 128: x / 255 rounded, exact for x <= 255 * 255. */
inline uint32
Div255(uint32 x)
{
   // For x = 255 * 128 = 32640, t is 32768 and the result is (32768 + 128) >> 8 = 128.
   uint32 t = x + 128;
   return (t + (t >> 8)) >> 8;
}

// The source colour is taken as already multiplied by its own alpha, so it is scaled by a alone,
// while the destination is reduced by ea. With a = 128, s = 200, d = 100 and no source alpha, this
// gives 100 + 100 - 50 = 150. The fourth byte is blended like the others.
inline void
BlendTexel(const uint8 *s, uint8 *d, uint32 a, Bool useSourceAlpha)
{
   uint32 sa = useSourceAlpha ? s[3] : 255;
   uint32 ea = Div255(sa * a);
   for (uint32 c = 0; c < 4; c++) {
      // ea is at most 255, so the amount subtracted cannot exceed d[c] and the unsigned sum does
      // not wrap. It can pass 255 when a colour is larger than its alpha, hence the clamp.
      uint32 v = Div255(s[c] * a) + d[c] - Div255(ea * d[c]);
      d[c] = (uint8)std::min(v, 255u);
   }
}

#if defined(__SSE2__)
// The largest input, 255 * 255 = 65025, grows to 65153 and then to 65407, which still fits a
// 16-bit lane. The shifts must be logical because such values have the top bit set.
inline __m128i
Div255x8(__m128i x)
{
   __m128i t = _mm_add_epi16(x, _mm_set1_epi16(128));
   return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

/* Two texels in 16-bit lanes. */
inline __m128i
BlendPair(__m128i s, __m128i d, __m128i a, Bool useSourceAlpha)
{
   // The selector 0xff copies word 3 of each half, the alpha of that texel, over its four lanes.
   __m128i sa = useSourceAlpha
                   ? _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xff), 0xff)
                   : _mm_set1_epi16(255);
   __m128i ea = Div255x8(_mm_mullo_epi16(sa, a));
   __m128i scaled = Div255x8(_mm_mullo_epi16(s, a));
   __m128i kept = _mm_sub_epi16(d, Div255x8(_mm_mullo_epi16(ea, d)));
   // Lanes may reach 510 here. BlendRowSSE clamps them when it packs to bytes, which matches the
   // std::min in BlendTexel.
   return _mm_add_epi16(scaled, kept);
}

/* Four texels a step; returns the texels done. */
uint32
BlendRowSSE(const uint8 *s, uint8 *d, uint32 w, uint32 a, Bool useSourceAlpha)
{
   const __m128i zero = _mm_setzero_si128();
   const __m128i alpha = _mm_set1_epi16((short)a);
   uint32 i = 0;
   // The remaining zero to three texels are left to the caller, so nothing is read or written past
   // the row.
   for (; i + 4 <= w; i += 4) {
      __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 4 * (size_t)i));
      __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + 4 * (size_t)i));
      __m128i lo = BlendPair(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(dv, zero), alpha,
                             useSourceAlpha);
      __m128i hi = BlendPair(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(dv, zero), alpha,
                             useSourceAlpha);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 4 * (size_t)i), _mm_packus_epi16(lo, hi));
   }
   return i;
}
#endif

} // namespace

uint32
SVGA3dLogicOps_RasterOp(uint16 logicOp, uint16 rop3)
{
   VERIFY(logicOp >= SVGA3D_LOGICOP_COPY && logicOp <= SVGA3D_LOGICOP_ROP3);
   ASSERT((rop3 & 0xff00) == 0 || rop3 == SVGA3D_LOGICOP_ROP3_NONE);
   switch (logicOp) {
   case SVGA3D_LOGICOP_COPY:
      return RASTER_GX_COPY;
   case SVGA3D_LOGICOP_NOT:
      return RASTER_GX_INVERT;
   case SVGA3D_LOGICOP_AND:
      return RASTER_GX_AND;
   case SVGA3D_LOGICOP_OR:
      return RASTER_GX_OR;
   case SVGA3D_LOGICOP_XOR:
      return RASTER_GX_XOR;
   case SVGA3D_LOGICOP_NXOR:
      return RASTER_GX_EQUIV;
   default:
      // The value is used as an offset from RASTER_ROP3_BASE and so must fit a byte. The assertion
      // above also lets SVGA3D_LOGICOP_ROP3_NONE through, so the range is checked again.
      VERIFY(rop3 <= 0xff);
      return RASTER_ROP3_BASE + rop3;
   }
}

void
SVGA3dLogicOps_BitBlt(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, uint16 logicOp,
                      uint16 rop3, const SVGA3dVolumeCopyBox *box)
{
   VERIFY(SVGA3dImage_IsValid(src) && SVGA3dImage_IsValid(dst));
   VERIFY(SVGA3dSurface_IsLogicOpsFormat(src->format) &&
          SVGA3dSurface_IsLogicOpsFormat(dst->format));
   VERIFY(src->depth == 1 && dst->depth == 1);
   CheckBox(src, dst, box);

   uint32 rop = SVGA3dLogicOps_RasterOp(logicOp, rop3);
   uint32 srcDepth = SVGA3dBlt_RasterDepth(src->format);
   uint32 dstDepth = SVGA3dBlt_RasterDepth(dst->format);
   uint32 dstBytes = SVGA3dSurface_GetTexelBytes(dst->format);
   ASSERT(srcDepth != 0 && dstDepth != 0 && dstBytes != 0);

   // Equal depths need no conversion, so the raster operation works directly on the two images.
   if (srcDepth == dstDepth) {
      Raster_RectROPCopy(static_cast<uint8 *>(dst->data), dst->rowPitch,
                         static_cast<const uint8 *>(src->data), src->rowPitch, dstBytes,
                         box->srcx, box->srcy, rop, box->x, box->y, box->w, box->h);
      return;
   }
   if (srcDepth == 8 || dstDepth == 8) {
      /* Palette indices and alpha have no conversion to or from colour. */
      return;
   }

   alignas(16) uint8 staging[kStagingBytes];
   // The pitch is that of the whole box, but staging holds just one row at a time, so it is not
   // used to step between rows.
   uint32 stagingPitch = Clamped_Mul32(box->w, dstBytes);
   SVGATileWalk tile;
   // The limit is in destination texels: with 4-byte texels a tile is at most 4096 wide. The calls
   // below pass a height of 1, so the walk has to deliver single-row tiles.
   for (Bool more = SVGATile_Begin(&tile, box->w, box->h, kStagingBytes / dstBytes); more;
        more = SVGATile_Next(&tile)) {
      // Conversion comes first because the raster operation must combine bits of the same depth.
      // tile.x and tile.y are offsets into the box and are added to both origins.
      Raster_ConvertPixels(staging, stagingPitch, dstDepth,
                           static_cast<const uint8 *>(src->data), src->rowPitch, srcDepth, NULL,
                           box->srcx + tile.x, box->srcy + tile.y, 0, 0, tile.w, 1);
      Raster_RectROPCopy(static_cast<uint8 *>(dst->data), dst->rowPitch, staging, stagingPitch,
                         dstBytes, 0, 0, rop, box->x + tile.x, box->y + tile.y, tile.w, 1);
   }
}

void
SVGA3dLogicOps_AlphaBlend(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                          uint32 constantAlpha, uint8 useSourceAlpha,
                          const SVGA3dVolumeCopyBox *box)
{
   VERIFY(SVGA3dImage_IsValid(src) && SVGA3dImage_IsValid(dst));
   VERIFY(SVGA3dBlt_BitCompatible(src->format, SVGA3D_A8R8G8B8));
   VERIFY(SVGA3dBlt_BitCompatible(dst->format, SVGA3D_X8R8G8B8) ||
          SVGA3dBlt_BitCompatible(dst->format, SVGA3D_A8R8G8B8));
   CheckBox(src, dst, box);

   Bool perPixel = useSourceAlpha != 0;
   // With source alpha a constant of 0 is not short-cut, but it takes the general path to the same
   // end: both products are 0 and the destination keeps its value.
   if (constantAlpha == 0 && !perPixel) {
      LOGICOPS_COUNT(alphaBlendDest);
      return;
   }
   // At full opacity without source alpha the blend reduces to s + d - d, so a plain copy can
   // replace it.
   if (constantAlpha >= 255 && !perPixel) {
      LOGICOPS_COUNT(alphaBlendCopy);
      SVGA3dBlt_BltImage(src, dst, box);
      return;
   }

   // Larger constants count as opaque. The limit also keeps the products within 255 * 255, which
   // Div255 and the 16-bit lanes depend on.
   uint32 a = std::min(constantAlpha, 255u);
#if defined(__SSE2__)
   // Counted once per call, not per row. A width of 6 raises both counters, for one step of four
   // texels and two single ones.
   if (box->w >= 4) {
      LOGICOPS_COUNT(alphaBlendGenericSSE);
   }
   if (box->w % 4 != 0) {
      LOGICOPS_COUNT(alphaBlendGenericC);
   }
#else
   LOGICOPS_COUNT(alphaBlendGenericC);
#endif
   for (uint32 j = 0; j < box->h; j++) {
      const uint8 *s = SVGA3dBlt_SrcTexel(src, box->srcx, box->srcy + j, 4);
      uint8 *d = SVGA3dBlt_DstTexel(dst, box->x, box->y + j, 4);
      uint32 i = 0;
#if defined(__SSE2__)
      i = BlendRowSSE(s, d, box->w, a, perPixel);
#endif
      // Continues where the vector loop stopped: for a width of 10 it handles texels 8 and 9.
      // Without SSE2 it does the whole row.
      for (; i < box->w; i++) {
         BlendTexel(s + 4 * (size_t)i, d + 4 * (size_t)i, a, perPixel);
      }
   }
}

#ifdef QEL_STATS
// Reports the two shortcut counters. Each load is atomic by itself, but the pair is no common
// snapshot if blends run at the same time.
void
SVGA3dLogicOps_GetStats(SVGA3dLogicOpsStats *out)
{
   ASSERT(out != NULL);
   out->alphaBlendDest = __atomic_load_n(&qelStat_alphaBlendDest, __ATOMIC_RELAXED);
   out->alphaBlendCopy = __atomic_load_n(&qelStat_alphaBlendCopy, __ATOMIC_RELAXED);
}
#endif
