/*
 * Blit engine throughput on 1024x1024 images: a same-format copy (one run
 * and row by row), converting copies of the fixed, raster, video and
 * per-texel kinds and the alpha blend, beside memcpy of the same bytes.
 * The per-texel conversions also run as the plain SDraw_GetRaw/PutRaw
 * loop that defines them (the "Reference" rows), for the figure beside it.
 */
#include "public/svga3d_blt.h"
#include "public/svga3d_draw.h"
#include "public/svga3d_logicops.h"
#include "public/svga3d_util.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Times whole-image operations with Google Benchmark. Each function builds its buffers once,
// outside the timed loop, then repeats one full-size operation and makes the compiler treat the
// written memory as observed. The registrations at the end pass format pairs to Blt and Reference,
// and a pair registered under one name in both gives two rows to compare. Pixel results are not
// checked here.
const uint32 kSize = 1024;

// img.data points into bytes, so resizing bytes or copying the struct would leave img pointing at
// the old storage.
struct Image {
   std::vector<uint8> bytes;
   SVGA3dBltImage img;

   Image(uint32 format, uint32 padRow = 0)
   {
      const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(format);
      SVGA3dExtent extent = { kSize, kSize, 1 };
      img = SVGA3dBltImage{};
      img.format = format;
      img.width = img.height = kSize;
      img.depth = 1;
      // The padding widens the stride, not the image: 1024 texels of 4 bytes with padRow 64 give a
      // pitch of 4160. slicePitch must be computed after this, since it depends on the padded
      // pitch.
      img.rowPitch = SVGA3dSurface_GetRowPitch(desc, &extent) + padRow;
      img.slicePitch = SVGA3dSurface_GetImageSize(desc, &extent, img.rowPitch);
      bytes.resize(img.slicePitch);
      // The fixed seed gives every run the same bytes. Read as floats, they can also be NaNs,
      // infinities or denormals.
      std::mt19937 rng(1);
      for (uint8 &b : bytes) {
         b = (uint8)rng();
      }
      img.data = bytes.data();
   }
};

void
Blt(benchmark::State &state, uint32 srcFormat, uint32 dstFormat, uint32 padRow)
{
   Image src(srcFormat, padRow);
   Image dst(dstFormat, padRow);
   SVGA3dVolumeCopyBox box = { 0, 0, 0, kSize, kSize, 1, 0, 0, 0 };
   for (auto _ : state) {
      SVGA3dBlt_BltImage(&src.img, &dst.img, &box);
      benchmark::ClobberMemory();
   }
   // Counts destination bytes without row padding. Dividing last avoids early truncation: a block
   // two texels wide holding 4 bytes counts as 2 bytes a texel.
   state.SetBytesProcessed((int64_t)state.iterations() * kSize * kSize *
                           SVGA3dSurface_LookupFormat(dstFormat)->bytesPerBlock /
                           SVGA3dSurface_LookupFormat(dstFormat)->blockWidth);
   state.SetLabel(SVGA3dBlt_PathName(SVGA3dBlt_ChoosePath(srcFormat, dstFormat)));
   // The inverted rate is in seconds per texel: 2 ms an image gives about 1.9e-9, which the
   // console shows with an n suffix.
   state.counters["ns_per_texel"] = benchmark::Counter(
      (double)kSize * kSize, benchmark::Counter::kIsIterationInvariantRate |
                                benchmark::Counter::kInvert);
}

/* The per-texel path as its definition reads: SDraw_GetRaw then SDraw_PutRaw. */
void
Reference(benchmark::State &state, uint32 srcFormat, uint32 dstFormat)
{
   Image src(srcFormat);
   Image dst(dstFormat);
   const SVGA3dFormatDesc *sd = SVGA3dSurface_LookupFormat(srcFormat);
   const SVGA3dFormatDesc *dd = SVGA3dSurface_LookupFormat(dstFormat);
   for (auto _ : state) {
      for (uint32 y = 0; y < kSize; y++) {
         const uint8 *s = src.bytes.data() + (size_t)y * src.img.rowPitch;
         uint8 *d = dst.bytes.data() + (size_t)y * dst.img.rowPitch;
         for (uint32 x = 0; x < kSize; x++) {
            // Stepping bytesPerBlock for each x is right only for formats with 1x1 blocks, so
            // packed or planar video formats do not fit this loop.
            SDrawColor c = SDraw_GetRaw(s + (size_t)x * sd->bytesPerBlock, sd);
            SDraw_PutRaw(d + (size_t)x * dd->bytesPerBlock, dd, &c);
         }
      }
      benchmark::ClobberMemory();
   }
   state.counters["ns_per_texel"] = benchmark::Counter(
      (double)kSize * kSize, benchmark::Counter::kIsIterationInvariantRate |
                                benchmark::Counter::kInvert);
}

