/*
 * Render-ops utilities: pure conversions of guest records.
 */
#include "renderers/roUtil.h"

#include "base/util.h"

#include <cstddef>
#include <cstring>

namespace {

/* Usage hints of the surface flags. */
constexpr uint64 kHintStatic = 1ull << 1;
// This tests bit 2, one bit above the static hint, so a surface can carry both hints at once.
constexpr uint64 kHintDynamic = 1ull << 2;

// One row of a table: the guest flag to test and the render-ops value it yields. The flag is 64
// bits wide because surface flags are, and the value may combine several bits, as the logic-op row
// of the bind table does.
struct FlagMapping {
   uint64 surfaceFlag;
   uint32 bits;
};

// MapFlags ORs the rows together, so their order has no effect here and one output bit may come
// from several rows. A guest flag without a row is dropped silently.
constexpr FlagMapping kBindFlags[] = {
   { SVGA3D_SURFACE_BIND_VERTEX_BUFFER, QELRENDEROPS_BIND_VERTEX_BUFFER },
   { SVGA3D_SURFACE_BIND_INDEX_BUFFER, QELRENDEROPS_BIND_INDEX_BUFFER },
   { SVGA3D_SURFACE_BIND_CONSTANT_BUFFER, QELRENDEROPS_BIND_CONSTANT_BUFFER },
   { SVGA3D_SURFACE_BIND_SHADER_RESOURCE, QELRENDEROPS_BIND_SHADER_RESOURCE },
   { SVGA3D_SURFACE_BIND_STREAM_OUTPUT, QELRENDEROPS_BIND_STREAM_OUTPUT },
   { SVGA3D_SURFACE_BIND_RENDER_TARGET, QELRENDEROPS_BIND_RENDER_TARGET },
   { SVGA3D_SURFACE_BIND_DEPTH_STENCIL, QELRENDEROPS_BIND_DEPTH_STENCIL },
   { SVGA3D_SURFACE_TRANSFER_FROM_BUFFER, QELRENDEROPS_BIND_TRANSFER_FROM_BUFFER },
   { SVGA3D_SURFACE_BIND_UAVIEW, QELRENDEROPS_BIND_UNORDERED_ACCESS },
   /* Logic ops draw and sample the surface. */
   { SVGA3D_SURFACE_BIND_LOGICOPS, QELRENDEROPS_BIND_LOGICOPS |
                                      QELRENDEROPS_BIND_RENDER_TARGET |
                                      QELRENDEROPS_BIND_SHADER_RESOURCE },
};

// This follows the same rules as the bind table: the matches add up, and flags without a row leave
// no trace.
constexpr FlagMapping kMiscFlags[] = {
   { SVGA3D_SURFACE_AUTOGENMIPMAPS, QELRENDEROPS_MISC_GENERATE_MIPS },
   { SVGA3D_SURFACE_SCREENTARGET, QELRENDEROPS_MISC_SCREEN_TARGET },
   { SVGA3D_SURFACE_MULTISAMPLE, QELRENDEROPS_MISC_MULTISAMPLE },
   { SVGA3D_SURFACE_BIND_RAW_VIEWS, QELRENDEROPS_MISC_RAW_VIEWS },
   { SVGA3D_SURFACE_BUFFER_STRUCTURED, QELRENDEROPS_MISC_STRUCTURED_BUFFER },
   { SVGA3D_SURFACE_DRAWINDIRECT_ARGS, QELRENDEROPS_MISC_DRAWINDIRECT_ARGS },
   { SVGA3D_SURFACE_RESOURCE_CLAMP, QELRENDEROPS_MISC_RESOURCE_CLAMP },
};

/* First match wins. */
constexpr FlagMapping kUsage[] = {
   { kHintStatic, QELRENDEROPS_USAGE_STATIC },
   { kHintDynamic, QELRENDEROPS_USAGE_DYNAMIC },
   { SVGA3D_SURFACE_STAGING_COPY, QELRENDEROPS_USAGE_STAGING },
   { SVGA3D_SURFACE_HINT_INDIRECT_UPDATE, QELRENDEROPS_USAGE_INDIRECT_UPDATE },
};

// The row count is deduced from the array, so a new row needs no other change.
template <size_t N>
uint32 MapFlags(const FlagMapping (&table)[N], uint64 flags)
{
   uint32 bits = 0;
   for (const auto &row : table) {
      // A shared bit is enough for a match. A surface with the vertex-buffer and index-buffer
      // flags collects both bind bits.
      if (flags & row.surfaceFlag) {
         bits |= row.bits;
      }
   }
   return bits;
}

/*
 * A guest rectangle as a box. Rectangles reaching a video blit were checked
 * by the replay; one that would need clipping is an internal error.
 */
void EdgeRectToBox(const void *packedRect, SVGA3dVolumeBox *box)
{
   // The rectangle may sit at an unaligned offset of a packed record, so its bytes are copied into
   // a local before its fields are read.
   SVGA3dEdgeRect rect;
   std::memcpy(&rect, packedRect, sizeof rect);
   SVGA3dSizeRect sized;
   bool unclipped = SVGA3dUtil_SignedRectToBox(&rect, &sized);
   SVGA3dUtil_RectToBox(&sized, box);
   // The box is already written at this point; the check comes last and keeps a rectangle that
   // needed clipping from reaching the caller.
   VERIFY(unclipped);
}

}  // namespace

uint32 ROUtil_SurfaceFlagsToBindFlags(uint64 surfaceFlags)
{
   return MapFlags(kBindFlags, surfaceFlags);
}

