/*
 * Format compatibility: typeless to typed, block and bit layouts, raw-copy
 * compatibility and the compressed/uncompressed copy families.
 */
#include "public/svga3d_compat.h"

#include "public/svga3d_surface.h"
#include "public/svga3d_util.h"

#include <cstring>
#include <initializer_list>

namespace {

// Checks the number before the table lookup, so an out-of-range format stops here.
const SVGA3dFormatDesc *Desc(uint32 format)
{
   VERIFY(format < SVGA3D_FORMAT_MAX);
   return SVGA3dSurface_LookupFormat(format);
}

/* Raw copies of these keep no per-channel meaning. */
constexpr uint32 kNotBitCopyable = BLOCK_BUFFER | BLOCK_COMPRESSED | BLOCK_PLANAR_YUV |
                                   BLOCK_TWO_PLANES | BLOCK_THREE_PLANES | BLOCK_TYPELESS |
                                   BLOCK_BUMP | BLOCK_YUV_VIDEO | BLOCK_MIXED | BLOCK_CX;
// Pins the combined mask, so a change to one of these flag values that alters it fails the build
// instead of quietly changing which formats can be raw-copied.
static_assert(kNotBitCopyable == 0xf013b0);

// A format is expected to carry at most one of these kinds; SVGA3dSurface_FormatsBitCompatible
// asserts it.
constexpr uint32 kNumericKinds = BLOCK_SINT | BLOCK_UINT | BLOCK_FLOAT;

/*
 * Copy families: a group of formats with one block or texel size, named by
 * its first member. Formats outside 46..144 belong to none.
 */
uint32 CopyFamily(uint32 format)
{
   switch (format) {
   case SVGA3D_R32G32B32A32_TYPELESS:
   case SVGA3D_R32G32B32A32_UINT:
   case SVGA3D_R32G32B32A32_SINT:
   case SVGA3D_R32G32B32A32_FLOAT:
      return SVGA3D_R32G32B32A32_TYPELESS;
   case SVGA3D_R16G16B16A16_TYPELESS:
   case SVGA3D_R16G16B16A16_UINT:
   case SVGA3D_R16G16B16A16_SNORM:
   case SVGA3D_R16G16B16A16_SINT:
   case SVGA3D_R16G16B16A16_FLOAT:
   case SVGA3D_R16G16B16A16_UNORM:
      return SVGA3D_R16G16B16A16_TYPELESS;
   case SVGA3D_R32G32_TYPELESS:
   case SVGA3D_R32G32_UINT:
   case SVGA3D_R32G32_SINT:
   case SVGA3D_R32G32_FLOAT:
      return SVGA3D_R32G32_TYPELESS;
   case SVGA3D_R32_TYPELESS:
   case SVGA3D_R32_UINT:
   case SVGA3D_R32_SINT:
   case SVGA3D_R32_FLOAT:
      return SVGA3D_R32_TYPELESS;
   // A family of one. Its texel is not block-compressed, but CopyFamilyPair puts it on the
   // compressed side, opposite the 32-bit single-channel formats.
   case SVGA3D_R9G9B9E5_SHAREDEXP:
      return SVGA3D_R9G9B9E5_SHAREDEXP;
   case SVGA3D_BC1_TYPELESS:
   case SVGA3D_BC1_UNORM_SRGB:
   case SVGA3D_BC1_UNORM:
      return SVGA3D_BC1_TYPELESS;
   case SVGA3D_BC2_TYPELESS:
   case SVGA3D_BC2_UNORM_SRGB:
   case SVGA3D_BC2_UNORM:
      return SVGA3D_BC2_TYPELESS;
   case SVGA3D_BC3_TYPELESS:
   case SVGA3D_BC3_UNORM_SRGB:
   case SVGA3D_BC3_UNORM:
      return SVGA3D_BC3_TYPELESS;
   case SVGA3D_BC4_TYPELESS:
   case SVGA3D_BC4_SNORM:
   case SVGA3D_BC4_UNORM:
      return SVGA3D_BC4_TYPELESS;
   case SVGA3D_BC5_TYPELESS:
   case SVGA3D_BC5_SNORM:
   case SVGA3D_BC5_UNORM:
      return SVGA3D_BC5_TYPELESS;
   default:
      // Stands for no family. CopyFamilyPair accepts it on neither side, so two formats without a
      // family do not count as compatible with each other.
      return SVGA3D_FORMAT_INVALID;
   }
}

/* An uncompressed family and a compressed one of the same size. */
bool CopyFamilyPair(uint32 plain, uint32 compressed)
{
   // The arguments have fixed roles, so a caller that does not know which side is compressed must
   // try both orders. Two formats of the same family do not form a pair.
   switch (plain) {
   case SVGA3D_R32_TYPELESS:
      return compressed == SVGA3D_R9G9B9E5_SHAREDEXP;
   case SVGA3D_R16G16B16A16_TYPELESS:
   case SVGA3D_R32G32_TYPELESS:
      /* 8-byte texels, 8-byte blocks. */
      return compressed == SVGA3D_BC1_TYPELESS || compressed == SVGA3D_BC4_TYPELESS;
   case SVGA3D_R32G32B32A32_TYPELESS:
      /* 16-byte texels, 16-byte blocks. */
      return compressed == SVGA3D_BC2_TYPELESS || compressed == SVGA3D_BC3_TYPELESS ||
             compressed == SVGA3D_BC5_TYPELESS;
   default:
      return false;
   }
}

// Depends on the members of a family having consecutive numbers; both ends are included.
bool InFamily(uint32 format, uint32 first, uint32 last)
{
   return format >= first && format <= last;
}

// Depth alone is enough: a surface with more than one slice counts as a volume even without the
// flag.
bool IsVolume(uint64 flags, const SVGA3dExtent *extent)
{
   return (flags & SVGA3D_SURFACE_VOLUME) != 0 || extent->depth > 1;
}

bool Is1D(uint64 flags)
{
   return (flags & SVGA3D_SURFACE_1D) != 0;
}

}  // namespace

