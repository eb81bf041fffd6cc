/*
 * SVGA3D device capabilities: the decoded record, the compare and merge
 * rules of every capability, names, log lines and the packed summary.
 */
#include "public/svga3d_caps.h"

#include "base/log.h"
#include "base/util.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

/* ---- Record layout -------------------------------------------------- */

enum ValueKind : uint8 {
   // Zero marks an unfilled slot, so an index that the field list skips keeps this kind and
   // EverySlotFilled stops the build.
   VALUE_NONE = 0,
   VALUE_BOOL,
   VALUE_U32,
   VALUE_FLOAT,
};

// Ties a capability index to its field in SVGA3dDevCaps. The kind also fixes the width of the
// access: one byte for VALUE_BOOL, four bytes for the other two. A field whose offset does not fit
// in 16 bits fails to compile, because the braces in the SLOT macros reject a narrowing constant.
struct CapSlot {
   uint16 offset;
   uint8 kind;
   const char *name;
};

// Expands the field list once at compile time, with one macro per value kind. Entries are stored
// by their index, so the order of the list does not matter, but if an index were listed twice the
// later entry would win.
constexpr std::array<CapSlot, SVGA3D_DEVCAP_COUNT> MakeSlots()
{
   // The empty braces clear all slots to VALUE_NONE and a null name, which is the state that
   // EverySlotFilled looks for.
   std::array<CapSlot, SVGA3D_DEVCAP_COUNT> s{};
#define SLOT_B(i, f, n) s[i] = { offsetof(SVGA3dDevCaps, f), VALUE_BOOL, n };
#define SLOT_U(i, f, n) s[i] = { offsetof(SVGA3dDevCaps, f), VALUE_U32, n };
#define SLOT_F(i, f, n) s[i] = { offsetof(SVGA3dDevCaps, f), VALUE_FLOAT, n };
   SVGA3D_DEVCAPS_FIELDS(SLOT_B, SLOT_U, SLOT_F)
#undef SLOT_B
#undef SLOT_U
#undef SLOT_F
   return s;
}

// Single source for field offsets, kinds and names. The getters, setters and name lookups reach it
// through Slot.
constexpr std::array<CapSlot, SVGA3D_DEVCAP_COUNT> kSlots = MakeSlots();

// Guards against gaps in the field list. Without it, a skipped index would have offset 0, and
// reads and writes of that capability would land on the first field of the record.
constexpr bool EverySlotFilled()
{
   for (const CapSlot &slot : kSlots) {
      if (slot.kind == VALUE_NONE || slot.name == nullptr) {
         return false;
      }
   }
   return true;
}
static_assert(EverySlotFilled(), "a capability index is missing from the field list");

// Counts the slots of one kind, for the build check below.
constexpr uint32 CountKind(uint8 kind)
{
   uint32 n = 0;
   for (const CapSlot &slot : kSlots) {
      // The comparison adds 1 for a match and 0 otherwise.
      n += slot.kind == kind;
   }
   return n;
}
// The totals equal the number of ROW_BOOL and ROW_FLOAT lines in SVGA3dDevCapAttrTable. A field
// whose kind changes must have its row changed too, and these numbers with it. Only the totals are
// checked, so swapping the kinds of two fields would go unnoticed.
static_assert(CountKind(VALUE_BOOL) == 22 && CountKind(VALUE_FLOAT) == 3);

// Bounds check shared by the accessors; an index from a caller has to pass here before it is
// turned into an offset.
const CapSlot &Slot(uint32 index)
{
   VERIFY(index < SVGA3D_DEVCAP_COUNT);
   return kSlots[index];
}

/* ---- Compare and merge rules ---------------------------------------- */

/* Legacy format words: the render-target bits are one ability. */
constexpr uint32 kFmtRT = SVGA3D_FORMAT_OP_OFFSCREEN_RENDERTARGET |
                          SVGA3D_FORMAT_OP_SAME_FORMAT_RENDERTARGET |
                          SVGA3D_FORMAT_OP_SAME_FORMAT_UP_TO_ALPHA_RENDERTARGET;
// Both sRGB bits together, 0x108000, as the first mask check below shows.
constexpr uint32 kFmtSRGB = SVGA3D_FORMAT_OP_SRGBREAD | SVGA3D_FORMAT_OP_SRGBWRITE;
/* Bits whose presence is a restriction. */
constexpr uint32 kFmtNeg = SVGA3D_FORMAT_OP_NOFILTER | SVGA3D_FORMAT_OP_NOALPHABLEND |
                           SVGA3D_FORMAT_OP_NOTEXCOORDWRAPNORMIP;
/* Abilities that are compared. */
constexpr uint32 kFmtCmp = 0xdbfddf;
// Keeps abilities and restrictions apart. FormatRule demands that wanted abilities are present but
// that unexpected restrictions are absent, so a bit in both masks would be judged by two opposite
// rules.
static_assert((kFmtCmp & kFmtNeg) == 0);
// Pins the masks that FormatSRGBMerge and FormatRTMerge keep. The first differs from kFmtCmp by
// 0x108000, the sRGB bits, and the second by 0x118, the render-target bits.
static_assert((kFmtCmp & ~kFmtSRGB) == 0xcb7ddf && (kFmtCmp & ~kFmtRT) == 0xdbfcc7);

// Selects which bits FormatRule grants to have even when its word lacks them.
enum FormatAssume {
   ASSUME_NOTHING,
   ASSUME_SRGB, /* SRGBREAD and SRGBWRITE taken as present in have */
   ASSUME_RT,   /* the render-target bits taken as present in have */
};

// Decides whether a format word have can serve want. Wanted abilities must all be there, and have
// may add no restriction. Example: want 0x9 and have 0x11 share TEXTURE but name different
// render-target bits; both widen to 0x119, so they match. If have also carried NOFILTER and want
// did not, the answer would be FALSE; the other way round it is TRUE.
Bool FormatRule(uint32 want, uint32 have, FormatAssume assume)
{
   // One render-target bit stands for all three, on both sides, so words that name different ones
   // still compare equal.
   uint32 w = (want & kFmtRT) != 0 ? want | kFmtRT : want;
   uint32 h = (have & kFmtRT) != 0 ? have | kFmtRT : have;
   // The assumption touches only h. Want is left alone, so the remaining wanted bits are still
   // checked.
   if (assume == ASSUME_RT) {
      h |= kFmtRT;
   } else if (assume == ASSUME_SRGB) {
      h |= kFmtSRGB;
   }
   // Bits of want outside kFmtCmp are masked away first, so an unnamed bit such as bit 5 or bit 9
   // cannot cause a mismatch.
   if ((w & kFmtCmp & ~h) != 0) {
      return FALSE;
   }
   // A want without any compared ability does not use the format, so the restrictions of have are
   // irrelevant. For example, want 0 against a have with only NOFILTER passes.
   if ((w & kFmtCmp) == 0) {
      return TRUE;
   }
   /* have may not carry a restriction that want was not told about. */
   return ((have | want) & kFmtNeg) == (want & kFmtNeg);
}

/* Restrictions of either side survive; kept selects the merged abilities. */
uint32 FormatMerge(uint32 a, uint32 b, uint32 kept)
{
   // Without a shared ability the format is unusable and its restrictions are dropped as well. The
   // test uses kFmtCmp and not kept, so two words that share only a bit outside kept go on to the
   // last line and may yield restrictions alone.
   if ((a & b & kFmtCmp) == 0) {
      return 0;
   }
   // Abilities are intersected and restrictions are united. With TEXTURE on both sides and
   // NOFILTER on one, the result carries both bits.
   return (a & b & kept) | ((a | b) & kFmtNeg);
}