uint32 ROUtil_SurfaceFlagsToMiscFlags(uint64 surfaceFlags)
{
   return MapFlags(kMiscFlags, surfaceFlags);
}

// Usage is a single value and not a mask, so the row order of kUsage is a priority: a surface with
// both the static and the dynamic hint is reported as static.
uint32 ROUtil_SurfaceFlagsToUsage(uint64 surfaceFlags)
{
   for (const auto &row : kUsage) {
      if (surfaceFlags & row.surfaceFlag) {
         return row.bits;
      }
   }
   return QELRENDEROPS_USAGE_DEFAULT;
}

// The order of the tests decides when several apply: the buffer format wins over the flags, then
// cube, volume and 1D. A buffer that also carries the cubemap flag is still a buffer. Just the low
// half of the surface flags is needed.
uint32 ROUtil_SurfaceFlagsToSurfaceType(uint32 surfaceFlagsLow, uint32 format,
                                        const SVGA3dExtent *size)
{
   if (format == SVGA3D_BUFFER) {
      ASSERT(size->height == 1 && size->depth == 1);
      return QELRENDEROPS_TYPE_BUFFER;
   }
   if (surfaceFlagsLow & SVGA3D_SURFACE_CUBEMAP) {
      ASSERT(size->depth == 1);
      return QELRENDEROPS_TYPE_CUBE;
   }
   if (surfaceFlagsLow & SVGA3D_SURFACE_VOLUME) {
      return QELRENDEROPS_TYPE_VOLUME;
   }
   if (surfaceFlagsLow & SVGA3D_SURFACE_1D) {
      ASSERT(size->height == 1 && size->depth == 1);
      return QELRENDEROPS_TYPE_1D;
   }
   // What is left is 2D, which must be one slice deep; a deeper surface has to carry the volume
   // flag to get past this point.
   ASSERT(size->depth == 1);
   return QELRENDEROPS_TYPE_2D;
}

// SVGA3D_NV12 counts as input here but is absent from the output list below. The four B8G8R8A8 and
// B8G8R8X8 UNORM formats, plain and sRGB, are in both.
Bool ROUtil_IsVideoInputFormat(uint32 f)
{
   return f == SVGA3D_YUY2 || f == SVGA3D_NV12 || f == SVGA3D_B8G8R8A8_UNORM_SRGB ||
          f == SVGA3D_B8G8R8X8_UNORM_SRGB || f == SVGA3D_B8G8R8A8_UNORM ||
          f == SVGA3D_B8G8R8X8_UNORM;
}

Bool ROUtil_IsVideoOutputFormat(uint32 f)
{
   return f == SVGA3D_A8R8G8B8 || f == SVGA3D_R8G8B8A8_UNORM || f == SVGA3D_R8G8B8A8_UNORM_SRGB ||
          f == SVGA3D_B8G8R8A8_UNORM_SRGB || f == SVGA3D_B8G8R8X8_UNORM_SRGB ||
          f == SVGA3D_R16G16B16A16_FLOAT || f == SVGA3D_R10G10B10A2_UNORM ||
          f == SVGA3D_B8G8R8A8_UNORM || f == SVGA3D_B8G8R8X8_UNORM;
}

void ROUtil_ConvertVideoBltArgs(const QELRenderOpsGuestVideoBlt *in,
                                QELRenderOpsVideoBltArgs *out)
{
   ASSERT(in != nullptr && out != nullptr);
   // Clearing first gives defined zeros to the bytes that no assignment below reaches.
   std::memset(out, 0, sizeof *out);
   // The address is computed from the byte offset, so no typed pointer to a possibly unaligned
   // member is formed.
   EdgeRectToBox(reinterpret_cast<const uint8 *>(in) + offsetof(QELRenderOpsGuestVideoBlt, rectA),
                 &out->boxA);
   EdgeRectToBox(reinterpret_cast<const uint8 *>(in) + offsetof(QELRenderOpsGuestVideoBlt, rectB),
                 &out->boxB);
   out->byte34 = in->byte34;
   out->byte35 = in->byte35;
   out->word36 = in->word36;
   // The length comes from the destination, so the guest record's tail must be at least as long.
   std::memcpy(out->tail, in->tail, sizeof out->tail);
}

void ROUtil_ConvertVideoStreamArgs(const QELRenderOpsGuestVideoStream *in,
                                   QELRenderOpsVideoStream *out)
{
   ASSERT(in != nullptr && out != nullptr);
   // The numbers in the field names differ between the two records. From the rectangle on, the
   // pairs are 9 apart: word39 goes to word48, byte43 to byte52, qword44 to qword53 and word52 to
   // word61.
   std::memset(out, 0, sizeof *out);
   out->byte0 = in->byte0;
   out->byte1 = in->byte1;
   std::memcpy(out->bytes2, in->bytes2, sizeof out->bytes2);
   out->word20 = in->word18;
   // The box is built in an aligned local and then copied bytewise, because its place in the
   // output record may be unaligned.
   SVGA3dVolumeBox box;
   EdgeRectToBox(reinterpret_cast<const uint8 *>(in) + offsetof(QELRenderOpsGuestVideoStream, rect),
                 &box);
   std::memcpy(reinterpret_cast<uint8 *>(out) + offsetof(QELRenderOpsVideoStream, box), &box,
               sizeof box);
   out->word48 = in->word39;
   out->byte52 = in->byte43;
   out->qword53 = in->qword44;
   out->word61 = in->word52;
}
