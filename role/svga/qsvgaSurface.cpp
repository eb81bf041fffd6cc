/*
 * qsvgaSurface.cpp --
 *
 *    Guest surfaces: validation of a definition, define, load into the
 *    renderer, unload with saved contents, invalidate, destroy, and the
 *    bindings that name a surface (see qsvgaSurface.h).
 *
 *    Contexts and views keep their own records; the walks over them that a
 *    surface's load, unload and destruction need live in the modules that
 *    own those records. Until a module defines such records its table stays
 *    empty, which the walks below check.
 */
#include "role/svga/qsvgaSurface.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "public/qelStatsInfo.h"
#include "public/svga3d_surface.h"
#include "public/svga3d_util.h"
#include "renderers/roUtil.h"
#include "role/common/replayError.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXContext.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/svgaSDirtyCache.h"
#include "public/svga3d_commands.h"

#include <cstring>

QELSTAT_DEFINE_TIMED(SurfaceDefine, "QSVGASurface_Define");
QELSTAT_DEFINE_TIMED(SurfaceDestroy, "QSVGASurface_Destroy");
QELSTAT_DEFINE_TIMED(SurfaceDestroyAll, "QSVGASurface_DestroyAll");
QELSTAT_DEFINE_TIMED(SurfaceLoad, "QSVGASurface_Load");
QELSTAT_DEFINE_TIMED(SurfaceUnload, "QSVGASurface_Unload");
QELSTAT_DEFINE_TIMED(SurfaceUnloadAll, "QSVGASurface_UnloadAll");
QELSTAT_DEFINE_TIMED(SurfaceInvalidateAll, "QSVGASurface_InvalidateAll");
QELSTAT_DEFINE_TIMED(SurfaceRebindAll, "QSVGASurface_RebindAll");
QELSTAT_DEFINE_TIMED(SurfaceUnbindAll, "QSVGASurface_UnbindAll");
QELSTAT_DEFINE_COUNTER(SurfaceInvalidate, "QSVGASurface_Invalidate");
QELSTAT_DEFINE_COUNTER(SurfaceAddRTBinding, "QSVGASurface_AddRTBinding");
QELSTAT_DEFINE_COUNTER(SurfaceRemoveRTBinding, "QSVGASurface_RemoveRTBinding");
QELSTAT_DEFINE_COUNTER(SurfaceUpdateRTBindState, "QSVGASurface_UpdateRTBindState");
QELSTAT_DEFINE_COUNTER(SurfaceNoteImageWrite, "QSVGASurface_NoteImageWrite");
QELSTAT_DEFINE_COUNTER(SurfaceNoteRead, "QSVGASurface_NoteRead");

namespace {

// Highest format id a definition may name. The range test comes before the lookup in
// surfaceFormats, so the set is never asked about an id of 0 or above 153.
constexpr uint32 kMaxFormat = 153;
constexpr uint32 kDescKindReplay = 15;
// Validate asserts that neither of these two ids gets past the surfaceFormats check, so the
// capability set must not contain them.
constexpr uint32 kDeadFormat1 = 23;
constexpr uint32 kDeadFormat2 = 45;

/* Flag bits tested by number. */
constexpr uint64 kFlag42 = 1ull << 42;
constexpr uint64 kFlag43 = 1ull << 43;

/* Feature words of the use-caps record. */
constexpr uint32 kDevAutoMips = 1u << 14;
constexpr uint32 kDevStreamOutput = 1u << 28;
constexpr uint32 kDev2UAViews = 1u << 10;
constexpr uint32 kDev2Flag43 = 1u << 15;
constexpr uint32 kOptBufferFlag42 = 1u << 15;

/* Valid bits of the current DX context cleared at unload. */
constexpr uint32 kUnloadValidBits = 0x29076u;

// Short names for the rules below. The uint64 base type matters: surface flags reach past bit 31
// (kFlag42, kFlag43), and masks built from a 32-bit enum could lose or sign-extend their upper
// half.
enum : uint64 {
   CUBEMAP = SVGA3D_SURFACE_CUBEMAP,
   HINT_RENDERTARGET = SVGA3D_SURFACE_HINT_RENDERTARGET,
   DEAD2 = SVGA3D_SURFACE_DEAD2,
   AUTOGENMIPMAPS = SVGA3D_SURFACE_AUTOGENMIPMAPS,
   MOB_PITCH = SVGA3D_SURFACE_MOB_PITCH,
   INACTIVE = SVGA3D_SURFACE_INACTIVE,
   VOLUME = SVGA3D_SURFACE_VOLUME,
   SCREENTARGET = SVGA3D_SURFACE_SCREENTARGET,
   ONE_D = SVGA3D_SURFACE_1D,
   ARRAY = SVGA3D_SURFACE_ARRAY,
   BIND_VB = SVGA3D_SURFACE_BIND_VERTEX_BUFFER,
   BIND_IB = SVGA3D_SURFACE_BIND_INDEX_BUFFER,
   BIND_CB = SVGA3D_SURFACE_BIND_CONSTANT_BUFFER,
   BIND_SR = SVGA3D_SURFACE_BIND_SHADER_RESOURCE,
   BIND_RT = SVGA3D_SURFACE_BIND_RENDER_TARGET,
   BIND_DS = SVGA3D_SURFACE_BIND_DEPTH_STENCIL,
   BIND_SO = SVGA3D_SURFACE_BIND_STREAM_OUTPUT,
   STAGING_UPLOAD = SVGA3D_SURFACE_STAGING_UPLOAD,
   STAGING_DOWNLOAD = SVGA3D_SURFACE_STAGING_DOWNLOAD,
   HINT_INDIRECT_UPDATE = SVGA3D_SURFACE_HINT_INDIRECT_UPDATE,
   TRANSFER_FROM_BUFFER = SVGA3D_SURFACE_TRANSFER_FROM_BUFFER,
   RESERVED1 = SVGA3D_SURFACE_RESERVED1,
   MULTISAMPLE = SVGA3D_SURFACE_MULTISAMPLE,
   BIND_UAVIEW = SVGA3D_SURFACE_BIND_UAVIEW,
   TRANSFER_TO_BUFFER = SVGA3D_SURFACE_TRANSFER_TO_BUFFER,
   BIND_LOGICOPS = SVGA3D_SURFACE_BIND_LOGICOPS,
   BIND_RAW_VIEWS = SVGA3D_SURFACE_BIND_RAW_VIEWS,
   BUFFER_STRUCTURED = SVGA3D_SURFACE_BUFFER_STRUCTURED,
   DRAWINDIRECT_ARGS = SVGA3D_SURFACE_DRAWINDIRECT_ARGS,
   RESOURCE_CLAMP = SVGA3D_SURFACE_RESOURCE_CLAMP,
   STAGING_COPY = SVGA3D_SURFACE_STAGING_COPY,
};

/* The bind list of constant buffers and buffer transfers (rules 10, 11). */
constexpr uint64 kCBExclusive = BIND_VB | BIND_IB | BIND_SR | BIND_RT | BIND_DS | BIND_SO |
                                BIND_UAVIEW | BIND_LOGICOPS | BIND_RAW_VIEWS | kFlag42;
// Flags that cannot go with MULTISAMPLE. VOLUME is among them, which is what lets MultisampleGroup
// assert its absence afterwards.
constexpr uint64 kMSForbidden = CUBEMAP | AUTOGENMIPMAPS | MOB_PITCH | VOLUME | SCREENTARGET |
                                ONE_D | TRANSFER_FROM_BUFFER | BIND_UAVIEW |
                                TRANSFER_TO_BUFFER | BIND_LOGICOPS | BIND_RAW_VIEWS |
                                BUFFER_STRUCTURED | DRAWINDIRECT_ARGS | STAGING_COPY;
// Flags a screen target may not carry. BIND_SR and BIND_RT are left out of the list, and LoadFlags
// adds both when the surface is loaded.
constexpr uint64 kScreenForbidden =
   CUBEMAP | AUTOGENMIPMAPS | INACTIVE | VOLUME | ONE_D | BIND_VB | BIND_IB | BIND_CB |
   BIND_DS | BIND_SO | STAGING_UPLOAD | STAGING_DOWNLOAD | HINT_INDIRECT_UPDATE |
   TRANSFER_FROM_BUFFER | MULTISAMPLE | TRANSFER_TO_BUFFER | BIND_RAW_VIEWS |
   BUFFER_STRUCTURED | DRAWINDIRECT_ARGS | RESOURCE_CLAMP | STAGING_COPY | kFlag42 | kFlag43;
constexpr uint64 kStagingForbidden =
   HINT_RENDERTARGET | AUTOGENMIPMAPS | SCREENTARGET | BIND_VB | BIND_IB | BIND_CB | BIND_SR |
   BIND_RT | BIND_DS | BIND_SO | HINT_INDIRECT_UPDATE | MULTISAMPLE | BIND_UAVIEW |
   BIND_LOGICOPS | BIND_RAW_VIEWS | DRAWINDIRECT_ARGS | RESOURCE_CLAMP | kFlag42;
// Flags refused when the device lacks the 3D capability. Validate applies this list late, as rule
// 23, after the rules of each single feature.
constexpr uint64 kNeeds3D = CUBEMAP | AUTOGENMIPMAPS | VOLUME | ONE_D | BIND_VB | BIND_IB |
                            BIND_CB | BIND_DS | BIND_SO | TRANSFER_FROM_BUFFER | MULTISAMPLE |
                            BIND_UAVIEW | TRANSFER_TO_BUFFER | BIND_RAW_VIEWS |
                            BUFFER_STRUCTURED | DRAWINDIRECT_ARGS | RESOURCE_CLAMP | kFlag42;
constexpr uint64 kLogicOpsForbidden =
   CUBEMAP | DEAD2 | AUTOGENMIPMAPS | VOLUME | ONE_D | BIND_VB | BIND_IB | BIND_CB | BIND_DS |
   BIND_SO | TRANSFER_FROM_BUFFER | MULTISAMPLE | BIND_UAVIEW | TRANSFER_TO_BUFFER |
   BIND_RAW_VIEWS | BUFFER_STRUCTURED | DRAWINDIRECT_ARGS | RESOURCE_CLAMP | STAGING_COPY;

/* What a definition is checked against. */
struct Limits {
   const QSVGADeviceCaps *dc;
   const SVGAUseCaps *uc;