// A want of 0 is met by anything. The unnamed third parameter of this and the following rules is
// the capability index; they ignore it and take it only to fit the function type in the attribute
// table.
Bool BoolCompatible(uint32 want, uint32 have, uint32)
{
   return want == 0 || have != 0;
}

// The result is exactly 0 or 1, whatever nonzero values come in.
uint32 BoolMerge(uint32 a, uint32 b, uint32)
{
   return a != 0 && b != 0;
}

// For upper limits: the wanted amount must not exceed the offered one, and equal values pass.
Bool LimitCompatible(uint32 want, uint32 have, uint32)
{
   return want <= have;
}

// Also serves the rows for vertex shader textures and the ignored capability, whose compare rules
// are looser than their merge.
uint32 SmallerMerge(uint32 a, uint32 b, uint32)
{
   return a < b ? a : b;
}

// Float capabilities travel as raw bit patterns in a uint32, so they must be turned back into
// floats before they can be ordered.
Bool FloatCompatible(uint32 want, uint32 have, uint32)
{
   /* A NaN on either side passes. */
   return !(SVGA3dDevCaps_BitsFloat(want) > SVGA3dDevCaps_BitsFloat(have));
}

// Picks the smaller float but hands back its original bits, so nothing is rounded.
uint32 FloatMerge(uint32 a, uint32 b, uint32)
{
   // A NaN on either side makes the comparison false, and then a is returned. The result therefore
   // depends on the argument order when a NaN is involved.
   return SVGA3dDevCaps_BitsFloat(a) >= SVGA3dDevCaps_BitsFloat(b) ? b : a;
}

// Each wanted bit must be offered. Want 0x5 passes against have 0x7, but fails against 0x4 because
// bit 0 is missing.
Bool MaskCompatible(uint32 want, uint32 have, uint32)
{
   return (want & ~have) == 0;
}

// Keeps the bits both sides have, so the result passes MaskCompatible as a want against either
// input.
uint32 MaskMerge(uint32 a, uint32 b, uint32)
{
   return a & b;
}

// Strict form for legacy formats: nothing is assumed about have.
Bool FormatCompatible(uint32 want, uint32 have, uint32)
{
   return FormatRule(want, have, ASSUME_NOTHING);
}

// A have that lacks the sRGB bits still passes. FormatSRGBMerge is the counterpart: it drops those
// bits, so a merged word does not claim them.
Bool FormatSRGBCompatible(uint32 want, uint32 have, uint32)
{
   return FormatRule(want, have, ASSUME_SRGB);
}

// Tolerates a have without render-target bits, and FormatRTMerge leaves those bits out in turn.
// All other abilities and the restrictions are still checked.
Bool FormatRTCompatible(uint32 want, uint32 have, uint32)
{
   return FormatRule(want, have, ASSUME_RT);
}

// Keeps all compared abilities that both sides share.
uint32 FormatPlainMerge(uint32 a, uint32 b, uint32)
{
   return FormatMerge(a, b, kFmtCmp);
}

// Removes SRGBREAD and SRGBWRITE even when both sides have them, because the matching compare rule
// takes them as given.
uint32 FormatSRGBMerge(uint32 a, uint32 b, uint32)
{
   return FormatMerge(a, b, kFmtCmp & ~kFmtSRGB);
}

// Removes the three render-target bits even when both sides have them.
uint32 FormatRTMerge(uint32 a, uint32 b, uint32)
{
   return FormatMerge(a, b, kFmtCmp & ~kFmtRT);
}

// A have of 4 or more satisfies any want; below that it acts as a normal limit. So want 16 passes
// with have 4, while want 4 fails with have 3.
Bool VertexShaderTexturesCompatible(uint32 want, uint32 have, uint32)
{
   return have > 3 || want <= have;
}

// For capabilities whose difference must not count as missing. The ignored and the cleared rows
// share it and differ only in how they merge.
Bool AlwaysCompatible(uint32, uint32, uint32)
{
   return TRUE;
}

// Drops the value in a merge even if both sides agree on it.
uint32 ClearedMerge(uint32, uint32, uint32)
{
   return 0;
}

/* ---- Flag names ----------------------------------------------------- */

const char *const kLegacyFlagNames[32] = {
   "TEXTURE", "VOLUMETEXTURE", "CUBETEXTURE", "OFFSCREEN_RENDERTARGET",
   "SAME_FORMAT_RENDERTARGET", "UNKNOWN", "ZSTENCIL", "ZSTENCIL_WITH_ARBITRARY_COLOR_DEPTH",
   "SAME_FORMAT_UP_TO_ALPHA_RENDERTARGET", "UNKNOWN", "DISPLAYMODE", "3DACCELERATION",
   "PIXELSIZE", "CONVERT_TO_ARGB", "OFFSCREENPLAIN", "SRGBREAD",
   "BUMPMAP", "DMAP", "NOFILTER", "MEMBEROFGROUP_ARGB",
   "SRGBWRITE", "NOALPHABLEND", "AUTOGENMIPMAP", "VERTEXTEXTURE",
   "NOTEXCOORDWRAPNORMIP", "UNKNOWN", "UNKNOWN", "UNKNOWN",
   "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN",
};

// Indexed by bit number. The same bit means different things in the two families: bit 1 is
// VOLUMETEXTURE in a legacy word but SHADER_SAMPLE here, so the capability index must pick the
// table first.
const char *const kDXFlagNames[32] = {
   "SUPPORTED", "SHADER_SAMPLE", "RENDERTARGET", "DEPTH_RENDERTARGET",
   "BLENDABLE", "MIPS", "ARRAY", "VOLUME",
   "DX_VERTEX_BUFFER", "MULTISAMPLE", "UNKNOWN", "UNKNOWN",
   "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN",
   "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN",
   "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN",
   "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN",
   "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN",
};

/* The flag names of the set bits of a format word, lowest bit first. */
void LogFlagNames(uint32 index, uint32 bits)
{
   // The family of the index selects the name table. Capabilities that are not formats print
   // nothing, which lets the callers pass any index without testing it first.
   const char *const *names = nullptr;
   if (SVGA3dDevCaps_IsLegacyFormatCap(index)) {
      names = kLegacyFlagNames;
   } else if (SVGA3dDevCaps_IsDXFormatCap(index)) {
      names = kDXFlagNames;
   } else {
      return;
   }
   // Both tables have 32 entries, so a set bit without a known meaning is logged as UNKNOWN and
   // does not read past the end.
   for (uint32 bit = 0; bit < 32; bit++) {
      if ((bits >> bit) & 1) {
         Log("            %s\n", names[bit]);
      }
   }
}

}  // namespace

// The first member repeats the row's own index, so the loops over the table can assert that a row
// sits at its position. The last two pair a compare rule with its merge rule.
#define ROW_BOOL(i) { i, 0, BoolCompatible, BoolMerge }
#define ROW_LIMIT(i) { i, 0, LimitCompatible, SmallerMerge }
// Values reach both functions as float bits. LimitCompatible would compare them as integers, which
// gives a wrong order for negative floats.
#define ROW_FLOAT(i) { i, 0, FloatCompatible, FloatMerge }
#define ROW_MASK(i) { i, 0, MaskCompatible, MaskMerge }
#define ROW_FORMAT(i) { i, 0, FormatCompatible, FormatPlainMerge }
// Used for indices 34 to 37, the formats whose sRGB bits SVGA3dDevCaps_FromSummary also strips.
#define ROW_FORMAT_SRGB(i) { i, 0, FormatSRGBCompatible, FormatSRGBMerge }
#define ROW_FORMAT_RT(i) { i, 0, FormatRTCompatible, FormatRTMerge }
#define ROW_VS_TEXTURES(i) { i, 0, VertexShaderTexturesCompatible, SmallerMerge }
// Differences do not count, yet the merge still keeps the smaller value. Compare ROW_CLEARED,
// where the merged value is 0.
#define ROW_IGNORED(i) { i, 0, AlwaysCompatible, SmallerMerge }
#define ROW_CLEARED(i) { i, 0, AlwaysCompatible, ClearedMerge }