// Formats that are not listed come back unchanged, so typed formats can be passed in freely and a
// second call changes nothing.
uint32 SVGA3dSurface_TypelessToTyped(uint32 format, Bool wantDepth)
{
   switch (format) {
   case SVGA3D_R16_TYPELESS:
      // Only the 16-bit and 32-bit single-channel formats look at wantDepth, as both have a colour
      // and a depth reading.
      return wantDepth ? SVGA3D_D16_UNORM : SVGA3D_R16_UNORM;
   case SVGA3D_R32_TYPELESS:
      return wantDepth ? SVGA3D_D32_FLOAT : SVGA3D_R32_FLOAT;
   case SVGA3D_R32G32B32A32_TYPELESS:
      return SVGA3D_R32G32B32A32_FLOAT;
   case SVGA3D_R32G32B32_TYPELESS:
      return SVGA3D_R32G32B32_FLOAT;
   case SVGA3D_R16G16B16A16_TYPELESS:
      return SVGA3D_R16G16B16A16_UNORM;
   case SVGA3D_R32G32_TYPELESS:
      return SVGA3D_R32G32_FLOAT;
   case SVGA3D_R32G8X24_TYPELESS:
      // The combined depth-stencil layouts become depth formats even when wantDepth is FALSE.
      return SVGA3D_D32_FLOAT_S8X24_UINT;
   case SVGA3D_R10G10B10A2_TYPELESS:
      return SVGA3D_R10G10B10A2_UNORM;
   case SVGA3D_R8G8B8A8_TYPELESS:
      return SVGA3D_R8G8B8A8_UNORM;
   case SVGA3D_R16G16_TYPELESS:
      return SVGA3D_R16G16_UNORM;
   case SVGA3D_R24G8_TYPELESS:
      return SVGA3D_D24_UNORM_S8_UINT;
   case SVGA3D_R8G8_TYPELESS:
      return SVGA3D_R8G8_UNORM;
   case SVGA3D_R8_TYPELESS:
      return SVGA3D_R8_UNORM;
   case SVGA3D_BC1_TYPELESS:
      return SVGA3D_BC1_UNORM;
   case SVGA3D_BC2_TYPELESS:
      return SVGA3D_BC2_UNORM;
   case SVGA3D_BC3_TYPELESS:
      return SVGA3D_BC3_UNORM;
   case SVGA3D_BC4_TYPELESS:
      return SVGA3D_BC4_UNORM;
   case SVGA3D_BC5_TYPELESS:
      return SVGA3D_BC5_UNORM;
   case SVGA3D_B8G8R8A8_TYPELESS:
      return SVGA3D_B8G8R8A8_UNORM;
   case SVGA3D_B8G8R8X8_TYPELESS:
      return SVGA3D_B8G8R8X8_UNORM;
   case SVGA3D_BC6H_TYPELESS:
      return SVGA3D_BC6H_UF16;
   case SVGA3D_BC7_TYPELESS:
      return SVGA3D_BC7_UNORM;
   default:
      return format;
   }
}