   // Capabilities are read from the selected set, not from what the host could offer. Has() treats
   // a capability as a switch, so a numeric limit counts as present when it is not zero.
   uint32 Cap(uint32 index) const { return SVGA3dDevCaps_GetCap(&dc->selectedCaps, index); }
   bool Has(uint32 index) const { return Cap(index) != 0; }
   bool In(const SVGA3dFormatSet &set, uint32 format) const
   {
      return SVGA3dFormatSet_Contains(&set, format) != FALSE;
   }
};

/* The fields of a definition as the rules read them. */
struct Def {
   uint32 sid;
   uint32 format;
   uint64 flags;
   uint32 mips;
   // Stays 0 unless MULTISAMPLE is set. A single-sampled surface is therefore 0 here but 1 in the
   // renderer's description, and whoever fills a description has to convert it.
   uint32 msCount;
   uint32 pattern;
   uint32 quality;
   uint32 filter;
   uint32 w, h, d;
   // Counts cube faces as elements: one cube map is 6, an array of two cube maps is 12.
   uint32 arraySize;
   uint32 pitch;
   uint32 reserved;
   uint32 stride;

   bool Any(uint64 bits) const { return (flags & bits) != 0; }
};

/* The flags the renderer gets: screen targets and automatic mipmaps also render and sample. */
uint64
LoadFlags(uint64 flags)
{
   return (flags & (SCREENTARGET | AUTOGENMIPMAPS)) != 0 ? flags | BIND_SR | BIND_RT : flags;
}

/*
 * The renderer's description of a surface as the load defines it: the
 * load's flags, and the whole mip chain for automatic mipmaps.
 */
QELRenderOpsSurfaceDesc
LoadDesc(uint32 format, uint64 surfaceFlags, uint32 mips, uint32 samples, SVGA3dExtent extent,
         uint32 arraySize, uint32 bufferStride, uint32 pattern, uint32 quality)
{
   const uint64 flags = LoadFlags(surfaceFlags);
   QELRenderOpsSurfaceDesc desc = {};
   desc.format = format;
   desc.width = extent.width;
   desc.height = extent.height;
   desc.depth = extent.depth;
   // The guest declares one level for such a surface (AutogenGroup insists on it), but the
   // renderer needs room for the levels it will generate. QSVGASurface_GetImageMipCount has to
   // follow the same rule, or sub-resource numbers would be split with the wrong mip count.
   desc.numMipLevels = (flags & AUTOGENMIPMAPS) != 0
                          ? SVGA3dSurface_FullMipCount(extent.width, extent.height, extent.depth)
                          : mips;
   desc.arraySize = arraySize;
   desc.bufferStride = bufferStride;
   desc.kind = kDescKindReplay;
   // The bind, misc, usage and type fields are all derived from the widened flags, not from the
   // guest's own. A screen target thus gets shader-resource and render-target binding even if its
   // definition named neither.
   desc.bindFlags = (uint16)ROUtil_SurfaceFlagsToBindFlags(flags);
   desc.miscFlags = (uint16)ROUtil_SurfaceFlagsToMiscFlags(flags);
   desc.usage = ROUtil_SurfaceFlagsToUsage(flags);
   desc.type = ROUtil_SurfaceFlagsToSurfaceType((uint32)flags, format, &extent);
   desc.sampleCount = samples;
   desc.multisamplePattern = pattern;
   desc.qualityLevel = quality;
   return desc;
}

// Ties depth to the VOLUME flag: a depth above 1 needs the flag, while the flag with depth 1 is
// allowed. Once this has passed, a surface without VOLUME has depth 1, because zero depth was
// refused earlier. CubeGroup, BufferGroup and the one-dimensional rule assert exactly that.
Bool
VolumeGroup(const Def &s, const Limits &l)
{
   RULE(s.d <= 1 || s.Any(VOLUME), DRIVER);
   if (s.Any(VOLUME)) {
      RULE(!s.Any(CUBEMAP), DRIVER);
      RULE(!s.Any(ONE_D), DRIVER);
      RULE(l.In(l.uc->volumeFormats, s.format), DRIVER);
      RULE(s.arraySize == 1, DRIVER);
      RULE(!s.Any(ARRAY), DRIVER);
      RULE(s.msCount == 0, DRIVER);
      RULE(!s.Any(BIND_DS), DRIVER);
   }
   return TRUE;
}

// Size limits and forbidden flags for textures. Width and height share the smaller of the two
// texture limits, and a volume also obeys the volume limit. With texture limits of 8192 and a
// volume limit of 2048, an 8192 by 4096 texture passes while a volume 4096 wide is refused.
// Refusing the buffer-only bindings here lets later rules assume that a constant buffer or
// stream-output surface is SVGA3D_BUFFER.
Bool
NonBufferGroup(const Def &s, const Limits &l)
{
   uint32 limit = l.Cap(SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH);
   uint32 height = l.Cap(SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT);
   limit = height < limit ? height : limit;
   if (s.d > 1 || s.Any(VOLUME)) {
      uint32 volume = l.Cap(SVGA3D_DEVCAP_MAX_VOLUME_EXTENT);
      limit = volume < limit ? volume : limit;
   }
   RULE(s.w <= limit, DRIVER);
   RULE((s.h > s.d ? s.h : s.d) <= limit, DRIVER);
   RULE(!s.Any(BIND_IB), DRIVER);
   RULE(!s.Any(BIND_VB), DRIVER);
   RULE(!s.Any(BIND_CB), DRIVER);
   RULE(!s.Any(BIND_SO), DRIVER);
   RULE(!s.Any(TRANSFER_FROM_BUFFER), DRIVER);
   RULE(!s.Any(DRAWINDIRECT_ARGS), DRIVER);
   RULE(!s.Any(kFlag42), DRIVER);
   return TRUE;
}

Bool
BufferGroup(const Def &s, const Limits &l)
{
   // These hold only because rules 2 and 4 ran first: more than one mip needs a texture format and
   // depth above 1 needs a volume format. SVGA3D_BUFFER must therefore be in neither of those
   // format sets.
   ASSERT(s.mips == 1 && s.d == 1);
   RULE(!s.Any(CUBEMAP), DRIVER);
   RULE(!s.Any(DEAD2), DRIVER);
   RULE(!s.Any(AUTOGENMIPMAPS), DRIVER);
   RULE(!s.Any(MOB_PITCH), DRIVER);
   RULE(!s.Any(VOLUME), DRIVER);
   RULE(!s.Any(ONE_D), DRIVER);
   RULE(!s.Any(ARRAY), DRIVER);
   RULE(!s.Any(MULTISAMPLE), DRIVER);
   RULE(!s.Any(RESOURCE_CLAMP), DRIVER);
   RULE(s.h == 1, DRIVER);
   RULE(s.msCount == 0, DRIVER);
   RULE(!s.Any(kFlag42) || (l.uc->options & kOptBufferFlag42) != 0, DRIVER);
   return TRUE;
}

// Without the MULTISAMPLE flag the count, pattern and quality must all be zero, so a stray count
// can never change a size calculation. With the flag, only 2, 4 and 8 samples pass, each needing
// its own capability; a count such as 6 lies inside the range but falls to the final refusal.
Bool
MultisampleGroup(const Def &s, const Limits &l)
{
   if (!s.Any(MULTISAMPLE)) {
      RULE(s.msCount == 0, DRIVER);
      RULE(s.pattern == 0, DRIVER);
      RULE(s.quality == 0, DRIVER);
   }
   if (s.format == SVGA3D_BUFFER) {
      // BufferGroup has already refused MULTISAMPLE for buffers, and the three rules above then
      // forced pattern and quality to zero.
      ASSERT(s.pattern == 0 && s.quality == 0 && !s.Any(MULTISAMPLE));
      return TRUE;
   }
   RULE(s.pattern < 3, DRIVER);
   RULE(s.quality < 3, DRIVER);
   if (!s.Any(MULTISAMPLE)) {
      return TRUE;
   }
   RULE(l.Has(SVGA3D_DEVCAP_SM41), DRIVER);
   RULE(s.msCount >= 2, DRIVER);
   RULE(s.msCount <= 8, DRIVER);
   if (s.msCount == 2) {
      RULE(l.Has(SVGA3D_DEVCAP_MULTISAMPLE_2X), DRIVER);
   } else if (s.msCount == 4) {
      RULE(l.Has(SVGA3D_DEVCAP_MULTISAMPLE_4X), DRIVER);
   } else if (s.msCount == 8) {
      RULE(l.Has(SVGA3D_DEVCAP_MULTISAMPLE_8X), DRIVER);
   } else {
      RULE(FALSE, DRIVER);
   }
   RULE(!s.Any(kMSForbidden), DRIVER);
   RULE(s.pattern != 0, DRIVER);
   RULE(s.quality != 0, DRIVER);
   // Quality 1 needs nothing more, while quality 2 also needs a non-zero feature word. Define
   // sizes the backing store differently for quality 2.
   RULE(s.quality == 1 || l.dc->featureWord != 0, DRIVER);
   RULE(s.mips < 2, DRIVER);
   RULE(l.In(l.uc->multisampleFormats, s.format), DRIVER);
   ASSERT(!s.Any(VOLUME));
   RULE(s.Any(BIND_SR | BIND_RT | BIND_DS), DRIVER);
   return TRUE;
}

// A filter without automatic mipmaps is refused, so the field is meaningful only with the flag.
// The guest must give one level, and exactly one texture or one cube: an array size of 12 fails
// here even where cube arrays are otherwise allowed. The filter bound of 4 is relied on again by
// Define and by the mipmap generation in Load.
Bool
AutogenGroup(const Def &s, const Limits &l)
{
   if (!s.Any(AUTOGENMIPMAPS)) {
      RULE(s.filter == 0, DRIVER);
      return TRUE;
   }
   RULE((l.uc->deviceCaps & kDevAutoMips) != 0, DRIVER);
   RULE(l.In(l.uc->autoMipFormats, s.format), DRIVER);
   RULE(s.mips == 1, DRIVER);
   RULE(s.d == 1, DRIVER);
   RULE(s.arraySize == (s.Any(CUBEMAP) ? 6u : 1u), DRIVER);
   RULE(!s.Any(VOLUME), DRIVER);
   RULE(s.filter < 4, SVGA);
   return TRUE;
}

// Checks the array size of cube maps, and that of other surfaces on devices without DX contexts,
// where it must be 1. With SM41 a multiple of 6 is enough, so 12 passes and 8 is refused. Zero is
// also a multiple of 6 and passes here; ArrayGroup, which runs later, refuses it.
Bool
CubeGroup(const Def &s, const Limits &l)
{
   if (!s.Any(CUBEMAP)) {
      RULE(l.Has(SVGA3D_DEVCAP_DXCONTEXT) || s.arraySize == 1, DRIVER);
      return TRUE;
   }
   ASSERT(s.d == 1 && !s.Any(VOLUME));
   RULE(l.In(l.uc->cubeFormats, s.format), DRIVER);
   RULE(s.w == s.h, DRIVER);
   RULE(!s.Any(ONE_D), DRIVER);
   if (l.Has(SVGA3D_DEVCAP_SM41)) {
      RULE(s.arraySize % 6 == 0, DRIVER);
   } else {
      RULE(s.arraySize == 6, DRIVER);
   }
   RULE(s.msCount == 0, DRIVER);
   return TRUE;
}

// Because faces count as elements, a cube map has an array size above 1 and must carry the ARRAY
// flag and an array format too. The flag is also accepted on a single element, provided the format
// allows arrays. The upper bound keeps the value well inside the 16 bits Define stores it in.
Bool
ArrayGroup(const Def &s, const Limits &l)
{
   RULE(s.arraySize <= (l.Has(SVGA3D_DEVCAP_SM5) ? 2048u : 512u), DRIVER);
   RULE(s.arraySize != 0, DRIVER);
   if (s.arraySize > 1) {
      RULE(s.Any(ARRAY), DRIVER);
      RULE(l.In(l.uc->arrayFormats, s.format), DRIVER);
   } else if (s.Any(ARRAY)) {
      RULE(l.In(l.uc->arrayFormats, s.format), DRIVER);
   }
   return TRUE;
}

Bool
ScreenTargetGroup(const Def &s, const Limits &l)
{
   RULE(l.dc->dxEnabled != 0, DRIVER);
   RULE(l.In(l.uc->screenFormats, s.format), DRIVER);
   RULE(s.mips == 1, DRIVER);
   RULE(s.arraySize == 1, DRIVER);
   RULE(s.d == 1, DRIVER);
   RULE(!s.Any(kScreenForbidden), DRIVER);
   RULE(s.w <= l.dc->maxSurfaceWidth, DRIVER);
   RULE(s.h <= l.dc->maxSurfaceHeight, DRIVER);
   return TRUE;
}

// An explicit pitch is accepted only together with MOB_PITCH, and then it is required. It must
// cover at least one full row, since a smaller one would make rows overlap in the backing store,
// and the image size computed with it must not reach the overflow marker CLAMPED_MAX32.
Bool
PitchGroup(const Def &s, const Limits &l)
{
   if (!s.Any(MOB_PITCH)) {
      RULE(s.pitch == 0, DRIVER);
      return TRUE;
   }
   RULE(l.dc->dxEnabled != 0, DRIVER);
   RULE(l.In(l.uc->screenFormats, s.format), DRIVER);
   RULE(!s.Any(MULTISAMPLE), DRIVER);
   RULE(s.mips <= 1, DRIVER);
   RULE(s.d < 2, DRIVER);
   RULE(!s.Any(CUBEMAP), DRIVER);
   // Guaranteed by rules 5 and 6: BufferGroup refuses MOB_PITCH on buffers, and NonBufferGroup
   // refuses stream output on everything else.
   ASSERT(!s.Any(BIND_SO) && s.format != SVGA3D_BUFFER);
   RULE(s.reserved != SVGA3D_INVALID_ID, DRIVER);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(s.format);
   SVGA3dExtent extent = { s.w, s.h, s.d };
   RULE(s.pitch != 0, DRIVER);
   RULE(s.pitch >= SVGA3dSurface_GetRowPitch(desc, &extent), DRIVER);
   RULE(SVGA3dSurface_GetImageSize(desc, &extent, s.pitch) != CLAMPED_MAX32, DRIVER);
   return TRUE;
}

// Without SM5 each of its flags, and any stride, is refused. With SM5 a stride belongs to
// structured buffers alone, and the width of such a buffer must hold whole elements: with a stride
// of 12, a width of 120 gives ten elements and passes, while 128 leaves 8 bytes over and is
// refused.
Bool
SM5Rules(const Def &s, const Limits &l)
{
   if (!l.Has(SVGA3D_DEVCAP_SM5)) {
      RULE(!s.Any(BIND_UAVIEW), DRIVER);
      RULE(!s.Any(BIND_RAW_VIEWS), DRIVER);
      RULE(!s.Any(BUFFER_STRUCTURED), DRIVER);
      RULE(!s.Any(DRAWINDIRECT_ARGS), DRIVER);
      RULE(!s.Any(RESOURCE_CLAMP), DRIVER);
      RULE(s.stride == 0, DRIVER);
      return TRUE;
   }
   RULE(!s.Any(RESOURCE_CLAMP) || l.In(l.uc->textureFormats, s.format), DRIVER);
   RULE(!(s.Any(BIND_RAW_VIEWS) && s.Any(BUFFER_STRUCTURED)), DRIVER);
   RULE(!s.Any(BIND_RAW_VIEWS) || s.Any(BIND_SR | BIND_UAVIEW), DRIVER);
   if (s.Any(BUFFER_STRUCTURED)) {
      RULE(s.format == SVGA3D_BUFFER, DRIVER);
      RULE(s.stride >= 4 && s.stride <= 2048, DRIVER);
      RULE(s.stride % 4 == 0, DRIVER);
      RULE(s.w % s.stride == 0, DRIVER);
   } else {
      RULE(s.stride == 0, DRIVER);
   }
   if (s.Any(BIND_UAVIEW)) {
      RULE(SVGAUseCaps_IsSurfaceFormatUsable(l.uc, s.format), DRIVER);
      RULE(!s.Any(BIND_CB | BIND_DS | BIND_SO), DRIVER);
   }
   return TRUE;
}

// Runs the numbered rules in order and stops at the first refusal. The order is part of the
// contract: later groups assert what earlier ones established, such as depth 1 without VOLUME or
// no constant buffers outside SVGA3D_BUFFER. Moving a rule up can turn a guest's bad definition
// into a failed assertion instead of a report. Dimensions are known to be non-zero before any rule
// divides or compares with them.
Bool
Validate(const Def &s, const Limits &l)
{
   /* 1 */
   RULE(s.sid != SVGA3D_INVALID_ID, DRIVER);
   RULE(s.format >= 1 && s.format <= kMaxFormat, DRIVER);
   RULE(l.In(l.uc->surfaceFormats, s.format), DRIVER);
   ASSERT(s.format != kDeadFormat1 && s.format != kDeadFormat2);
   /* 2 */
   RULE(s.mips != 0, DRIVER);
   RULE(s.mips <= 1 || l.In(l.uc->textureFormats, s.format), DRIVER);
   /* 3 */
   RULE(s.w != 0 && s.h != 0 && s.d != 0, DRIVER);
   /* 4 */
   RULE(VolumeGroup(s, l), DRIVER);
   /* 5, 6 */
   if (s.format != SVGA3D_BUFFER) {
      RULE(NonBufferGroup(s, l), DRIVER);
   } else {
      RULE(BufferGroup(s, l), DRIVER);
   }
   /* 7 */
   RULE(!s.Any(DEAD2) || l.Has(SVGA3D_DEVCAP_3D), DRIVER);
   /* 8 */
   RULE(!(s.Any(BIND_RT) && s.Any(BIND_DS)), DRIVER);
   /* INACTIVE is never the guest's to set: the replay loads every surface
    * right after defining it, and an inactive surface cannot be loaded. */
   RULE(!s.Any(INACTIVE), DRIVER);
   /* 9 */
   RULE(MultisampleGroup(s, l), DRIVER);
   /* 10 */
   if (s.Any(BIND_CB)) {
      ASSERT(s.format == SVGA3D_BUFFER);
      RULE(!s.Any(kCBExclusive), DRIVER);
      // Constant buffers are addressed in registers of four 32-bit values, so their size must be a
      // whole number of 16-byte units.
      RULE(s.w % 16 == 0, DRIVER);
   }
   /* 11 */
   RULE(!(s.Any(TRANSFER_FROM_BUFFER) && s.Any(kCBExclusive)), DRIVER);
   /* 12 */
   switch (s.format) {
   case SVGA3D_R8G8_B8G8_UNORM:
   case SVGA3D_G8R8_G8B8_UNORM:
      RULE(s.w % 2 == 0, DRIVER);
      break;
   case SVGA3D_YV12:
   case SVGA3D_NV12:
      RULE(s.w % 2 == 0, DRIVER);
      RULE(s.h % 2 == 0, DRIVER);
      RULE(s.d == 1, DRIVER);
      break;
   case SVGA3D_UYVY:
   case SVGA3D_YUY2:
      RULE(s.w % 2 == 0, DRIVER);
      RULE(s.d == 1, DRIVER);
      break;
   default:
      break;
   }
   /* 13, 14 */
   RULE(AutogenGroup(s, l), DRIVER);
   RULE(CubeGroup(s, l), DRIVER);
   /* 15 */
   RULE(!s.Any(BIND_RT) || l.In(l.uc->renderTargetViewFormats, s.format), DRIVER);
   RULE(!s.Any(BIND_DS) || l.In(l.uc->depthStencilViewFormats, s.format), DRIVER);
   RULE(!s.Any(RESERVED1), DRIVER);
   /* 16 */
   RULE(ArrayGroup(s, l), DRIVER);
   /* 17 */
   if (s.Any(SCREENTARGET)) {
      RULE(ScreenTargetGroup(s, l), DRIVER);
   }
   /* 18 */
   RULE(PitchGroup(s, l), DRIVER);
   /* 19 */
   if (s.Any(ONE_D)) {
      ASSERT(!s.Any(CUBEMAP | VOLUME) && s.d == 1);
      RULE(s.h == 1, DRIVER);
      RULE(s.msCount == 0, DRIVER);
      RULE(!SVGA3dSurface_IsCompressedFormat(s.format), DRIVER);
      RULE(s.format != SVGA3D_YV12 && s.format != SVGA3D_AYUV && s.format != SVGA3D_UYVY &&
           s.format != SVGA3D_YUY2 && s.format != SVGA3D_NV12, DRIVER);
   }
   /* 20 */
   if (s.Any(STAGING_UPLOAD | STAGING_DOWNLOAD | STAGING_COPY)) {
      RULE(!s.Any(kStagingForbidden), DRIVER);
      // STAGING_COPY is stricter than the other two staging flags: it needs a device capability
      // and also excludes both buffer transfer flags.
      if (s.Any(STAGING_COPY)) {
         RULE((l.uc->deviceCaps2 & kDev2UAViews) != 0, DRIVER);
         RULE(!s.Any(kStagingForbidden | TRANSFER_FROM_BUFFER | TRANSFER_TO_BUFFER), DRIVER);
      }
   }
   /* 21 */
   RULE(!s.Any(kFlag43) || (l.uc->deviceCaps2 & kDev2Flag43) != 0, DRIVER);
   RULE(!s.Any(BIND_SO | STAGING_UPLOAD | STAGING_DOWNLOAD | TRANSFER_FROM_BUFFER |
               TRANSFER_TO_BUFFER) ||
        (l.uc->deviceCaps & kDevStreamOutput) != 0, DRIVER);
   /* 22: reported, not refused */
   if (s.Any(BIND_SO) && !l.Has(SVGA3D_DEVCAP_DXCONTEXT)) {
      REPORT(DRIVER);
   }
   /* 23 */
   if (!l.Has(SVGA3D_DEVCAP_3D)) {
      RULE(!s.Any(kNeeds3D), DRIVER);
   }
   /* 24 */
   if (s.Any(BIND_LOGICOPS)) {
      RULE(s.arraySize == 1, DRIVER);
      RULE(s.mips == 1, DRIVER);
      RULE(!s.Any(kLogicOpsForbidden), DRIVER);
      // VOLUME was refused just above, and rule 4 allows no depth above 1 without it.
      ASSERT(s.d == 1);
      RULE(s.format == SVGA3D_ALPHA8 || s.format == SVGA3D_A8_UNORM ||
           s.format == SVGA3D_B8G8R8A8_UNORM_SRGB ||
           SVGA3dSurface_IsScreenTargetFormat(s.format), DRIVER);
   }
   /* 25 */
   RULE(SM5Rules(s, l), DRIVER);
   /* 26 */
   RULE(s.mips <= SVGA3dSurface_FullMipCount(s.w, s.h, s.d), DRIVER);
   /* 27, 28 */
   SVGA3dExtent extent = { s.w, s.h, s.d };
   // The size helpers saturate instead of wrapping, so CLAMPED_MAX32 means the surface cannot be
   // described in 32 bits. Both sizes are tested here because Define later stores them without a
   // further check.
   RULE(SVGA3dSurface_GetBackingSize(s.format, s.flags, &extent, s.mips, s.arraySize,
                                     s.msCount, s.pitch) != CLAMPED_MAX32, DRIVER);
   RULE(SVGA3dSurface_GetSerializedSize(s.format, s.flags, &extent, s.mips, s.arraySize,
                                        s.msCount) <= l.dc->maxSurfaceBytes, DRIVER);
   /* Last, on a definition every other rule holds for: the renderer's device
    * must be able to make the surface the load will ask it for. */
   const uint32 samples = s.Any(MULTISAMPLE) ? s.msCount : 1;
   const QELRenderOpsSurfaceDesc desc = LoadDesc(s.format, s.flags, s.mips, samples, extent,
                                                 s.arraySize, s.stride, s.pattern, s.quality);
   RULE(QELRenderOps_SupportsSurface(&desc), DRIVER);
   return TRUE;
}

// Gathers the payload fields under the names the rules use and joins the two flag words. Bit 10 of
// flagsHigh becomes bit 42 of the result, the one kFlag42 tests; the cast before the shift is
// needed, as shifting a 32-bit value by 32 is undefined.
Def
DefOf(uint32 sid, const QSVGASurfaceDef *d)
{
   Def s;
   s.sid = sid;
   s.format = d->format;
   s.flags = (uint64)d->flagsLow | ((uint64)d->flagsHigh << 32);
   s.mips = d->numMipLevels;
   s.msCount = d->multisampleCount;
   s.pattern = d->multisamplePattern;
   s.quality = d->qualityLevel;
   s.filter = d->autogenFilter;
   s.w = d->width;
   s.h = d->height;
   s.d = d->depth;
   s.arraySize = d->arraySize;
   s.pitch = d->explicitPitch;
   s.reserved = d->reserved;
   s.stride = d->bufferByteStride;
   return s;
}

// The render id is the only record of being loaded: Define sets it to the invalid id, Load
// replaces it and Unload puts the invalid id back.
Bool
IsLoaded(const QSVGASurface *surface)
{
   return surface->renderId != QELRENDEROPS_INVALID_ID;
}

uint32
QSVGASurface_ComputeSize(const QSVGASurface *s)
{
   SVGA3dExtent extent = QSVGASurface_GetExtent(s);
   return SVGA3dSurface_GetSerializedSize(s->format, s->flags, &extent, s->numMipLevels,
                                          s->arraySize, QSVGASurface_GetSampleCount(s));
}

// Calls fn once for each surface in the table, and does nothing while the table is not live. fn
// may remove the surface it was given, which DestroyAll depends on, but this gives no licence to
// remove other records during the walk.
template <typename Fn>
void
ForEachSurface(Fn fn)
{
   const QSVGA3dState *state = QSVGA3d_GetState();
   if (!state->surfaceTableLive) {
      return;
   }
   SVGACacheHTIter it;
   SVGACacheHT_IterBegin(&it, &state->surfaces);
   while (SVGACacheHT_IterHasNext(&it, &state->surfaces)) {
      fn(static_cast<QSVGASurface *>(SVGACacheHT_IterNext(&it, &state->surfaces)));
   }
}

} // namespace