// The position in the table is the capability index, and merge, compare and diff all look rows up
// that way. A row left out would shift the ones after it and leave the last entry with null
// function pointers, so add and remove rows together with SVGA3D_DEVCAP_COUNT. DX format words use
// the plain mask rule, while legacy ones need the format rules because some of their bits are
// restrictions.
const SVGA3dDevCapAttr SVGA3dDevCapAttrTable[SVGA3D_DEVCAP_COUNT] = {
   ROW_BOOL(0), /* 3D */
   ROW_LIMIT(1), /* MAX_LIGHTS */
   ROW_LIMIT(2), /* MAX_TEXTURES */
   ROW_LIMIT(3), /* MAX_CLIP_PLANES */
   ROW_LIMIT(4), /* VERTEX_SHADER_VERSION */
   ROW_BOOL(5), /* VERTEX_SHADER */
   ROW_LIMIT(6), /* FRAGMENT_SHADER_VERSION */
   ROW_BOOL(7), /* FRAGMENT_SHADER */
   ROW_LIMIT(8), /* MAX_RENDER_TARGETS */
   ROW_BOOL(9), /* S23E8_TEXTURES */
   ROW_BOOL(10), /* S10E5_TEXTURES */
   ROW_LIMIT(11), /* MAX_FIXED_VERTEXBLEND */
   ROW_BOOL(12), /* D16_BUFFER_FORMAT */
   ROW_BOOL(13), /* D24S8_BUFFER_FORMAT */
   ROW_BOOL(14), /* D24X8_BUFFER_FORMAT */
   ROW_MASK(15), /* QUERY_TYPES */
   ROW_BOOL(16), /* TEXTURE_GRADIENT_SAMPLING */
   ROW_FLOAT(17), /* MAX_POINT_SIZE */
   ROW_LIMIT(18), /* MAX_SHADER_TEXTURES */
   ROW_LIMIT(19), /* MAX_TEXTURE_WIDTH */
   ROW_LIMIT(20), /* MAX_TEXTURE_HEIGHT */
   ROW_LIMIT(21), /* MAX_VOLUME_EXTENT */
   ROW_LIMIT(22), /* MAX_TEXTURE_REPEAT */
   ROW_LIMIT(23), /* MAX_TEXTURE_ASPECT_RATIO */
   ROW_LIMIT(24), /* MAX_TEXTURE_ANISOTROPY */
   ROW_LIMIT(25), /* MAX_PRIMITIVE_COUNT */
   ROW_LIMIT(26), /* MAX_VERTEX_INDEX */
   ROW_LIMIT(27), /* MAX_VERTEX_SHADER_INSTRUCTIONS */
   ROW_LIMIT(28), /* MAX_FRAGMENT_SHADER_INSTRUCTIONS */
   ROW_LIMIT(29), /* MAX_VERTEX_SHADER_TEMPS */
   ROW_LIMIT(30), /* MAX_FRAGMENT_SHADER_TEMPS */
   ROW_MASK(31), /* TEXTURE_OPS */
   ROW_FORMAT(32), /* SURFACEFMT_X8R8G8B8 */
   ROW_FORMAT(33), /* SURFACEFMT_A8R8G8B8 */
   ROW_FORMAT_SRGB(34), /* SURFACEFMT_A2R10G10B10 */
   ROW_FORMAT_SRGB(35), /* SURFACEFMT_X1R5G5B5 */
   ROW_FORMAT_SRGB(36), /* SURFACEFMT_A1R5G5B5 */
   ROW_FORMAT_SRGB(37), /* SURFACEFMT_A4R4G4B4 */
   ROW_FORMAT(38), /* SURFACEFMT_R5G6B5 */
   ROW_FORMAT(39), /* SURFACEFMT_LUMINANCE16 */
   ROW_FORMAT_RT(40), /* SURFACEFMT_LUMINANCE8_ALPHA8 */
   ROW_FORMAT(41), /* SURFACEFMT_ALPHA8 */
   ROW_FORMAT(42), /* SURFACEFMT_LUMINANCE8 */
   ROW_FORMAT(43), /* SURFACEFMT_Z_D16 */
   ROW_FORMAT(44), /* SURFACEFMT_Z_D24S8 */
   ROW_FORMAT(45), /* SURFACEFMT_Z_D24X8 */
   ROW_FORMAT(46), /* SURFACEFMT_DXT1 */
   ROW_FORMAT(47), /* SURFACEFMT_DXT2 */
   ROW_FORMAT(48), /* SURFACEFMT_DXT3 */
   ROW_FORMAT(49), /* SURFACEFMT_DXT4 */
   ROW_FORMAT(50), /* SURFACEFMT_DXT5 */
   ROW_FORMAT(51), /* SURFACEFMT_BUMPX8L8V8U8 */
   ROW_FORMAT(52), /* SURFACEFMT_A2W10V10U10 */
   ROW_FORMAT(53), /* SURFACEFMT_BUMPU8V8 */
   ROW_FORMAT(54), /* SURFACEFMT_Q8W8V8U8 */
   ROW_FORMAT(55), /* SURFACEFMT_CxV8U8 */
   ROW_FORMAT(56), /* SURFACEFMT_R_S10E5 */
   ROW_FORMAT(57), /* SURFACEFMT_R_S23E8 */
   ROW_FORMAT(58), /* SURFACEFMT_RG_S10E5 */
   ROW_FORMAT(59), /* SURFACEFMT_RG_S23E8 */
   ROW_FORMAT(60), /* SURFACEFMT_ARGB_S10E5 */
   ROW_FORMAT(61), /* SURFACEFMT_ARGB_S23E8 */
   ROW_MASK(62), /* MISSING62 */
   ROW_VS_TEXTURES(63), /* MAX_VERTEX_SHADER_TEXTURES */
   ROW_LIMIT(64), /* MAX_SIMULTANEOUS_RENDER_TARGETS */
   ROW_FORMAT(65), /* SURFACEFMT_V16U16 */
   ROW_FORMAT(66), /* SURFACEFMT_G16R16 */
   ROW_FORMAT(67), /* SURFACEFMT_A16B16G16R16 */
   ROW_FORMAT(68), /* SURFACEFMT_UYVY */
   ROW_FORMAT(69), /* SURFACEFMT_YUY2 */
   ROW_LIMIT(70), /* DEAD4 */
   ROW_LIMIT(71), /* DEAD5 */
   ROW_LIMIT(72), /* DEAD7 */
   ROW_LIMIT(73), /* DEAD6 */
   ROW_LIMIT(74), /* AUTOGENMIPMAPS */
   ROW_FORMAT(75), /* SURFACEFMT_NV12 */
   ROW_CLEARED(76), /* DEAD10 */
   ROW_LIMIT(77), /* MAX_CONTEXT_IDS */
   ROW_LIMIT(78), /* MAX_SURFACE_IDS */
   ROW_FORMAT(79), /* SURFACEFMT_Z_DF16 */
   ROW_FORMAT(80), /* SURFACEFMT_Z_DF24 */
   ROW_FORMAT(81), /* SURFACEFMT_Z_D24S8_INT */
   ROW_FORMAT(82), /* SURFACEFMT_ATI1 */
   ROW_FORMAT(83), /* SURFACEFMT_ATI2 */
   ROW_MASK(84), /* DEAD1 */
   ROW_MASK(85), /* DEAD8 */
   ROW_MASK(86), /* DEAD9 */
   ROW_BOOL(87), /* LINE_AA */
   ROW_BOOL(88), /* LINE_STIPPLE */
   ROW_FLOAT(89), /* MAX_LINE_WIDTH */
   ROW_FLOAT(90), /* MAX_AA_LINE_WIDTH */
   ROW_FORMAT(91), /* SURFACEFMT_YV12 */
   ROW_CLEARED(92), /* DEAD3 */
   ROW_BOOL(93), /* TS_COLOR_KEY */
   ROW_MASK(94), /* DEAD2 */
   ROW_MASK(95), /* DXCONTEXT */
   ROW_IGNORED(96), /* DEAD11 */
   ROW_LIMIT(97), /* DX_MAX_VERTEXBUFFERS */
   ROW_LIMIT(98), /* DX_MAX_CONSTANT_BUFFERS */
   ROW_BOOL(99), /* DX_PROVOKING_VERTEX */
   ROW_MASK(100), /* DXFMT_X8R8G8B8 */
   ROW_MASK(101), /* DXFMT_A8R8G8B8 */
   ROW_MASK(102), /* DXFMT_R5G6B5 */
   ROW_MASK(103), /* DXFMT_X1R5G5B5 */
   ROW_MASK(104), /* DXFMT_A1R5G5B5 */
   ROW_MASK(105), /* DXFMT_A4R4G4B4 */
   ROW_MASK(106), /* DXFMT_Z_D32 */
   ROW_MASK(107), /* DXFMT_Z_D16 */
   ROW_MASK(108), /* DXFMT_Z_D24S8 */
   ROW_MASK(109), /* DXFMT_Z_D15S1 */
   ROW_MASK(110), /* DXFMT_LUMINANCE8 */
   ROW_MASK(111), /* DXFMT_LUMINANCE4_ALPHA4 */
   ROW_MASK(112), /* DXFMT_LUMINANCE16 */
   ROW_MASK(113), /* DXFMT_LUMINANCE8_ALPHA8 */
   ROW_MASK(114), /* DXFMT_DXT1 */
   ROW_MASK(115), /* DXFMT_DXT2 */
   ROW_MASK(116), /* DXFMT_DXT3 */
   ROW_MASK(117), /* DXFMT_DXT4 */
   ROW_MASK(118), /* DXFMT_DXT5 */
   ROW_MASK(119), /* DXFMT_BUMPU8V8 */
   ROW_MASK(120), /* DXFMT_BUMPL6V5U5 */
   ROW_MASK(121), /* DXFMT_BUMPX8L8V8U8 */
   ROW_MASK(122), /* DXFMT_FORMAT_DEAD1 */
   ROW_MASK(123), /* DXFMT_ARGB_S10E5 */
   ROW_MASK(124), /* DXFMT_ARGB_S23E8 */
   ROW_MASK(125), /* DXFMT_A2R10G10B10 */
   ROW_MASK(126), /* DXFMT_V8U8 */
   ROW_MASK(127), /* DXFMT_Q8W8V8U8 */
   ROW_MASK(128), /* DXFMT_CxV8U8 */
   ROW_MASK(129), /* DXFMT_X8L8V8U8 */
   ROW_MASK(130), /* DXFMT_A2W10V10U10 */
   ROW_MASK(131), /* DXFMT_ALPHA8 */
   ROW_MASK(132), /* DXFMT_R_S10E5 */
   ROW_MASK(133), /* DXFMT_R_S23E8 */
   ROW_MASK(134), /* DXFMT_RG_S10E5 */
   ROW_MASK(135), /* DXFMT_RG_S23E8 */
   ROW_MASK(136), /* DXFMT_BUFFER */
   ROW_MASK(137), /* DXFMT_Z_D24X8 */
   ROW_MASK(138), /* DXFMT_V16U16 */
   ROW_MASK(139), /* DXFMT_G16R16 */
   ROW_MASK(140), /* DXFMT_A16B16G16R16 */
   ROW_MASK(141), /* DXFMT_UYVY */
   ROW_MASK(142), /* DXFMT_YUY2 */
   ROW_MASK(143), /* DXFMT_NV12 */
   ROW_CLEARED(144), /* DXFMT_FORMAT_DEAD2 */
   ROW_MASK(145), /* DXFMT_R32G32B32A32_TYPELESS */
   ROW_MASK(146), /* DXFMT_R32G32B32A32_UINT */
   ROW_MASK(147), /* DXFMT_R32G32B32A32_SINT */
   ROW_MASK(148), /* DXFMT_R32G32B32_TYPELESS */
   ROW_MASK(149), /* DXFMT_R32G32B32_FLOAT */
   ROW_MASK(150), /* DXFMT_R32G32B32_UINT */
   ROW_MASK(151), /* DXFMT_R32G32B32_SINT */
   ROW_MASK(152), /* DXFMT_R16G16B16A16_TYPELESS */
   ROW_MASK(153), /* DXFMT_R16G16B16A16_UINT */
   ROW_MASK(154), /* DXFMT_R16G16B16A16_SNORM */
   ROW_MASK(155), /* DXFMT_R16G16B16A16_SINT */
   ROW_MASK(156), /* DXFMT_R32G32_TYPELESS */
   ROW_MASK(157), /* DXFMT_R32G32_UINT */
   ROW_MASK(158), /* DXFMT_R32G32_SINT */
   ROW_MASK(159), /* DXFMT_R32G8X24_TYPELESS */
   ROW_MASK(160), /* DXFMT_D32_FLOAT_S8X24_UINT */
   ROW_MASK(161), /* DXFMT_R32_FLOAT_X8X24 */
   ROW_MASK(162), /* DXFMT_X32_G8X24_UINT */
   ROW_MASK(163), /* DXFMT_R10G10B10A2_TYPELESS */
   ROW_MASK(164), /* DXFMT_R10G10B10A2_UINT */
   ROW_MASK(165), /* DXFMT_R11G11B10_FLOAT */
   ROW_MASK(166), /* DXFMT_R8G8B8A8_TYPELESS */
   ROW_MASK(167), /* DXFMT_R8G8B8A8_UNORM */
   ROW_MASK(168), /* DXFMT_R8G8B8A8_UNORM_SRGB */
   ROW_MASK(169), /* DXFMT_R8G8B8A8_UINT */
   ROW_MASK(170), /* DXFMT_R8G8B8A8_SINT */
   ROW_MASK(171), /* DXFMT_R16G16_TYPELESS */
   ROW_MASK(172), /* DXFMT_R16G16_UINT */
   ROW_MASK(173), /* DXFMT_R16G16_SINT */
   ROW_MASK(174), /* DXFMT_R32_TYPELESS */
   ROW_MASK(175), /* DXFMT_D32_FLOAT */
   ROW_MASK(176), /* DXFMT_R32_UINT */
   ROW_MASK(177), /* DXFMT_R32_SINT */
   ROW_MASK(178), /* DXFMT_R24G8_TYPELESS */
   ROW_MASK(179), /* DXFMT_D24_UNORM_S8_UINT */
   ROW_MASK(180), /* DXFMT_R24_UNORM_X8 */
   ROW_MASK(181), /* DXFMT_X24_G8_UINT */
   ROW_MASK(182), /* DXFMT_R8G8_TYPELESS */
   ROW_MASK(183), /* DXFMT_R8G8_UNORM */
   ROW_MASK(184), /* DXFMT_R8G8_UINT */
   ROW_MASK(185), /* DXFMT_R8G8_SINT */
   ROW_MASK(186), /* DXFMT_R16_TYPELESS */
   ROW_MASK(187), /* DXFMT_R16_UNORM */
   ROW_MASK(188), /* DXFMT_R16_UINT */
   ROW_MASK(189), /* DXFMT_R16_SNORM */
   ROW_MASK(190), /* DXFMT_R16_SINT */
   ROW_MASK(191), /* DXFMT_R8_TYPELESS */
   ROW_MASK(192), /* DXFMT_R8_UNORM */
   ROW_MASK(193), /* DXFMT_R8_UINT */
   ROW_MASK(194), /* DXFMT_R8_SNORM */
   ROW_MASK(195), /* DXFMT_R8_SINT */
   ROW_MASK(196), /* DXFMT_P8 */
   ROW_MASK(197), /* DXFMT_R9G9B9E5_SHAREDEXP */
   ROW_MASK(198), /* DXFMT_R8G8_B8G8_UNORM */
   ROW_MASK(199), /* DXFMT_G8R8_G8B8_UNORM */
   ROW_MASK(200), /* DXFMT_BC1_TYPELESS */
   ROW_MASK(201), /* DXFMT_BC1_UNORM_SRGB */
   ROW_MASK(202), /* DXFMT_BC2_TYPELESS */
   ROW_MASK(203), /* DXFMT_BC2_UNORM_SRGB */
   ROW_MASK(204), /* DXFMT_BC3_TYPELESS */
   ROW_MASK(205), /* DXFMT_BC3_UNORM_SRGB */
   ROW_MASK(206), /* DXFMT_BC4_TYPELESS */
   ROW_MASK(207), /* DXFMT_ATI1 */
   ROW_MASK(208), /* DXFMT_BC4_SNORM */
   ROW_MASK(209), /* DXFMT_BC5_TYPELESS */
   ROW_MASK(210), /* DXFMT_ATI2 */
   ROW_MASK(211), /* DXFMT_BC5_SNORM */
   ROW_MASK(212), /* DXFMT_R10G10B10_XR_BIAS_A2_UNORM */
   ROW_MASK(213), /* DXFMT_B8G8R8A8_TYPELESS */
   ROW_MASK(214), /* DXFMT_B8G8R8A8_UNORM_SRGB */
   ROW_MASK(215), /* DXFMT_B8G8R8X8_TYPELESS */
   ROW_MASK(216), /* DXFMT_B8G8R8X8_UNORM_SRGB */
   ROW_MASK(217), /* DXFMT_Z_DF16 */
   ROW_MASK(218), /* DXFMT_Z_DF24 */
   ROW_MASK(219), /* DXFMT_Z_D24S8_INT */
   ROW_MASK(220), /* DXFMT_YV12 */
   ROW_MASK(221), /* DXFMT_R32G32B32A32_FLOAT */
   ROW_MASK(222), /* DXFMT_R16G16B16A16_FLOAT */
   ROW_MASK(223), /* DXFMT_R16G16B16A16_UNORM */
   ROW_MASK(224), /* DXFMT_R32G32_FLOAT */
   ROW_MASK(225), /* DXFMT_R10G10B10A2_UNORM */
   ROW_MASK(226), /* DXFMT_R8G8B8A8_SNORM */
   ROW_MASK(227), /* DXFMT_R16G16_FLOAT */
   ROW_MASK(228), /* DXFMT_R16G16_UNORM */
   ROW_MASK(229), /* DXFMT_R16G16_SNORM */
   ROW_MASK(230), /* DXFMT_R32_FLOAT */
   ROW_MASK(231), /* DXFMT_R8G8_SNORM */
   ROW_MASK(232), /* DXFMT_R16_FLOAT */
   ROW_MASK(233), /* DXFMT_D16_UNORM */
   ROW_MASK(234), /* DXFMT_A8_UNORM */
   ROW_MASK(235), /* DXFMT_BC1_UNORM */
   ROW_MASK(236), /* DXFMT_BC2_UNORM */
   ROW_MASK(237), /* DXFMT_BC3_UNORM */
   ROW_MASK(238), /* DXFMT_B5G6R5_UNORM */
   ROW_MASK(239), /* DXFMT_B5G5R5A1_UNORM */
   ROW_MASK(240), /* DXFMT_B8G8R8A8_UNORM */
   ROW_MASK(241), /* DXFMT_B8G8R8X8_UNORM */
   ROW_MASK(242), /* DXFMT_BC4_UNORM */
   ROW_MASK(243), /* DXFMT_BC5_UNORM */
   ROW_BOOL(244), /* SM41 */
   ROW_BOOL(245), /* MULTISAMPLE_2X */
   ROW_BOOL(246), /* MULTISAMPLE_4X */
   ROW_BOOL(247), /* MS_FULL_QUALITY */
   ROW_BOOL(248), /* LOGICOPS */
   ROW_BOOL(249), /* LOGIC_BLENDOPS */
   ROW_MASK(250), /* DEAD12 */
   ROW_MASK(251), /* DXFMT_BC6H_TYPELESS */
   ROW_MASK(252), /* DXFMT_BC6H_UF16 */
   ROW_MASK(253), /* DXFMT_BC6H_SF16 */
   ROW_MASK(254), /* DXFMT_BC7_TYPELESS */
   ROW_MASK(255), /* DXFMT_BC7_UNORM */
   ROW_MASK(256), /* DXFMT_BC7_UNORM_SRGB */
   ROW_MASK(257), /* DEAD13 */
   ROW_BOOL(258), /* SM5 */
   ROW_BOOL(259), /* MULTISAMPLE_8X */
   ROW_LIMIT(260), /* MAX_FORCED_SAMPLE_COUNT */
   ROW_BOOL(261), /* GL43 */
};