// Compares block dimensions and byte sizes only. Formats with quite different channels can match,
// so this alone does not make their bits interchangeable.
Bool SVGA3dSurface_SameBlockLayout(const SVGA3dFormatDesc *a, const SVGA3dFormatDesc *b)
{
   ASSERT(a != nullptr && b != nullptr);
   return a->blockWidth == b->blockWidth && a->blockHeight == b->blockHeight &&
          a->blockDepth == b->blockDepth && a->bytesPerBlock == b->bytesPerBlock &&
          a->pitchBytesPerBlock == b->pitchBytesPerBlock;
}

Bool SVGA3dSurface_SameBitLayout(const SVGA3dFormatDesc *a, const SVGA3dFormatDesc *b)
{
   ASSERT(a != nullptr && b != nullptr);
   // Comes before the exclusions below, so even a format they name matches itself.
   if (a->format == b->format) {
      return TRUE;
   }
   for (const SVGA3dFormatDesc *d : { a, b }) {
      // One of these on either side is enough to refuse, however well the descriptors agree.
      if (d->format == SVGA3D_NV12 || d->format == SVGA3D_YV12 ||
          d->format == SVGA3D_FORMAT_DEAD1 || d->format == SVGA3D_FORMAT_DEAD2) {
         return FALSE;
      }
   }
   // The exclusive or leaves the bits in which the two differ, and the mask keeps those of the
   // compression scheme. Equal block sizes are not enough, as different schemes can share a size.
   if (((a->blockDesc ^ b->blockDesc) & BLOCK_BC_MASK) != 0) {
      return FALSE;
   }
   if (!SVGA3dSurface_SameBlockLayout(a, b)) {
      return FALSE;
   }
   // Both tables must agree: the same channel widths in another order, as with red and blue
   // swapped, have equal depths but different offsets.
   if (std::memcmp(a->bitDepth, b->bitDepth, sizeof a->bitDepth) == 0 &&
       std::memcmp(a->bitOffset, b->bitOffset, sizeof a->bitOffset) == 0) {
      return TRUE;
   }
   /* The depth-stencil families place their channels differently per view. */
   return (InFamily(a->format, SVGA3D_R32G8X24_TYPELESS, SVGA3D_X32_G8X24_UINT) &&
           InFamily(b->format, SVGA3D_R32G8X24_TYPELESS, SVGA3D_X32_G8X24_UINT)) ||
          (InFamily(a->format, SVGA3D_R24G8_TYPELESS, SVGA3D_X24_G8_UINT) &&
           InFamily(b->format, SVGA3D_R24G8_TYPELESS, SVGA3D_X24_G8_UINT));
}