QSVGASurface *
QSVGASurface_Find(uint32 sid)
{
   return SVGA3dSurfaceHT_Lookup(sid);
}


// Lookup for ids that come from the guest: an unknown id is reported and gives NULL, which the
// caller must handle. QSVGASurface_Find is the quiet form, for callers to whom a missing surface
// is no error.
QSVGASurface *
QSVGASurface_Get(uint32 sid)
{
   ASSERT(QSVGA_IsGLLocked());
   QSVGASurface *surface = QSVGASurface_Find(sid);
   if (surface == NULL) {
      if (!QSVGA3d_GetDeviceCaps()->dxEnabled && sid >= 32768) {
         REPORT(DRIVER);
      } else {
         REPORT(DRIVER);
      }
      return NULL;
   }
   ASSERT(surface->sid != SVGA3D_INVALID_ID);
   ASSERT(QSVGA3d_GetDeviceCaps()->dxEnabled || sid < 32768);
   return surface;
}


QSVGASurface *
QSVGASurface_GetActive(uint32 sid)
{
   ASSERT(sid != SVGA3D_INVALID_ID);
   QSVGASurface *surface = QSVGASurface_Get(sid);
   if (surface != NULL && (surface->flags & INACTIVE) != 0) {
      REPORT(DRIVER);
      return NULL;
   }
   return surface;
}