void
BM_Memcpy(benchmark::State &state)
{
   // 4 MiB, as much as an unpadded image of 4-byte texels. Filling both vectors here touches their
   // pages before timing starts.
   std::vector<uint8> a(kSize * kSize * 4, 1), b(kSize * kSize * 4);
   for (auto _ : state) {
      memcpy(b.data(), a.data(), a.size());
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * a.size());
}

void
BM_AlphaBlend(benchmark::State &state)
{
   Image src(SVGA3D_A8R8G8B8);
   Image dst(SVGA3D_X8R8G8B8);
   SVGA3dVolumeCopyBox box = { 0, 0, 0, kSize, kSize, 1, 0, 0, 0 };
   for (auto _ : state) {
      // dst is not refilled between iterations, so each blend starts from what the last one left
      // there.
      SVGA3dLogicOps_AlphaBlend(&src.img, &dst.img, 200, 1, &box);
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * kSize * kSize * 4);
}

} // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK_CAPTURE(Blt, SameFormatOneRun, SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, 0);
// 64 spare bytes a row keep the rows from being contiguous, so they cannot be copied as one run.
BENCHMARK_CAPTURE(Blt, SameFormatPaddedRows, SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, 64);
BENCHMARK_CAPTURE(Blt, RGBAToBGRA, SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, 0);
BENCHMARK_CAPTURE(Blt, ARGBTo565, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, 0);
BENCHMARK_CAPTURE(Blt, NV12ToYUY2, SVGA3D_NV12, SVGA3D_YUY2, 0);
// padRow has to stay 0: padded rows would send this pair texel by texel through SDraw.
BENCHMARK_CAPTURE(Blt, YV12ToXRGB, SVGA3D_YV12, SVGA3D_X8R8G8B8, 0);
BENCHMARK_CAPTURE(Reference, PerTexelToHalfFloat, SVGA3D_R8G8B8A8_UNORM,
                  SVGA3D_R16G16B16A16_FLOAT);
BENCHMARK_CAPTURE(Blt, PerTexelToHalfFloat, SVGA3D_R8G8B8A8_UNORM, SVGA3D_R16G16B16A16_FLOAT, 0);
BENCHMARK_CAPTURE(Reference, PerTexelHalfFloatToSRGB, SVGA3D_R16G16B16A16_FLOAT,
                  SVGA3D_R8G8B8A8_UNORM_SRGB);
BENCHMARK_CAPTURE(Blt, PerTexelHalfFloatToSRGB, SVGA3D_R16G16B16A16_FLOAT,
                  SVGA3D_R8G8B8A8_UNORM_SRGB, 0);
BENCHMARK_CAPTURE(Reference, PerTexel565ToRGBA, SVGA3D_R5G6B5, SVGA3D_R8G8B8A8_UNORM);
BENCHMARK_CAPTURE(Blt, PerTexel565ToRGBA, SVGA3D_R5G6B5, SVGA3D_R8G8B8A8_UNORM, 0);
// Only this direction is per-texel; R8G8B8A8_UNORM to X8R8G8B8 takes the RB_SWAP32 path.
BENCHMARK_CAPTURE(Reference, PerTexelXRGBToRGBA, SVGA3D_X8R8G8B8, SVGA3D_R8G8B8A8_UNORM);
BENCHMARK_CAPTURE(Blt, PerTexelXRGBToRGBA, SVGA3D_X8R8G8B8, SVGA3D_R8G8B8A8_UNORM, 0);
// About half of all random float bit patterns lie outside -1 to 1, so out-of-range input is common
// here.
BENCHMARK_CAPTURE(Reference, PerTexelFloatToSNorm16, SVGA3D_R32G32B32A32_FLOAT,
                  SVGA3D_R16G16B16A16_SNORM);
BENCHMARK_CAPTURE(Blt, PerTexelFloatToSNorm16, SVGA3D_R32G32B32A32_FLOAT,
                  SVGA3D_R16G16B16A16_SNORM, 0);
BENCHMARK(BM_AlphaBlend);