#undef ROW_BOOL
#undef ROW_LIMIT
#undef ROW_FLOAT
#undef ROW_MASK
#undef ROW_FORMAT
#undef ROW_FORMAT_SRGB
#undef ROW_FORMAT_RT
#undef ROW_VS_TEXTURES
#undef ROW_IGNORED
#undef ROW_CLEARED

// Pairs of surface format and capability index, searched in both directions. No format and no
// index occurs twice, which makes the mapping reversible. The indices must be the same ones that
// SVGA3dDevCaps_IsLegacyFormatCap accepts.
const SVGA3dLegacyFormatCap SVGA3dLegacyFormatCapTable[SVGA3D_LEGACY_FORMAT_CAP_COUNT] = {
   { 1, 32 },   { 2, 33 },   { 26, 34 },  { 4, 35 },   { 5, 36 },   { 6, 37 },
   { 3, 38 },   { 13, 39 },  { 14, 40 },  { 32, 41 },  { 11, 42 },  { 8, 43 },
   { 9, 44 },   { 38, 45 },  { 15, 46 },  { 16, 47 },  { 17, 48 },  { 18, 49 },
   { 19, 50 },  { 22, 51 },  { 31, 52 },  { 20, 53 },  { 28, 54 },  { 29, 55 },
   { 33, 56 },  { 34, 57 },  { 35, 58 },  { 36, 59 },  { 24, 60 },  { 25, 61 },
   { 39, 65 },  { 40, 66 },  { 41, 67 },  { 42, 68 },  { 43, 69 },  { 44, 75 },
   { 118, 79 }, { 119, 80 }, { 120, 81 }, { 108, 82 }, { 111, 83 }, { 121, 91 },
};