// Checks the definition against the current device capabilities without changing any surface. It
// does not look at whether the sid is already taken; Define insists on a free one, so the caller
// has to check that separately.
Bool
QSVGASurface_ValidateDefinition(uint32 sid, const QSVGASurfaceDef *def)
{
   ASSERT(QSVGA_IsGLLocked());
   const QSVGADeviceCaps *dc = QSVGA3d_GetDeviceCaps();
   Limits limits = { dc, &dc->useCaps };
   return Validate(DefOf(sid, def), limits);
}


// Creates the guest-side record only; no render surface exists until QSVGASurface_Load. The id
// must be free and the definition already accepted by QSVGASurface_ValidateDefinition, because a
// violation here is a failed check rather than a refusal reported to the guest.
QSVGASurface *
QSVGASurface_Define(uint32 sid, const QSVGASurfaceDef *def)
{
   QELSTAT_TIME_SCOPE(SurfaceDefine);
   ASSERT(QSVGA_IsGLLocked());
   /* Guest values: the replay refused every one of these before. */
   VERIFY(sid != SVGA3D_INVALID_ID && QSVGASurface_Find(sid) == NULL);
   ASSERT(QSVGASurface_ValidateDefinition(sid, def));
   VERIFY(def->format != 0);
   // The record keeps mips and samples in 8 bits and the array size in 16. Without these bounds
   // the casts below would cut values silently: 256 mip levels would be stored as 0.
   VERIFY(def->numMipLevels < 255 && def->multisampleCount < 255 && def->arraySize < 65535);
   VERIFY(def->autogenFilter < 4);

   QSVGASurface *s = QSVGA3d_AddSurface(sid);
   memset(s, 0, sizeof *s);
   s->sid = sid;
   s->renderId = QELRENDEROPS_INVALID_ID;
   s->rtBindState = 0;
   s->flags = (uint64)def->flagsLow | ((uint64)def->flagsHigh << 32);
   s->format = def->format;
   s->autogenFilter = (uint8)def->autogenFilter;
   s->numMipLevels = (uint8)def->numMipLevels;
   s->dirtySlot = QSVGA_IMAGE_CLEAN;
   s->multisampleCount = (uint8)def->multisampleCount;
   s->multisamplePattern = def->multisamplePattern;
   s->qualityLevel = def->qualityLevel;
   s->width = def->width;
   s->height = def->height;
   s->depth = def->depth;
   s->reserved = SVGA3D_INVALID_ID;
   s->explicitPitch = def->explicitPitch;
   s->bufferByteStride = def->bufferByteStride;
   s->minLOD = def->minLOD;
   s->arraySize = (uint16)def->arraySize;

   // Computed from the finished record and kept, so that Load and Unload add and subtract the same
   // amount. Code that later changes the format, flags, extent, mips, array size or sample count
   // must renew it, since QSVGASurface_GetSize asserts that it still matches.
   s->totalBytes = QSVGASurface_ComputeSize(s);
   SVGA3dExtent extent = QSVGASurface_GetExtent(s);
   // With quality level 2 the backing store is sized for one sample per pixel, whatever the sample
   // count. totalBytes above still counts every sample.
   s->backingBytes = SVGA3dSurface_GetBackingSize(
      s->format, s->flags, &extent, s->numMipLevels, s->arraySize,
      s->qualityLevel == 2 ? 1 : QSVGASurface_GetSampleCount(s), s->explicitPitch);

   // Bindings may already name this sid, so the state is counted from the contexts' records
   // instead of assumed to be zero.
   QSVGASurface_UpdateRTBindState(s);
   QSVGA3d_NoteSurfaceChange();
   return s;
}