Bool SVGA3dSurface_FormatsBitCompatible(uint32 a, uint32 b)
{
   // Both lookups precede the equality test, so an invalid number is caught even when a and b are
   // equal.
   const SVGA3dFormatDesc *da = Desc(a);
   const SVGA3dFormatDesc *db = Desc(b);
   if (a == b) {
      return TRUE;
   }
   // Normalized and plain integer readings of the same bits may differ here; any other difference
   // in the descriptor flags refuses the pair.
   if ((da->blockDesc & ~BLOCK_NORM) != (db->blockDesc & ~BLOCK_NORM)) {
      return FALSE;
   }
   for (const SVGA3dFormatDesc *d : { da, db }) {
      uint32 kinds = d->blockDesc & kNumericKinds;
      // Clearing the lowest set bit leaves zero when at most one bit was set: 4 & 3 is 0, but 6 &
      // 5 is 4. Zero itself passes, so the next test has to handle it.
      ASSERT((kinds & (kinds - 1)) == 0);
      if (kinds == 0 || (d->blockDesc & kNotBitCopyable) != 0) {
         return FALSE;
      }
   }
   return SVGA3dSurface_SameBitLayout(da, db);
}

// Both orders are tried because CopyFamilyPair wants the uncompressed family first. R32G32_UINT
// with BC1_UNORM matches either way round, while R32_UINT with R32_FLOAT gives FALSE because they
// share a family.
Bool SVGA3dSurface_CopyFamiliesCompatible(uint32 a, uint32 b)
{
   uint32 fa = CopyFamily(a);
   uint32 fb = CopyFamily(b);
   return CopyFamilyPair(fa, fb) || CopyFamilyPair(fb, fa);
}

Bool SVGA3dSurface_SameDimensionality(uint64 srcFlags, uint32 srcFormat,
                                      const SVGA3dExtent *srcExtent, uint64 dstFlags,
                                      uint32 dstFormat, const SVGA3dExtent *dstExtent)
{
   ASSERT(srcExtent != nullptr && dstExtent != nullptr);
   bool srcBuffer = srcFormat == SVGA3D_BUFFER;
   bool dstBuffer = dstFormat == SVGA3D_BUFFER;
   // The order of the tests matters: each matching pair of kinds returns first, so the later
   // mismatch test can treat any kind still present as one-sided.
   if (srcBuffer && dstBuffer) {
      ASSERT(srcExtent->height == 1 && srcExtent->depth == 1);
      ASSERT(dstExtent->height == 1 && dstExtent->depth == 1);
      return TRUE;
   }
   bool srcVolume = IsVolume(srcFlags, srcExtent);
   bool dstVolume = IsVolume(dstFlags, dstExtent);
   if (srcVolume && dstVolume) {
      return TRUE;
   }
   if (Is1D(srcFlags) && Is1D(dstFlags)) {
      ASSERT(srcExtent->height == 1 && srcExtent->depth == 1);
      ASSERT(dstExtent->height == 1 && dstExtent->depth == 1);
      return TRUE;
   }
   // A buffer, volume or 1D surface that gets here has no partner of its kind. Only pairs in which
   // neither side is any of these go on.
   if (Is1D(srcFlags) || Is1D(dstFlags) || srcBuffer || dstBuffer || srcVolume || dstVolume) {
      return FALSE;
   }
   // Neither surface is a volume at this point, so depth is at most 1 and this only rules out a
   // depth of 0.
   ASSERT(srcExtent->depth == 1 && dstExtent->depth == 1);
   return TRUE;
}

Bool SVGA3dSurface_CanCopyBetween(uint64 srcFlags, uint32 srcFormat,
                                  const SVGA3dExtent *srcExtent, uint64 dstFlags,
                                  uint32 dstFormat, const SVGA3dExtent *dstExtent)
{
   // The family test runs first and turns away buffers, which belong to no family.
   // R32G32B32A32_UINT to BC3_UNORM passes it, and then succeeds if neither surface generates its
   // own mipmaps and both have the same dimensionality.
   return SVGA3dSurface_CopyFamiliesCompatible(srcFormat, dstFormat) &&
          (srcFlags & SVGA3D_SURFACE_AUTOGENMIPMAPS) == 0 &&
          (dstFlags & SVGA3D_SURFACE_AUTOGENMIPMAPS) == 0 &&
          SVGA3dSurface_SameDimensionality(srcFlags, srcFormat, srcExtent, dstFlags, dstFormat,
                                           dstExtent);
}