/* ---- Values --------------------------------------------------------- */

uint32 SVGA3dDevCaps_GetCap(const SVGA3dDevCaps *caps, uint32 index)
{
   ASSERT(caps != nullptr);
   // Stops on an index out of range before any address is computed from it.
   const CapSlot &slot = Slot(index);
   const uint8 *base = reinterpret_cast<const uint8 *>(caps) + slot.offset;
   // A boolean field is one byte wide. Reading four would mix in its neighbours; the test also
   // turns any nonzero byte into 1.
   if (slot.kind == VALUE_BOOL) {
      return *base != 0;
   }
   uint32 value;
   // Copies the raw bits, so a float capability comes back as its pattern: 1.0f reads as
   // 0x3f800000. Use SVGA3dDevCaps_BitsFloat to get the number. Going through memcpy avoids
   // reading a float through a uint32 pointer, which the language does not allow.
   std::memcpy(&value, base, sizeof value);
   return value;
}

// Counterpart of SVGA3dDevCaps_GetCap and takes values in the same form. A float capability must
// be passed as bits, as from SVGA3dDevCaps_FloatBits; a plain integer 1 would be stored as a tiny
// fraction.
void SVGA3dDevCaps_SetCap(SVGA3dDevCaps *caps, uint32 index, uint32 value)
{
   ASSERT(caps != nullptr);
   const CapSlot &slot = Slot(index);
   uint8 *base = reinterpret_cast<uint8 *>(caps) + slot.offset;
   // Only one byte may be written here, since a four-byte store would overwrite the fields that
   // follow.
   if (slot.kind == VALUE_BOOL) {
      *base = value != 0;
   } else {
      // Stores the word unchanged, for integers and float bits alike.
      std::memcpy(base, &value, sizeof value);
   }
}