// Creates the render surface for a defined, active surface and points existing bindings at it.
// Loading twice is harmless: a surface that already has a render id returns early, before its
// bytes are counted again.
void
QSVGASurface_Load(QSVGASurface *s)
{
   QELSTAT_TIME_SCOPE(SurfaceLoad);
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(s != NULL);
   SVGA3dExtent extent = QSVGASurface_GetExtent(s);
   ASSERT(QELRenderOps_GetQELCap(QEL_CAP_FULL_3D) ||
          QELRenderOps_IsValidSVGASurface(s->flags, s->format, s->numMipLevels,
                                          QSVGASurface_GetSampleCount(s), &extent,
                                          s->arraySize));
   if (IsLoaded(s)) {
      ASSERT(!(s->flags & SCREENTARGET) || (s->numMipLevels == 1 && s->arraySize == 1));
      return;
   }
   VERIFY((s->flags & INACTIVE) == 0);
   VERIFY(s->depth <= 1 || (s->flags & VOLUME) != 0);

   QSVGA3dState *state = const_cast<QSVGA3dState *>(QSVGA3d_GetState());
   uint64 size = QSVGASurface_GetSize(s);
   VERIFY(state->loadedSurfaceBytes + size >= state->loadedSurfaceBytes);
   state->loadedSurfaceBytes += size;

   QELRenderOpsSurfaceDesc desc =
      LoadDesc(s->format, s->flags, s->numMipLevels, QSVGASurface_GetSampleCount(s), extent,
               s->arraySize, s->bufferByteStride, s->multisamplePattern, s->qualityLevel);
   QELRenderOps_CheckSurfaceDesc(&desc);

   s->renderId = QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &desc);
   if (state->logUsageAfterDefineSurface) {
      QELMemMgr_LogStats();
   }
   // Not a guest error at this point: the same description was checked against the device during
   // validation, so there is no refusal path to return through.
   if (s->renderId == QELRENDEROPS_INVALID_ID) {
      Panic("SVGA3D: Failed to define surface in RenderOps.\n");
   }

   if (s->minLOD > 0.0f) {
      ASSERT(SVGA3dDevCaps_GetCap(&QSVGA3d_GetDeviceCaps()->selectedCaps,
                                  SVGA3D_DEVCAP_SM5) != 0);
      if (desc.bindFlags & QELRENDEROPS_BIND_SHADER_RESOURCE) {
         // Bit 2 records that a minimum LOD was set. The binding-count functions replace only the
         // low two bits, so it survives them.
         s->rtBindState |= 4;
         QELRenderOps_DXSetMinLOD(s->renderId, s->minLOD);
      } else {
         REPORT(DRIVER);
      }
   }

   // Debug comparison of what the renderer recorded with what was asked for; a mismatch would mean
   // the two sides disagree about the surface's layout or use.
   const QELRenderOpsSurfaceDesc *made = QELRenderOps_GetSurface(s->renderId);
   VERIFY(made != NULL);
   ASSERT(made->bindFlags == desc.bindFlags && made->usage == desc.usage &&
          made->type == desc.type && made->miscFlags == desc.miscFlags &&
          made->format == desc.format && made->sampleCount == desc.sampleCount &&
          made->multisamplePattern == desc.multisamplePattern &&
          made->qualityLevel == desc.qualityLevel && made->arraySize == desc.arraySize);

   QSVGA3d_NoteSurfaceChange();
   // Bindings kept the guest sid while the surface was unloaded; this gives them the new render
   // id, so it has to follow the creation.
   QSVGASurface_RebindAll(s->sid, s->renderId);

   if (s->flags & AUTOGENMIPMAPS) {
      VERIFY(QSVGA3d_GetDeviceCaps()->legacy3DEnabled);
      QELRenderOps_GenerateMipmaps(s->renderId, s->autogenFilter);
   }
   SVGASDirtyCache_Verify(s);
   VERIFY(s->renderId != QELRENDEROPS_INVALID_ID);
}


// Undoes Load but keeps the guest record, so the surface can be loaded again. The order matters:
// contents are saved while the render surface still exists, and bindings lose the render id before
// it is destroyed, so none of them is left naming a dead surface.
void
QSVGASurface_Unload(QSVGASurface *s)
{
   QELSTAT_TIME_SCOPE(SurfaceUnload);
   ASSERT(QSVGA_IsGLLocked());
   if (!IsLoaded(s)) {
      return;
   }
   QSVGA3d_GetHooks()->saveSurfaceContents(s);
   SVGASDirtyCache_FreeRecord(s);
   QSVGASurface_RebindAll(s->sid, SVGA3D_INVALID_ID);
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), s->renderId);
   s->renderId = QELRENDEROPS_INVALID_ID;

   QSVGA3dState *state = const_cast<QSVGA3dState *>(QSVGA3d_GetState());
   uint64 size = QSVGASurface_GetSize(s);
   VERIFY(state->loadedSurfaceBytes >= size);
   state->loadedSurfaceBytes -= size;
   // The mask covers every bit QSVGASurface_ClearRTValidBits can collect (0x21026) and some more,
   // so the current DX context does not go on treating state tied to the old render id as valid.
   QSVGADX_ClearCurContextValidBits(kUnloadValidBits);
}