// Loads raw values where the position is the capability index. A short array is fine: capabilities
// from count upwards keep what caps held before, so clear the record first if they should be 0.
void SVGA3dDevCaps_SetFromArray(SVGA3dDevCaps *caps, const uint32 *values, uint32 count)
{
   ASSERT(caps != nullptr);
   // A longer array is refused here, before the first value is written.
   VERIFY(count <= SVGA3D_DEVCAP_COUNT);
   // A null array is accepted only together with a count of 0.
   ASSERT(count == 0 || values != nullptr);
   for (uint32 i = 0; i < count; i++) {
      SVGA3dDevCaps_SetCap(caps, i, values[i]);
   }
}

/* ---- Compare and merge ---------------------------------------------- */

void SVGA3dDevCaps_Merge(SVGA3dDevCaps *a, const SVGA3dDevCaps *b)
{
   // The result replaces a, and b is left alone. Both values of an index are read before it is
   // written, so a and b may be the same record. Even then the result can differ from the input,
   // because some rows clear a value or drop format bits.
   ASSERT(a != nullptr && b != nullptr);
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      const SVGA3dDevCapAttr &attr = SVGA3dDevCapAttrTable[i];
      // Catches a row that was inserted or removed out of place, which would apply the wrong rule
      // to each index after it.
      ASSERT(attr.index == i);
      uint32 merged = attr.merge(SVGA3dDevCaps_GetCap(a, i), SVGA3dDevCaps_GetCap(b, i), i);
      SVGA3dDevCaps_SetCap(a, i, merged);
   }
}

// TRUE means that something is missing, so the result is the reverse of the compatible callbacks.
// The roles matter: want is the demand and have the offer, and swapping them changes the answer.
Bool SVGA3dDevCaps_IsMissingCapsMasked(const SVGA3dDevCaps *want, const SVGA3dDevCaps *have,
                                       const BitVector *set)
{
   ASSERT(want != nullptr && have != nullptr);
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      const SVGA3dDevCapAttr &attr = SVGA3dDevCapAttrTable[i];
      ASSERT(attr.index == i);
      // A null set means that no capability is left out. Otherwise indices outside the set cannot
      // cause a failure.
      if (set != nullptr && !BitVector_Test(set, i)) {
         continue;
      }
      if (!attr.compatible(SVGA3dDevCaps_GetCap(want, i), SVGA3dDevCaps_GetCap(have, i), i)) {
         // The first mismatch settles the answer. SVGA3dDevCaps_LogDiff goes through all of them.
         return TRUE;
      }
   }
   return FALSE;
}

Bool SVGA3dDevCaps_IsMissingCaps(const SVGA3dDevCaps *want, const SVGA3dDevCaps *have)
{
   return SVGA3dDevCaps_IsMissingCapsMasked(want, have, nullptr);
}

/* ---- Names and kinds ------------------------------------------------ */

const char *SVGA3dDevCaps_CapName(uint32 index)
{
   return Slot(index).name;
}

// Takes a bit number from 0 to 31, not a mask: 3 gives OFFSCREEN_RENDERTARGET.
const char *SVGA3dDevCaps_LegacyFormatFlagName(uint32 bit)
{
   VERIFY(bit < 32);
   return kLegacyFlagNames[bit];
}

// Takes a bit number as well, and bits 10 to 31 give UNKNOWN.
const char *SVGA3dDevCaps_DXFormatFlagName(uint32 bit)
{
   VERIFY(bit < 32);
   return kDXFlagNames[bit];
}

Bool SVGA3dDevCaps_IsLegacyFormatCap(uint32 index)
{
   VERIFY(index < SVGA3D_DEVCAP_COUNT);
   // The legacy formats are spread over several index ranges with limits, counters and dead
   // entries between them, so one range test would not do. A format added to
   // SVGA3dLegacyFormatCapTable must be covered here too, or its flags will not be logged.
   return (index >= SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8 &&
           index <= SVGA3D_DEVCAP_SURFACEFMT_ARGB_S23E8) ||
          (index >= SVGA3D_DEVCAP_SURFACEFMT_V16U16 && index <= SVGA3D_DEVCAP_SURFACEFMT_YUY2) ||
          index == SVGA3D_DEVCAP_SURFACEFMT_NV12 ||
          (index >= SVGA3D_DEVCAP_SURFACEFMT_Z_DF16 && index <= SVGA3D_DEVCAP_SURFACEFMT_ATI2) ||
          index == SVGA3D_DEVCAP_SURFACEFMT_YV12;
}

Bool SVGA3dDevCaps_IsDXFormatCap(uint32 index)
{
   VERIFY(index < SVGA3D_DEVCAP_COUNT);
   // Two ranges, because indices 244 to 250 between them hold shader-model, multisample and
   // similar capabilities. Dead format entries inside the ranges count as formats.
   return (index >= SVGA3D_DEVCAP_DXFMT_X8R8G8B8 && index <= SVGA3D_DEVCAP_DXFMT_BC5_UNORM) ||
          (index >= SVGA3D_DEVCAP_DXFMT_BC6H_TYPELESS &&
           index <= SVGA3D_DEVCAP_DXFMT_BC7_UNORM_SRGB);
}

// Tells whether the word from SVGA3dDevCaps_GetCap holds float bits and not an integer.
Bool SVGA3dDevCaps_IsFloatCap(uint32 index)
{
   return Slot(index).kind == VALUE_FLOAT;
}

Bool SVGA3dDevCaps_IsBoolCap(uint32 index)
{
   return Slot(index).kind == VALUE_BOOL;
}

/* ---- Formats -------------------------------------------------------- */

uint32 SVGA3dDevCaps_FormatToLegacyCap(uint32 format)
{
   // A linear search is needed because the format numbers do not follow the order of the indices;
   // format 26, for instance, comes between 2 and 4.
   for (const SVGA3dLegacyFormatCap &row : SVGA3dLegacyFormatCapTable) {
      if (row.format == format) {
         return row.index;
      }
   }
   // Callers must test for this value before they use the result as an index, since many formats
   // have no legacy capability.
   return SVGA3D_DEVCAP_NONE;
}

uint32 SVGA3dDevCaps_LegacyCapToFormat(uint32 index)
{
   for (const SVGA3dLegacyFormatCap &row : SVGA3dLegacyFormatCapTable) {
      if (row.index == index) {
         return row.format;
      }
   }
   // No row uses format 0, so 0 can stand for an index that is not a legacy format.
   return 0;
}