void
QSVGASurface_UnloadAll(void)
{
   QELSTAT_TIME_SCOPE(SurfaceUnloadAll);
   ASSERT(QSVGA_IsGLLocked());
   ForEachSurface([](QSVGASurface *s) { QSVGASurface_Unload(s); });
}


void
QSVGASurface_LoadAll(void)
{
   ASSERT(QSVGA_IsGLLocked());
   ForEachSurface([](QSVGASurface *s) {
      VERIFY(s->sid != SVGA3D_INVALID_ID);
      QSVGASurface_Load(s);
   });
}


// Marks every image as invalidated. Whether anything had been rendered is asked first, because
// marking the images replaces that state. Only a rendered surface needs its render-target state
// cleared, and such a surface must be loaded.
void
QSVGASurface_Invalidate(QSVGASurface *s)
{
   QELSTAT_INC(SurfaceInvalidate);
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(s != NULL);
   SVGASDirtyCache_Verify(s);
   Bool rendered = SVGASDirtyCache_HasAny(s, QSVGA_IMAGE_RENDERED);
   SVGASDirtyCache_SetFully(s, QSVGA_IMAGE_INVALIDATED);
   if (rendered) {
      VERIFY(IsLoaded(s));
      QSVGASurface_ClearRTValidBits(s);
   }
}


void
QSVGASurface_InvalidateAll(void)
{
   QELSTAT_TIME_SCOPE(SurfaceInvalidateAll);
   ASSERT(QSVGA_IsGLLocked());
   ForEachSurface([](QSVGASurface *s) { SVGASDirtyCache_SetFully(s, QSVGA_IMAGE_INVALIDATED); });
}


// Removes a surface in any load state. An unload comes first if needed; the contents it saves are
// then freed along with any saved earlier. With unbindAll FALSE the unbinding walk is skipped, and
// bindings have only been through the unload's rebind to the invalid id.
void
QSVGASurface_Destroy(QSVGASurface *s, Bool unbindAll)
{
   QELSTAT_TIME_SCOPE(SurfaceDestroy);
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(s != NULL);
   // Copied because the id is still needed when the record is being removed; nothing after
   // QSVGA3d_RemoveSurface reads the record.
   uint32 sid = s->sid;
   if (IsLoaded(s)) {
      VERIFY((s->flags & INACTIVE) == 0);
      QSVGASurface_Unload(s);
   }
   SVGASDirtyCache_Verify(s);
   if (unbindAll) {
      QSVGASurface_UnbindAll(sid);
   }
   if (s->savedContents != NULL) {
      QELMM_Free(QELMMPool_ReplayFifo, s->savedContents);
      s->savedContents = NULL;
   }
   // Unload has already done this for a loaded surface; the call here covers one that is destroyed
   // while unloaded.
   SVGASDirtyCache_FreeRecord(s);
   VERIFY(s->sid == sid);
   /* A later surface may reuse the sid: no view of this one may reach it. */
   QSVGADX_OrphanViewsOfSurface(sid);
   QSVGA3d_RemoveSurface(sid);
   QSVGA3d_NoteSurfaceChange();
}


// The images are invalidated before the destruction, so they already carry that mark when the
// unload calls the hook that saves contents.
void
QSVGASurface_DestroyOnExit(uint32 sid)
{
   QSVGASurface *s = QSVGASurface_Find(sid);
   VERIFY(s != NULL);
   QSVGASurface_Invalidate(s);
   QSVGASurface_Destroy(s, TRUE);
}


void
QSVGASurface_DestroyAll(void)
{
   QELSTAT_TIME_SCOPE(SurfaceDestroyAll);
   ASSERT(QSVGA_IsGLLocked());
   /* Removing the record just returned is allowed during the walk. */
   ForEachSurface([](QSVGASurface *s) { QSVGASurface_DestroyOnExit(s->sid); });
}


// Asks the contexts, the DX contexts and the views to drop what names the sid. It differs from
// QSVGASurface_RebindAll, which keeps the guest's bindings and exchanges the render id behind
// them.
void
QSVGASurface_UnbindAll(uint32 sid)
{
   QELSTAT_TIME_SCOPE(SurfaceUnbindAll);
   QSVGA3d_UnbindSurface(sid);
   QSVGADX_UnbindSurface(sid);
   QSVGADXView_UnbindViewsOfSurface(sid);
}


// r is the new render id after a load, or the invalid id before the render surface is destroyed.
// Only the second case touches the views.
void
QSVGASurface_RebindAll(uint32 sid, uint32 r)
{
   QELSTAT_TIME_SCOPE(SurfaceRebindAll);
   QSVGA3d_RebindSurface(sid, r);
   QSVGADX_RebindSurface(sid, r);
   if (r == SVGA3D_INVALID_ID) {
      /* Views of a surface that comes back were unloaded with it; they load on use. */
      QSVGADXView_UnloadViewsOfSurface(sid);
   }
}


// Collects one group of valid bits for each way the surface can be written as an output. A surface
// with BIND_RT and BIND_UAVIEW gives 0x2 | 0x20020 = 0x20022; one with none of the four flags
// leaves the DX context alone.
void
QSVGASurface_ClearRTValidBits(QSVGASurface *s)
{
   uint32 mask = 0;
   if (s->flags & BIND_RT) {
      mask |= 0x2;
   }
   if (s->flags & BIND_DS) {
      mask |= 0x4;
   }
   if (s->flags & BIND_UAVIEW) {
      mask |= 0x20020;
   }
   if (s->flags & BIND_SO) {
      mask |= 0x1000;
   }
   if (mask != 0) {
      QSVGADX_ClearCurContextValidBits(mask);
   }
   // The second argument is true when the state says there is exactly one binding, and false when
   // there may be several.
   if ((s->rtBindState & 1) != 0) {
      QSVGA3d_ClearRTValidBits(s->sid, (s->rtBindState & 2) == 0);
   }
}


uint32
QSVGASurface_CountRTBindings(uint32 sid)
{
   return QSVGA3d_CountRTBindings(sid);
}


// Recounts the bindings and stores the result in the low two bits: 0 for none, 1 for exactly one,
// 3 for two or more. Bit 0 thus means bound at all and bit 1 means bound more than once; the value
// 2 is not used.
void
QSVGASurface_UpdateRTBindState(QSVGASurface *s)
{
   QELSTAT_INC(SurfaceUpdateRTBindState);
   uint32 n = QSVGASurface_CountRTBindings(s->sid);
   s->rtBindState = (s->rtBindState & ~3u) | (n == 0 ? 0u : n == 1 ? 1u : 3u);
}


// Moves the count class up without a walk over the contexts: 0 becomes 1, while 1 and 3 become 3.
void
QSVGASurface_AddRTBinding(QSVGASurface *s)
{
   QELSTAT_INC(SurfaceAddRTBinding);
   uint32 cls = s->rtBindState & 3;
   s->rtBindState = (s->rtBindState & ~3u) | (cls == 0 ? 1u : 3u);
}


// Call this after the binding has left the context's record, because the recount must no longer
// see it. From class 3 the exact number is unknown, so it is counted again: three bindings less
// one stays 3, two less one becomes 1. From class 1 the result must be zero, which the count
// confirms.
void
QSVGASurface_RemoveRTBinding(QSVGASurface *s)
{
   QELSTAT_INC(SurfaceRemoveRTBinding);
   uint32 cls = s->rtBindState & 3;
   VERIFY(cls != 0);
   if (cls == 3) {
      QSVGASurface_UpdateRTBindState(s);
      VERIFY((s->rtBindState & 1) != 0);
   } else {
      s->rtBindState &= ~1u;
      VERIFY(QSVGASurface_CountRTBindings(s->sid) == 0);
   }
}


Bool
QSVGASurface_NeedsRehash(void)
{
   ASSERT(QSVGA3d_GetDeviceCaps()->dxEnabled);
   return QSVGA3d_SurfaceTableNeedsRehash();
}


// Turns the stored 0 of a single-sampled surface into 1, the form the size helpers and the
// renderer's description use, and checks that flag and count agree.
uint32
QSVGASurface_GetSampleCount(const QSVGASurface *s)
{
   if ((s->flags & MULTISAMPLE) == 0) {
      VERIFY(s->multisampleCount == 0);
      return 1;
   }
   VERIFY(s->multisampleCount != 0);
   return s->multisampleCount;
}


uint32
QSVGASurface_GetSize(const QSVGASurface *s)
{
   ASSERT(s->totalBytes == QSVGASurface_ComputeSize(s));
   return s->totalBytes;
}


SVGA3dExtent
QSVGASurface_GetExtent(const QSVGASurface *s)
{
   return SVGA3dExtent{ s->width, s->height, s->depth };
}


SVGA3dExtent
QSVGASurface_GetMipExtent(const QSVGASurface *s, uint32 mip)
{
   SVGA3dExtent base = QSVGASurface_GetExtent(s);
   return SVGA3dSurface_GetLevelExtent(&base, mip);
}


// Target types 0 and 1 are the depth and stencil attachments; types from 2 up are colour targets
// and use the other format set.
Bool
QSVGASurface_IsFormatValidForRT(uint32 format, uint32 rtType)
{
   const SVGAUseCaps *uc = &QSVGA3d_GetDeviceCaps()->useCaps;
   if (rtType <= 1) {
      return SVGA3dFormatSet_Contains(&uc->depthStencilFormats, format);
   }
   return SVGA3dFormatSet_Contains(&uc->renderTargetFormats, format);
}


// Checks a stream-output range against its buffer and may alter it. With clamp set, a range that
// runs past the end is reported and made empty at the last 4-byte boundary: a buffer of 102 bytes
// gives offset 100 and size 0.
Bool
QSVGASurface_ValidateSOTarget(QSVGASOTarget *target, uint32 bufferBytes, Bool clamp)
{
   /* All ones in either field is no byte count. */
   if (target->offset == ~0u || target->sizeInBytes == ~0u) {
      REPORT(DRIVER);
      return FALSE;
   }
   // The sum saturates, so a range that would wrap still counts as too long: offset 0xFFFFFFF0
   // with size 0x20 ends at 0xFFFFFFFF, not at 0x10. The check below keeps the buffer size under
   // that value, so such a range always fails the comparison.
   uint32 end = Clamped_Add32(target->offset, target->sizeInBytes);
   VERIFY(bufferBytes != SVGA3D_INVALID_ID);
   if (bufferBytes < end) {
      REPORT(DRIVER);
      if (!clamp) {
         return FALSE;
      }
      target->offset = bufferBytes & ~3u;
      target->sizeInBytes = 0;
   }
   if (end % 4 != 0) {
      REPORT(DRIVER);
      return FALSE;
   }
   return TRUE;
}


void
QSVGASurface_NoteImageWrite(QSVGASurface *surface, uint32 face, uint32 mip)
{
   QELSTAT_INC(SurfaceNoteImageWrite);
   UNUSED_PARAM(surface);
   UNUSED_PARAM(face);
   UNUSED_PARAM(mip);
}


void
QSVGASurface_NoteRead(QSVGASurface *surface)
{
   QELSTAT_INC(SurfaceNoteRead);
   UNUSED_PARAM(surface);
}


// Levels each face has in the renderer, which for automatic mipmaps is more than the single level
// in the record. It mirrors the choice made in LoadDesc.
uint32
QSVGASurface_GetImageMipCount(const QSVGASurface *s)
{
   if (s->flags & AUTOGENMIPMAPS) {
      ASSERT(s->numMipLevels == 1);
      return SVGA3dSurface_FullMipCount(s->width, s->height, s->depth);
   }
   return s->numMipLevels;
}


// Splits a sub-resource index, which runs through all mips of one face before the next. With 4
// mips and 6 faces, index 9 is face 2, mip 1, and index 24 gives face 6 and is refused, leaving
// *image untouched. The id written is the render id, so the surface has to be loaded for the
// result to name anything. The mip count is never zero, since validation refuses that.
Bool
QSVGASurface_SubresourceToImage(const QSVGASurface *s, uint32 subResource,
                                SVGA3dSurfaceImageId *image)
{
   const uint32 mips = QSVGASurface_GetImageMipCount(s);
   if (subResource / mips >= s->arraySize) {
      return FALSE;
   }
   image->sid = s->renderId;
   image->face = subResource / mips;
   image->mip = subResource % mips;
   return TRUE;
}