// Computes the index from the format number, as DX capabilities follow the format order in two
// runs with a fixed distance each.
uint32 SVGA3dDevCaps_FormatToDXCap(uint32 format)
{
   // Format 0 and numbers above 153 stop the program here; they do not yield SVGA3D_DEVCAP_NONE.
   VERIFY(format >= 1 && format <= 153);
   if (format <= 144) {
      // First run: format 1 becomes index 100 and format 144 becomes 243.
      return format + 99;
   }
   if (format >= 146 && format <= 151) {
      // Second run: format 146 becomes index 251 and format 151 becomes 256. The distance grows by
      // 6 because of the non-format capabilities in between.
      return format + 105;
   }
   // Reached for 145, 152 and 153, which are within the accepted range but have no DX capability.
   return SVGA3D_DEVCAP_NONE;
}

// Inverse of SVGA3dDevCaps_FormatToDXCap, with the same two distances: 243 gives 144 and 251 gives
// 146. The bounds here must change together with the ones there.
uint32 SVGA3dDevCaps_DXCapToFormat(uint32 index)
{
   if (index >= 100 && index <= 243) {
      return index - 99;
   }
   if (index >= 251 && index <= 256) {
      return index - 105;
   }
   // Unlike the forward direction, no index is refused; whatever lies outside the two runs gives
   // 0.
   return 0;
}

/* ---- Logging -------------------------------------------------------- */

const char *SVGA3dDevCaps_FormatValue(uint32 index, uint32 value,
                                      char buf[SVGA3D_DEVCAP_VALUE_TEXT])
{
   // The text is written to the caller's buffer, and the same pointer is returned so that the call
   // can stand directly among the arguments of a log line. The buffer must hold
   // SVGA3D_DEVCAP_VALUE_TEXT characters.
   ASSERT(buf != nullptr);
   if (SVGA3dDevCaps_IsFloatCap(index)) {
      // Pads to ten characters, so 1.0 prints with two leading spaces. A very large float can need
      // far more room, and snprintf then cuts the text at the buffer size.
      std::snprintf(buf, SVGA3D_DEVCAP_VALUE_TEXT, "%10f",
                    double(SVGA3dDevCaps_BitsFloat(value)));
   } else {
      // Eight digits with leading zeros, so 0x1f prints as 0x0000001f and lines up with the other
      // values.
      std::snprintf(buf, SVGA3D_DEVCAP_VALUE_TEXT, "0x%08x", value);
   }
   return buf;
}

void SVGA3dDevCaps_Log(const SVGA3dDevCaps *caps, const BitVector *set,
                       SVGA3dDevCapsLogMode mode)
{
   ASSERT(caps != nullptr);
   char text[SVGA3D_DEVCAP_VALUE_TEXT];
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      uint32 value = SVGA3dDevCaps_GetCap(caps, i);
      // Tests the raw word, so a float counts as zero only when all its bits are clear. The other
      // modes log zero values as well.
      if (mode == SVGA3D_DEVCAPS_LOG_NONZERO && value == 0) {
         continue;
      }
      // The set narrows the output further; null leaves all capabilities in.
      if (set != nullptr && !BitVector_Test(set, i)) {
         continue;
      }
      Log("  cap[%3d]: %s (%s)\n", int(i), SVGA3dDevCaps_FormatValue(i, value, text),
          SVGA3dDevCaps_CapName(i));
      // Only this mode adds the flag names, one per line below the value. LogFlagNames does
      // nothing for a capability that is not a format.
      if (mode == SVGA3D_DEVCAPS_LOG_FLAGS) {
         LogFlagNames(i, value);
      }
   }
}

// Logs each capability that makes SVGA3dDevCaps_IsMissingCaps return TRUE, as both use the same
// compatible callbacks. If nothing is missing, nothing is logged, even where the two records
// differ.
void SVGA3dDevCaps_LogDiff(const SVGA3dDevCaps *want, const SVGA3dDevCaps *have)
{
   ASSERT(want != nullptr && have != nullptr);
   char wantText[SVGA3D_DEVCAP_VALUE_TEXT];
   char haveText[SVGA3D_DEVCAP_VALUE_TEXT];
   char diffText[SVGA3D_DEVCAP_VALUE_TEXT];
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      const SVGA3dDevCapAttr &attr = SVGA3dDevCapAttrTable[i];
      ASSERT(attr.index == i);
      uint32 w = SVGA3dDevCaps_GetCap(want, i);
      uint32 h = SVGA3dDevCaps_GetCap(have, i);
      if (attr.compatible(w, h, i)) {
         continue;
      }
      // Separate buffers are needed because one log line shows up to three values at once; a
      // shared buffer would print the last one several times.
      SVGA3dDevCaps_FormatValue(i, w, wantText);
      SVGA3dDevCaps_FormatValue(i, h, haveText);
      // Only legacy formats get the difference as a number on the line; DX formats show it through
      // the flag names below.
      if (SVGA3dDevCaps_IsLegacyFormatCap(i)) {
         Log("  cap[%3d]: want %s, have %s, diff %s (%s)\n", int(i), wantText, haveText,
             SVGA3dDevCaps_FormatValue(i, w ^ h, diffText), SVGA3dDevCaps_CapName(i));
      } else {
         Log("  cap[%3d]: want %s, have %s (%s)\n", int(i), wantText, haveText,
             SVGA3dDevCaps_CapName(i));
      }
      // Names the bits in which the two words differ, whichever side has them. Want 0x3 and have
      // 0x5 differ by 0x6, so both VOLUMETEXTURE and CUBETEXTURE appear although only the first is
      // missing.
      LogFlagNames(i, w ^ h);
   }
}

/* ---- Summary -------------------------------------------------------- */

uint32 SVGA3dDevCaps_PointSizeToWhole(float size, Bool roundUp)
{
   /* Valid sizes fit in a u32; anything else counts as no point size. */
   ASSERT(size >= 0.0f && size < 4294967296.0f);
   // Repeats the assertion for builds where ASSERT does nothing, since converting a float outside
   // the uint32 range is undefined. The negated form also catches NaN, for which both comparisons
   // are false.
   if (!(size >= 0.0f && size < 4294967296.0f)) {
      return 0;
   }
   float whole = std::floor(size);
   uint32 value = uint32(whole);
   // Only a fractional size is raised: 2.5 becomes 3 and 2.0 stays 2. The increment cannot
   // overflow, because floats near the upper bound have no fraction.
   if (roundUp && whole != size) {
      value++;
   }
   return value;
}


// Condenses the full record into a few fields and two levels. With roundUp the combined sizes go
// to the larger value, and without it to the smaller one, so use TRUE to describe a demand and
// FALSE to describe what may be promised.
void SVGA3dDevCaps_ToSummary(SVGA3dDevCapsSummary *summary, const SVGA3dDevCaps *caps,
                             Bool roundUp)
{
   ASSERT(summary != nullptr && caps != nullptr);
   auto cap = [caps](uint32 index) { return SVGA3dDevCaps_GetCap(caps, index); };

   // Clears the summary first, so a field without an assignment below reads as 0 and not as
   // leftover memory.
   std::memset(summary, 0, sizeof *summary);
   // SVGA3dDevCaps_GetCap reduces booleans to 0 or 1, so the cast to one byte loses nothing.
   summary->has3D = uint8(cap(SVGA3D_DEVCAP_3D));
   summary->level = SVGA3dClamp_FindLevelClampable(caps, roundUp);
   // Reads the field directly because a float is needed here; the cap helper would return its bit
   // pattern.
   summary->maxPointSize = SVGA3dDevCaps_PointSizeToWhole(caps->maxPointSize, roundUp);

   // Four limits share one summary field. SVGA3dDevCaps_FromSummary writes that field back to all
   // four, so their differences are lost on the way.
   const uint32 sizes[] = {
      cap(SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH), cap(SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT),
      cap(SVGA3D_DEVCAP_MAX_TEXTURE_REPEAT), cap(SVGA3D_DEVCAP_MAX_TEXTURE_ASPECT_RATIO),
   };
   // Starts from the first entry, because a start value of 0 would win each time the smallest is
   // searched.
   uint32 size = sizes[0];
   for (uint32 s : sizes) {
      // For limits of 8192, 8192, 4096 and 2048 this gives 8192 when rounding up and 2048
      // otherwise.
      size = roundUp ? (s > size ? s : size) : (s < size ? s : size);
   }
   summary->maxTextureSize = size;

   summary->maxVolumeExtent = cap(SVGA3D_DEVCAP_MAX_VOLUME_EXTENT);
   summary->maxTextureAnisotropy = cap(SVGA3D_DEVCAP_MAX_TEXTURE_ANISOTROPY);
   summary->lineStipple = uint8(cap(SVGA3D_DEVCAP_LINE_STIPPLE));
   summary->dxMaxConstantBuffers = cap(SVGA3D_DEVCAP_DX_MAX_CONSTANT_BUFFERS);
   summary->dxProvokingVertex = uint8(cap(SVGA3D_DEVCAP_DX_PROVOKING_VERTEX));
   summary->sm41 = uint8(cap(SVGA3D_DEVCAP_SM41));
   summary->multisample2x = uint8(cap(SVGA3D_DEVCAP_MULTISAMPLE_2X));
   summary->multisample4x = uint8(cap(SVGA3D_DEVCAP_MULTISAMPLE_4X));
   summary->logicOps = uint8(cap(SVGA3D_DEVCAP_LOGICOPS));
   // Works on the same record and with the same rounding direction as the level above, so both err
   // to the same side.
   summary->bcLevel = SVGA3dClamp_FindBCLevel(caps, roundUp);
   summary->sm5 = uint8(cap(SVGA3D_DEVCAP_SM5));
   summary->multisample8x = uint8(cap(SVGA3D_DEVCAP_MULTISAMPLE_8X));
   summary->msFullQuality = uint8(cap(SVGA3D_DEVCAP_MS_FULL_QUALITY));
   summary->logicBlendOps = uint8(cap(SVGA3D_DEVCAP_LOGIC_BLENDOPS));
   summary->maxForcedSampleCount = cap(SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT);
   summary->gl43 = uint8(cap(SVGA3D_DEVCAP_GL43));
}

// Rebuilds a full record from a summary. The order of steps matters: the level lays the base, the
// stored values overwrite it, the BC level follows, and the last steps clear what must not be
// claimed. What the summary rounded does not come back.
void SVGA3dDevCaps_FromSummary(SVGA3dDevCaps *caps, const SVGA3dDevCapsSummary *summary)
{
   ASSERT(caps != nullptr && summary != nullptr);
   // Values go in as raw words, which is why the point size below is first turned into a float and
   // then into its bits.
   auto set = [caps](uint32 index, uint32 value) { SVGA3dDevCaps_SetCap(caps, index, value); };

   // Whatever caps held before is discarded, so this cannot be used to add to an existing record.
   std::memset(caps, 0, sizeof *caps);
   // Without 3D the record stays all zero, even if other summary fields are set.
   if (summary->has3D == 0) {
      return;
   }
   /* Copies of the packed fields: they may sit unaligned. */
   const uint32 level = summary->level;
   const uint32 bcLevel = summary->bcLevel;
   // A level above the maximum is a caller error, so check a summary from elsewhere before passing
   // it in.
   ASSERT(level <= SVGA3D_DEVCAP_LEVEL_MAX);
   // Must come before the individual values, so that those win wherever the level writes the same
   // capability.
   SVGA3dClamp_ApplyLevelClampable(caps, level);

   set(SVGA3D_DEVCAP_3D, summary->has3D);
   set(SVGA3D_DEVCAP_MAX_POINT_SIZE, SVGA3dDevCaps_FloatBits(float(summary->maxPointSize)));
   set(SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, summary->maxTextureSize);
   set(SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT, summary->maxTextureSize);
   set(SVGA3D_DEVCAP_MAX_TEXTURE_REPEAT, summary->maxTextureSize);
   set(SVGA3D_DEVCAP_MAX_TEXTURE_ASPECT_RATIO, summary->maxTextureSize);
   set(SVGA3D_DEVCAP_MAX_VOLUME_EXTENT, summary->maxVolumeExtent);
   set(SVGA3D_DEVCAP_MAX_TEXTURE_ANISOTROPY, summary->maxTextureAnisotropy);
   set(SVGA3D_DEVCAP_LINE_STIPPLE, summary->lineStipple);
   set(SVGA3D_DEVCAP_DX_MAX_CONSTANT_BUFFERS, summary->dxMaxConstantBuffers);
   set(SVGA3D_DEVCAP_DX_PROVOKING_VERTEX, summary->dxProvokingVertex);

   /* The shader-model 4.1 features exist only with it, 5 only with both. */
   if (summary->sm41 != 0) {
      set(SVGA3D_DEVCAP_SM41, 1);
      set(SVGA3D_DEVCAP_SM5, summary->sm5);
      set(SVGA3D_DEVCAP_MULTISAMPLE_2X, summary->multisample2x);
      set(SVGA3D_DEVCAP_MULTISAMPLE_4X, summary->multisample4x);
      set(SVGA3D_DEVCAP_MS_FULL_QUALITY, summary->msFullQuality);
      // Without sm5 these two are not written, so a summary that has multisample8x or gl43 set but
      // not sm5 does not pass them on.
      if (summary->sm5 != 0) {
         set(SVGA3D_DEVCAP_MULTISAMPLE_8X, summary->multisample8x);
         set(SVGA3D_DEVCAP_GL43, summary->gl43);
      }
   }
   set(SVGA3D_DEVCAP_LOGICOPS, summary->logicOps);
   set(SVGA3D_DEVCAP_LOGIC_BLENDOPS, summary->logicBlendOps);
   set(SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT, summary->maxForcedSampleCount);

   // Runs after the values above, so the BC level has the last word on any capability that both
   // write.
   SVGA3dClamp_ApplyBCLevel(caps, bcLevel);

   /* The sRGB abilities of these formats are assumed, never promised. */
   for (uint32 i = SVGA3D_DEVCAP_SURFACEFMT_A2R10G10B10; i <= SVGA3D_DEVCAP_SURFACEFMT_A4R4G4B4;
        i++) {
      set(i, SVGA3dDevCaps_GetCap(caps, i) & ~kFmtSRGB);
   }
   set(SVGA3D_DEVCAP_DEAD1, 0);
   set(SVGA3D_DEVCAP_DEAD3, 0);

#if ASSERT_ENABLED
   // Capabilities that neither the levels nor the summary may grant. A new entry in the level data
   // that sets one of them trips the assertion below. DEAD1 and DEAD3 are absent from the list
   // because they were just set to 0.
   const uint32 neverSet[] = {
      SVGA3D_DEVCAP_SURFACEFMT_RG_S23E8, SVGA3D_DEVCAP_DEAD4, SVGA3D_DEVCAP_DEAD5,
      SVGA3D_DEVCAP_DEAD7, SVGA3D_DEVCAP_DEAD6, SVGA3D_DEVCAP_DEAD10,
      SVGA3D_DEVCAP_SURFACEFMT_Z_D24S8_INT, SVGA3D_DEVCAP_SURFACEFMT_ATI1,
      SVGA3D_DEVCAP_SURFACEFMT_ATI2, SVGA3D_DEVCAP_DEAD2, SVGA3D_DEVCAP_DEAD12,
      SVGA3D_DEVCAP_DEAD13,
   };
   for (uint32 index : neverSet) {
      ASSERT(SVGA3dDevCaps_GetCap(caps, index) == 0);
   }
#endif
}
