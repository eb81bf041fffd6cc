/*
 * Pixel access: texels as four floats in every uncompressed format, the
 * sRGB curves and the studio-range YUV conversion.
 */
#include "public/svga3d_draw.h"

#include "base/log.h"
#include "lib/svga/svga3dImage.h"

#include <cmath>
#include <cstring>

namespace {

// A format that sets none of these three bits gives the general channel walk no encoding to use,
// so SDraw_GetRaw and SDraw_PutRaw stop on it and SVGA3dImage_MakeTexelPlan refuses it.
const uint32 kTypeFlags = BLOCK_UINT | BLOCK_SINT | BLOCK_FLOAT;
const uint32 kRGB = BLOCK_RED | BLOCK_GREEN | BLOCK_BLUE;
const uint32 kRGBA = kRGB | BLOCK_ALPHA;

NORETURN void
Unsupported(const char *function, uint32 format)
{
   Panic("SDraw: %s: format %s not supported\n", function, SVGA3dUtil_FormatName(format));
}

/* ---- Bits of one channel ---------------------------------------------- */

inline Bool
SpanIsImplemented(uint32 numBytes)
{
   // Spans of 5, 6 and 7 bytes are refused, and a span above 8 would not fit the 64-bit word. A
   // 32-bit channel at bit offset 4 touches (32 + 4 + 7) / 8 = 5 bytes and so fails here.
   return numBytes == 1 || numBytes == 2 || numBytes == 3 || numBytes == 4 || numBytes == 8;
}

// A 64-bit shift by 64 is undefined in C++, hence the separate answer for n >= 64. LowMask(10) is
// 0x3ff.
inline uint64
LowMask(uint32 n)
{
   return n >= 64 ? ~(uint64)0 : (((uint64)1 << n) - 1);
}

// The offset counts bits from the start of the texel, lowest bit first. For n = 10 at offset 10
// the shift is 2 and the span is 2 bytes, so bytes 1 and 2 are loaded, moved down by 2 and masked
// with 0x3ff.
uint64
ReadBits(const uint8 *pixel, uint32 n, uint32 offset)
{
   uint32 shift = offset % 8;
   uint32 numBytes = (n + shift + 7) / 8;
   if (!SpanIsImplemented(numBytes)) {
      Log("SDraw: numBytes=%d\n", (int)numBytes);
      NOT_IMPLEMENTED();
   }
   uint64 word = 0;
   // Copying just the touched bytes keeps the read inside the texel. The word must start at zero
   // because the copy leaves its upper bytes alone, and the bytes land at the low end on a
   // little-endian host.
   memcpy(&word, pixel + offset / 8, numBytes);
   return (word >> shift) & LowMask(n);
}

/* Read-modify-write: bits of other channels in the same bytes are kept. */
void
WriteBits(uint8 *pixel, uint32 n, uint32 offset, uint64 bits)
{
   uint32 shift = offset % 8;
   uint32 numBytes = (n + shift + 7) / 8;
   if (!SpanIsImplemented(numBytes)) {
      NOT_IMPLEMENTED();
   }
   uint64 word = 0;
   memcpy(&word, pixel + offset / 8, numBytes);
   // The mask is applied to the new bits as well as the old word, so a value wider than n bits
   // cannot spill into the neighbouring channel.
   uint64 mask = LowMask(n) << shift;
   word = (word & ~mask) | ((bits << shift) & mask);
   memcpy(pixel + offset / 8, &word, numBytes);
}

/* ---- Small floats ----------------------------------------------------- */

inline uint32
FloatBits(float f)
{
   uint32 u;
   // memcpy moves the bit pattern without breaking the aliasing rules that a pointer cast would
   // violate.
   memcpy(&u, &f, 4);
   return u;
}

inline float
BitsFloat(uint32 u)
{
   float f;
   memcpy(&f, &u, 4);
   return f;
}

// Rounds normal results to nearest with halves away from zero, but truncates subnormal ones; the
// sign is kept throughout, so -0.0 becomes 0x8000. In the range test below, the unsigned
// subtraction wraps for magnitudes under 0x38800000, which lets one comparison check both ends.
uint32
FloatToHalf(float value)
{
   uint32 f = FloatBits(value);
   uint32 sign = (f >> 16) & 0x8000;
   uint32 magnitude = f & 0x7fffffff;
   /*
    * The common case first: a normal result, exponent above 112 and below
    * 65520 (0x477ff000); the rest is the same rule below.
    */
   if (magnitude - 0x38800000u < 0x477ff000u - 0x38800000u) {
      // Subtracting 0x38000000 lowers the exponent by 112, the difference of the two biases (127 -
      // 15), and 0x1000 is half of the 13 bits dropped. For 1.0, 0x3f800000 becomes 0x07800000,
      // and the shift gives 0x3c00.
      return sign | ((magnitude - 0x38000000u + 0x1000) >> 13);
   }
   uint32 exponent = (f >> 23) & 0xff;
   uint32 mantissa = f & 0x7fffff;

   if (exponent == 0xff) {
      if (mantissa == 0) {
         return sign | 0x7c00;
      }
      /* Quiet NaNs stay NaN; signalling ones become infinity. */
      return sign | ((mantissa & 0x400000) != 0 ? 0x7e00 : 0x7c00);
   }
   // 65520 lies halfway between 65504, the largest finite half, and 65536, so rounding away from
   // zero already takes it to infinity.
   if (std::fabs(value) >= 65520.0f) {
      return sign | 0x7c00;
   }
   if (exponent > 112) {
      /* Normal: round half away from zero; a carry may raise the exponent. */
      uint32 bits = ((exponent - 112) << 23) | mantissa;
      return sign | ((bits + 0x1000) >> 13);
   }
   // From exponent 102 down nothing survives the truncation. The early return also keeps the shift
   // below at 24 or less; a shift of 32 or more would be undefined. Exponent 103 (2^-24) shifts by
   // 23 and gives 1, the smallest subnormal.
   if (exponent < 102) {
      return sign;
   }
   /* Subnormal, truncated. */
   return sign | ((mantissa | 0x800000) >> (126 - exponent));
}

// Each half value is exactly representable as a float, so nothing is rounded here. Infinity and
// NaN keep their mantissa bits, moved to the top of the wider mantissa.
float
HalfToFloat(uint32 h)
{
   uint32 sign = (h & 0x8000) << 16;
   uint32 exponent = (h >> 10) & 0x1f;
   uint32 mantissa = h & 0x3ff;
   if (exponent == 0x1f) {
      return BitsFloat(sign | 0x7f800000 | (mantissa << 13));
   }
   if (exponent == 0) {
      /* mantissa x 2^-24: exact, so a product rather than ldexp. */
      float magnitude = (float)mantissa * 0x1p-24f;
      // Negating the product rather than subtracting it from zero keeps the sign of zero: 0x8000
      // gives -0.0.
      return sign != 0 ? -magnitude : magnitude;
   }
   // The exponent is rebiased by 112, the inverse of FloatToHalf: 0x3c00 has exponent 15, which
   // becomes 127, and so yields 1.0.
   return BitsFloat(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

/* Unsigned float of 5 exponent bits and mantissaBits (6 or 5) bits. */
uint32
FloatToUFloat(float value, uint32 mantissaBits)
{
   uint32 f = FloatBits(value);
   uint32 exponent = (f >> 23) & 0xff;
   uint32 mantissa = f & 0x7fffff;
   uint32 allOnes = (1u << (5 + mantissaBits)) - 1;

   // NaN has to be dealt with first, because the negated comparison further down would otherwise
   // turn it into 0.
   if (std::isnan(value)) {
      return allOnes;
   }
   if (value == INFINITY) {
      return 31u << mantissaBits;
   }
   // There is no sign bit, so negative values, including minus infinity, become 0 just as zero
   // does.
   if (!(value > 0.0f)) {
      return 0;
   }
   // Finite values too large for the format stop at the largest finite code instead of becoming
   // infinity. With 6 mantissa bits that is 0x7bf, or 65024.
   if (value >= 65536.0f) {
      return (30u << mantissaBits) | ((1u << mantissaBits) - 1);
   }
   if (exponent > 112) {
      // The extra mantissa bits are cut off, not rounded, unlike the normal case of FloatToHalf.
      // 1.0 with 6 mantissa bits gives exponent 15 and mantissa 0, so 0x3c0.
      return ((exponent - 112) << mantissaBits) | (mantissa >> (23 - mantissaBits));
   }
   /* Subnormal, truncated: units of 2^-(14 + mantissaBits). */
   uint32 shift = 23 - mantissaBits + 113 - exponent;
   // A shift above 24 would clear all 24 significant bits, and one of 32 or more would be
   // undefined. With 6 mantissa bits, 2^-15 has exponent 112 and a shift of 18, so 0x800000
   // becomes 32, and 32 x 2^-20 is 2^-15 again.
   if (shift > 24) {
      return 0;
   }
   return (mantissa | 0x800000) >> shift;
}

float
UFloatToFloat(uint32 bits, uint32 mantissaBits)
{
   // With no sign bit above it the exponent needs no mask, but the caller must pass a field that
   // has no stray bits above its 5 + mantissaBits.
   uint32 exponent = bits >> mantissaBits;
   uint32 mantissa = bits & ((1u << mantissaBits) - 1);
   if (exponent == 31) {
      return BitsFloat(0x7f800000 | (mantissa << (23 - mantissaBits)));
   }
   if (exponent == 0) {
      /* mantissa x 2^-(14 + mantissaBits), exact. */
      return (float)mantissa * (mantissaBits == 6 ? 0x1p-20f : 0x1p-19f);
   }
   return BitsFloat(((exponent + 112) << 23) | (mantissa << (23 - mantissaBits)));
}

/* ---- Channel encodings ------------------------------------------------ */

/*
 * The normalised encodings. max is 2^n - 1 (unsigned) or 2^(n-1) - 1
 * (signed), exact in a double; floor of the positive rounding sum is its
 * truncation. Up to 24 bits a float division gives the same float as the
 * double division rounded to float (the double holds more than twice the
 * float's precision), so narrow channels divide in float.
 */
inline double
UnsignedMax(uint32 n)
{
   ASSERT(n >= 1 && n <= 32);
   return (double)(((uint64)1 << n) - 1);
}

inline double
SignedMax(uint32 n)
{
   ASSERT(n >= 2 && n <= 32);
   return (double)(((uint64)1 << (n - 1)) - 1);
}

// Clamps to 0..1 and rounds to the nearest code; NaN fails both comparisons and becomes 0. With 8
// bits, 0.5 gives 255 x 0.5 + 0.5 = 128. Handling 1.0 and above first keeps the conversion to an
// integer in range, infinity included.
inline uint64
EncodeUnsignedMax(float value, double max)
{
   if (value >= 1.0f) {
      return (uint64)max;
   }
   if (value > 0.0f) {
      return (uint64)(max * value + 0.5);
   }
   return 0;
}

inline float
DecodeUnsignedMax(uint64 bits, uint32 n, double max)
{
   if (n <= 24) {
      return (float)bits / (float)max;
   }
   return (float)((double)bits / max);
}

// The rounding is done on the magnitude, so it is symmetric around zero, and NaN becomes 0. With 8
// bits, -0.5 gives 127 x 0.5 + 0.5 = 64, hence -64, stored as 0xc0. The lowest two's complement
// code, 0x80, is not produced: -1.0 becomes -127, or 0x81.
inline uint64
EncodeSignedMax(float value, uint32 n, double max)
{
   int64 v;
   if (value >= 1.0f) {
      v = (int64)max;
   } else if (value <= -1.0f) {
      v = -(int64)max;
   } else if (value > 0.0f) {
      v = (int64)(max * value + 0.5);
   } else if (value < 0.0f) {
      v = -(int64)(max * -value + 0.5);
   } else {
      v = 0;
   }
   // A negative v has its sign bits extended through all 64 bits; the mask cuts it down to the
   // n-bit two's complement field.
   return (uint64)v & LowMask(n);
}

inline float
DecodeSignedMax(uint64 bits, uint32 n, double max)
{
   int64 v = (int64)bits;
   // Sign extension by subtraction: when the top bit is set, 2^n is taken off, so the 8-bit field
   // 0xc0 is 192 - 256 = -64.
   if ((bits >> (n - 1)) & 1) {
      v -= (int64)1 << n;
   }
   // Two codes mean -1.0: with 8 bits both 0x81 (-127) and 0x80 (-128) end here, which keeps the
   // result from falling below -1.
   if ((double)v <= -max) {
      return -1.0f;
   }
   if (n <= 24) {
      return (float)v / (float)max;
   }
   return (float)((double)v / max);
}

uint64
EncodeUnsigned(float value, uint32 n)
{
   return EncodeUnsignedMax(value, UnsignedMax(n));
}

float
DecodeUnsigned(uint64 bits, uint32 n)
{
   return DecodeUnsignedMax(bits, n, UnsignedMax(n));
}

// The width alone picks the layout: 11 and 10 bits are the unsigned floats with 6 and 5 mantissa
// bits. SDraw_IsFormatSupported admits the same widths for float formats, so a new width must be
// added there and in DecodeFloat too.
uint64
EncodeFloat(float value, uint32 n)
{
   switch (n) {
   case 32:
      return FloatBits(value);
   case 16:
      return FloatToHalf(value);
   case 11:
      return FloatToUFloat(value, 6);
   case 10:
      return FloatToUFloat(value, 5);
   default:
      NOT_IMPLEMENTED();
   }
}

float
DecodeFloat(uint64 bits, uint32 n)
{
   switch (n) {
   case 32:
      return BitsFloat((uint32)bits);
   case 16:
      return HalfToFloat((uint32)bits);
   case 11:
      return UFloatToFloat((uint32)bits, 6);
   case 10:
      return UFloatToFloat((uint32)bits, 5);
   default:
      NOT_IMPLEMENTED();
   }
}

/* Encoding of a channel: the first of unsigned, signed, float that is set. */
uint32
Encoding(uint32 flags)
{
   if (flags & BLOCK_UINT) {
      return BLOCK_UINT;
   }
   if (flags & BLOCK_SINT) {
      return BLOCK_SINT;
   }
   ASSERT(flags & BLOCK_FLOAT);
   return BLOCK_FLOAT;
}

/* Channel slot of desc read with an encoding; width 0 gives the default. */
float
GetChannel(const uint8 *pixel, const SVGA3dFormatDesc *desc, uint32 slot, uint32 encoding)
{
   uint32 n = desc->bitDepth[slot];
   if (n == 0) {
      // An absent channel reads as 0, except alpha, which reads as 1 so that a format without
      // alpha is opaque.
      return slot == SVGA3D_CHANNEL_ALPHA ? 1.0f : 0.0f;
   }
   uint64 bits = ReadBits(pixel, n, desc->bitOffset[slot]);
   switch (encoding) {
   case BLOCK_UINT:
      return DecodeUnsigned(bits, n);
   case BLOCK_SINT:
      return DecodeSignedMax(bits, n, SignedMax(n));
   default:
      return DecodeFloat(bits, n);
   }
}

// The inverse of GetChannel. A channel of width 0 is dropped without touching the texel, so
// callers can pass all four slots whatever the format holds.
void
PutChannel(uint8 *pixel, const SVGA3dFormatDesc *desc, uint32 slot, uint32 encoding, float value)
{
   uint32 n = desc->bitDepth[slot];
   if (n == 0) {
      return;
   }
   uint64 bits;
   switch (encoding) {
   case BLOCK_UINT:
      bits = EncodeUnsigned(value, n);
      break;
   case BLOCK_SINT:
      bits = EncodeSignedMax(value, n, SignedMax(n));
      break;
   default:
      bits = EncodeFloat(value, n);
      break;
   }
   WriteBits(pixel, n, desc->bitOffset[slot], bits);
}

// All of the listed bits must be set. A format that passes this test passes IsBumpUVL as well,
// since kRGB is part of kRGBA; that is why callers ask this one when they choose the encoding of
// blue.
inline Bool
IsBumpUVWA(uint32 flags)
{
   const uint32 bits = BLOCK_BUMP | BLOCK_MIXED | kRGBA;
   return (flags & bits) == bits;
}

inline Bool
IsBumpUVL(uint32 flags)
{
   const uint32 bits = BLOCK_BUMP | BLOCK_MIXED | kRGB;
   return (flags & bits) == bits;
}

/* ---- YUV ---------------------------------------------------------------- */

/* Studio-range YUV (each 0..1) to RGB, in double. */
SDrawColor
YUVToColor(double y, double u, double v, float alpha)
{
   // Callers subtract the offsets first: 0.0625 from y and 0.5 from u and v. The result is not
   // clamped: a y byte of 255 arrives as 0.9375 and gives about 1.096 on each colour when u and v
   // are 0.
   SDrawColor c;
   c.r = (float)(1.16894976 * y + 1.60228608 * v);
   c.g = (float)(1.16894976 * y - 0.39329792 * u - 0.81615616 * v);
   c.b = (float)(1.16894976 * y + 2.02514176 * u);
   c.a = alpha;
   return c;
}

/* value * 255 towards zero, limited to a byte. */
inline uint8
TruncateToByte(float value)
{
   float scaled = value * 255.0f;
   // Written as a negated comparison so that NaN also returns 0; converting NaN or an out-of-range
   // float to an integer is undefined. Unlike EncodeUnsigned this does not round: 0.5 gives 127
   // here and 128 there.
   if (!(scaled > 0.0f)) {
      return 0;
   }
   if (scaled >= 255.0f) {
      return 255;
   }
   return (uint8)scaled;
}

/* ---- The XR-bias format ------------------------------------------------- */

inline uint32
EncodeXRBias(float c)
{
   // The code 384 stands for 0.0 and 510 steps make up 1.0, so 1.0 is stored as 894. The ten bits
   // therefore reach from about -0.753 (code 0) to about 1.253 (code 1023); values beyond are
   // clamped and NaN becomes 0.
   double v = std::floor((double)c * 510.0 + 384.0 + 0.5);
   if (!(v > 0.0)) {
      return 0;
   }
   return v >= 1023.0 ? 1023 : (uint32)v;
}

inline float
DecodeXRBias(uint32 field)
{
   return (float)(((double)field - 384.0) / 510.0);
}

} // namespace

/* ------------------------------------------------------------------------
 * Formats
 */

Bool
SDraw_IsFormatSupported(uint32 format)
{
   VERIFY(format >= 1 && format < SVGA3D_FORMAT_MAX);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(format);
   uint32 flags = desc->blockDesc;

   if (format == SVGA3D_BUFFER || format == SVGA3D_FORMAT_DEAD1 ||
       format == SVGA3D_FORMAT_DEAD2) {
      return FALSE;
   }
   // These layouts cannot be read one channel at a time with an encoding of their own, which is
   // what GetChannel and PutChannel do.
   if (flags == 0 ||
       (flags & (BLOCK_TYPELESS | BLOCK_COMPRESSED | BLOCK_SHARED_EXP)) != 0) {
      return FALSE;
   }
   // Only the widths that EncodeFloat and DecodeFloat have a case for may pass; another width
   // would run into NOT_IMPLEMENTED at the first texel. Width 0 marks an absent channel and is
   // accepted.
   if (flags & BLOCK_FLOAT) {
      for (uint32 slot = 0; slot < 4; slot++) {
         uint32 n = desc->bitDepth[slot];
         if (n != 0 && n != 10 && n != 11 && n != 16 && n != 32) {
            return FALSE;
         }
      }
   }
   return TRUE;
}

Bool
SDraw_CanGet(uint32 format)
{
   return SDraw_IsFormatSupported(format);
}

Bool
SDraw_CanPut(uint32 format)
{
   return SDraw_IsFormatSupported(format);
}

/* ------------------------------------------------------------------------
 * Raw texels
 */

SDrawColor
SDraw_GetRaw(const void *pixelPtr, const SVGA3dFormatDesc *desc)
{
   ASSERT(pixelPtr != NULL && desc != NULL);
   // One description must cover exactly one texel, since the channel offsets are counted from
   // pixelPtr and no position inside a block is passed.
   VERIFY(desc->blockWidth == 1 && desc->blockHeight == 1 && desc->blockDepth == 1);
   const uint8 *pixel = static_cast<const uint8 *>(pixelPtr);
   uint32 flags = desc->blockDesc;
   // Opaque black is the starting value; the depth and stencil case below sets red and green and
   // leaves blue and alpha as they are here.
   SDrawColor c = { 0.0f, 0.0f, 0.0f, 1.0f };

   switch (desc->format) {
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM: {
      uint32 w;
      // The texel may lie at an address that is not a multiple of 4, so the word is copied out
      // rather than read through a cast pointer.
      memcpy(&w, pixel, 4);
      c.r = DecodeXRBias(w & 0x3ff);
      c.g = DecodeXRBias((w >> 10) & 0x3ff);
      c.b = DecodeXRBias((w >> 20) & 0x3ff);
      c.a = DecodeUnsigned(w >> 30, 2);
      return c;
   }
   case SVGA3D_LUMINANCE8:
   case SVGA3D_LUMINANCE16:
   case SVGA3D_LUMINANCE8_ALPHA8:
   case SVGA3D_LUMINANCE4_ALPHA4: {
      // The one stored value sits in the red slot and is repeated on all three colours. Where the
      // alpha width is 0, GetChannel supplies 1.0.
      float l = GetChannel(pixel, desc, SVGA3D_CHANNEL_RED, BLOCK_UINT);
      c.r = c.g = c.b = l;
      c.a = GetChannel(pixel, desc, SVGA3D_CHANNEL_ALPHA, BLOCK_UINT);
      return c;
   }
   case SVGA3D_AYUV: {
      // The bytes run v, u, y, alpha. The offsets are removed here because YUVToColor expects
      // centred chroma and a luma that starts at 0.
      double v = DecodeUnsigned(pixel[0], 8) - 0.5;
      double u = DecodeUnsigned(pixel[1], 8) - 0.5;
      double y = DecodeUnsigned(pixel[2], 8) - 0.0625;
      return YUVToColor(y, u, v, DecodeUnsigned(pixel[3], 8));
   }
   case SVGA3D_D32_FLOAT_S8X24_UINT:
      c.r = GetChannel(pixel, desc, SVGA3D_CHANNEL_RED, BLOCK_FLOAT);
      // The stencil goes through the unsigned normalised decoding, so an 8-bit value s comes back
      // as s / 255, not as an integer. PutRaw applies the inverse. Red needs a different encoding
      // from green, which is why the common walk cannot serve this format.
      c.g = GetChannel(pixel, desc, SVGA3D_CHANNEL_GREEN, BLOCK_UINT);
      return c;
   default:
      break;
   }

   // This must come before the common walk, which uses one encoding for all four channels.
   if (IsBumpUVWA(flags) || IsBumpUVL(flags)) {
      /* U and V signed; W signed but L unsigned; alpha unsigned. */
      c.r = GetChannel(pixel, desc, SVGA3D_CHANNEL_RED, BLOCK_SINT);
      c.g = GetChannel(pixel, desc, SVGA3D_CHANNEL_GREEN, BLOCK_SINT);
      c.b = GetChannel(pixel, desc, SVGA3D_CHANNEL_BLUE,
                       IsBumpUVWA(flags) ? BLOCK_SINT : BLOCK_UINT);
      c.a = GetChannel(pixel, desc, SVGA3D_CHANNEL_ALPHA, BLOCK_UINT);
      return c;
   }
   if ((flags & kTypeFlags) == 0) {
      Unsupported("SDraw_GetRaw", desc->format);
   }

   /* Depth formats keep depth in red and stencil in green: the same walk. */
   uint32 encoding = Encoding(flags);
   c.r = GetChannel(pixel, desc, SVGA3D_CHANNEL_RED, encoding);
   c.g = GetChannel(pixel, desc, SVGA3D_CHANNEL_GREEN, encoding);
   c.b = GetChannel(pixel, desc, SVGA3D_CHANNEL_BLUE, encoding);
   c.a = GetChannel(pixel, desc, SVGA3D_CHANNEL_ALPHA, encoding);
   // The curve applies to the colours alone; alpha is stored linearly.
   if (flags & BLOCK_SRGB) {
      c.r = SDraw_SRGBToLinear(c.r);
      c.g = SDraw_SRGBToLinear(c.g);
      c.b = SDraw_SRGBToLinear(c.b);
   }
   return c;
}

void
SDraw_PutRaw(void *pixelPtr, const SVGA3dFormatDesc *desc, const SDrawColor *color)
{
   ASSERT(pixelPtr != NULL && desc != NULL && color != NULL);
   VERIFY(desc->blockWidth == 1 && desc->blockHeight == 1 && desc->blockDepth == 1);
   uint8 *pixel = static_cast<uint8 *>(pixelPtr);
   uint32 flags = desc->blockDesc;
   SDrawColor c = *color;

   switch (desc->format) {
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM: {
      // EncodeXRBias limits each colour to 10 bits and EncodeUnsigned limits alpha to 2, so the
      // four fields can be joined without overlapping. Nothing of the old texel is kept.
      uint32 w = EncodeXRBias(c.r) | (EncodeXRBias(c.g) << 10) | (EncodeXRBias(c.b) << 20) |
                 ((uint32)EncodeUnsigned(c.a, 2) << 30);
      memcpy(pixel, &w, 4);
      return;
   }
   case SVGA3D_AYUV: {
      float y, u, v;
      // SDraw_RGBToYUV already adds the offsets, so its results are encoded as they are. White
      // gives y of about 0.918 and u and v of 0.5, stored as 234, 128 and 128.
      SDraw_RGBToYUV(c.r, c.g, c.b, &y, &u, &v);
      pixel[3] = (uint8)EncodeUnsigned(c.a, 8);
      pixel[2] = (uint8)EncodeUnsigned(y, 8);
      pixel[1] = (uint8)EncodeUnsigned(u, 8);
      pixel[0] = (uint8)EncodeUnsigned(v, 8);
      return;
   }
   case SVGA3D_D32_FLOAT_S8X24_UINT:
   case SVGA3D_D32_FLOAT:
      // Red alone is a float; the other channels are written as unsigned normalised fields, and
      // those of width 0 are skipped.
      PutChannel(pixel, desc, SVGA3D_CHANNEL_RED, BLOCK_FLOAT, c.r);
      PutChannel(pixel, desc, SVGA3D_CHANNEL_GREEN, BLOCK_UINT, c.g);
      PutChannel(pixel, desc, SVGA3D_CHANNEL_BLUE, BLOCK_UINT, c.b);
      PutChannel(pixel, desc, SVGA3D_CHANNEL_ALPHA, BLOCK_UINT, c.a);
      return;
   default:
      break;
   }

   if (IsBumpUVWA(flags) || IsBumpUVL(flags)) {
      PutChannel(pixel, desc, SVGA3D_CHANNEL_RED, BLOCK_SINT, c.r);
      PutChannel(pixel, desc, SVGA3D_CHANNEL_GREEN, BLOCK_SINT, c.g);
      PutChannel(pixel, desc, SVGA3D_CHANNEL_BLUE,
                 IsBumpUVWA(flags) ? BLOCK_SINT : BLOCK_UINT, c.b);
      PutChannel(pixel, desc, SVGA3D_CHANNEL_ALPHA, BLOCK_UINT, c.a);
      return;
   }
   if ((flags & kTypeFlags) == 0) {
      Unsupported("SDraw_PutRaw", desc->format);
   }

   // The curve works on the local copy, so the caller's colour stays linear. It has to run before
   // encoding, mirroring SDraw_GetRaw, which applies the inverse after decoding.
   if (flags & BLOCK_SRGB) {
      c.r = SDraw_LinearToSRGB(c.r);
      c.g = SDraw_LinearToSRGB(c.g);
      c.b = SDraw_LinearToSRGB(c.b);
   }
   uint32 encoding = Encoding(flags);
   PutChannel(pixel, desc, SVGA3D_CHANNEL_RED, encoding, c.r);
   PutChannel(pixel, desc, SVGA3D_CHANNEL_GREEN, encoding, c.g);
   PutChannel(pixel, desc, SVGA3D_CHANNEL_BLUE, encoding, c.b);
   PutChannel(pixel, desc, SVGA3D_CHANNEL_ALPHA, encoding, c.a);
}

/* ------------------------------------------------------------------------
 * Rows of plain texels
 */

namespace {

/* The formats that SDraw_GetRaw or SDraw_PutRaw treat on their own. */
Bool
HasOwnCase(const SVGA3dFormatDesc *desc)
{
   // SVGA3dImage_MakeTexelPlan refuses these formats. A format given its own case in SDraw_GetRaw
   // or SDraw_PutRaw must be listed here too, or SVGA3dImage_ConvertTexels would convert it by the
   // plain channel walk and give different values.
   switch (desc->format) {
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM:
   case SVGA3D_LUMINANCE8:
   case SVGA3D_LUMINANCE16:
   case SVGA3D_LUMINANCE8_ALPHA8:
   case SVGA3D_LUMINANCE4_ALPHA4:
   case SVGA3D_AYUV:
   case SVGA3D_D32_FLOAT_S8X24_UINT:
   case SVGA3D_D32_FLOAT:
      return TRUE;
   default:
      return IsBumpUVWA(desc->blockDesc) || IsBumpUVL(desc->blockDesc);
   }
}

/* A little-endian word of Bytes bytes (1, 2, 4 or 8). */
template <uint32 Bytes>
inline uint64
LoadWord(const uint8 *p)
{
   if constexpr (Bytes == 1) {
      return *p;
   } else if constexpr (Bytes == 2) {
      uint16 v;
      memcpy(&v, p, 2);
      return v;
   } else if constexpr (Bytes == 4) {
      uint32 v;
      memcpy(&v, p, 4);
      return v;
   } else {
      uint64 v;
      memcpy(&v, p, 8);
      return v;
   }
}

// Bits of v above the word are cut off. As in LoadWord, memcpy allows any alignment, and a size
// other than 1, 2 or 4 is treated as 8.
template <uint32 Bytes>
inline void
StoreWord(uint8 *p, uint64 v)
{
   if constexpr (Bytes == 1) {
      *p = (uint8)v;
   } else if constexpr (Bytes == 2) {
      uint16 h = (uint16)v;
      memcpy(p, &h, 2);
   } else if constexpr (Bytes == 4) {
      uint32 w = (uint32)v;
      memcpy(p, &w, 4);
   } else {
      memcpy(p, &v, 8);
   }
}

/* Every 8-bit unsigned normalised value, as DecodeUnsigned gives it. */
struct Unorm8Table {
   float value[256];
   // Being constexpr, the table is filled at compile time and needs no initialisation at run time.
   // The value() initialiser is there because, before C++20, a constexpr constructor had to
   // initialise each member.
   constexpr Unorm8Table() : value()
   {
      for (uint32 i = 0; i < 256; i++) {
         value[i] = (float)i / 255.0f;
      }
   }
};
constexpr Unorm8Table kUnorm8;

template <uint32 Encoding>
inline float
DecodeBits(uint64 bits, const SVGA3dTexelChannel &ch)
{
   if constexpr (Encoding == BLOCK_UINT) {
      // The caller has masked the field to ch.bits, so an 8-bit index stays within the 256
      // entries.
      if (ch.bits == 8) {
         return kUnorm8.value[bits];
      }
      return DecodeUnsignedMax(bits, ch.bits, ch.max);
   } else if constexpr (Encoding == BLOCK_SINT) {
      return DecodeSignedMax(bits, ch.bits, ch.max);
   } else {
      // Halves are tested first and skip the switch in DecodeFloat; the other widths go through
      // it.
      return ch.bits == 16 ? HalfToFloat((uint32)bits) : DecodeFloat(bits, ch.bits);
   }
}

template <uint32 Encoding>
inline uint64
EncodeBits(float value, const SVGA3dTexelChannel &ch)
{
   if constexpr (Encoding == BLOCK_UINT) {
      return EncodeUnsignedMax(value, ch.max);
   } else if constexpr (Encoding == BLOCK_SINT) {
      return EncodeSignedMax(value, ch.bits, ch.max);
   } else {
      return ch.bits == 16 ? FloatToHalf(value) : EncodeFloat(value, ch.bits);
   }
}

/* Texels converted per stage: their colours fit on the stack. */
const uint32 kRunTexels = 64;

// The encoding and the word size are template arguments of the functions behind these pointers, so
// both are chosen once per call of SVGA3dImage_ConvertTexels and not again for each texel.
typedef void (*DecodeRunFn)(const uint8 *src, const SVGA3dTexelPlan *plan, SDrawColor *c,
                            uint32 count);
typedef void (*EncodeRunFn)(const SDrawColor *c, const SVGA3dTexelPlan *plan, uint8 *dst,
                            uint32 count);

/*
 * WordBytes 1, 2, 4 or 8: the texel is one word, loaded (and stored) once.
 * WordBytes 0: a texel of several 4-byte words, each channel in its own.
 */
/* The texel's one word, or 0 for a texel of several words (read per channel). */
template <uint32 WordBytes>
inline uint64
TexelWord(const uint8 *texel)
{
   if constexpr (WordBytes != 0) {
      return LoadWord<WordBytes>(texel);
   }
   return 0;
}

/* The sRGB curve of a plan, on red, green and blue. */
inline void
ApplyCurve(Bool srgb, float (*curve)(float), float v[4])
{
   if (srgb) {
      v[0] = curve(v[0]);
      v[1] = curve(v[1]);
      v[2] = curve(v[2]);
   }
}

/*
 * Each run works on a local copy of its plan: the stores of the run cannot
 * change that, so it stays in registers.
 */
template <uint32 Encoding, uint32 WordBytes>
void
DecodeRun(const uint8 *src, const SVGA3dTexelPlan *planIn, SDrawColor *c, uint32 count)
{
   const SVGA3dTexelPlan plan = *planIn;
   for (uint32 i = 0; i < count; i++) {
      // The cast makes the product a size_t, so it does not wrap at 32 bits where size_t is wider.
      const uint8 *s = src + (size_t)i * plan.texelBytes;
      float v[4];
      uint64 word = TexelWord<WordBytes>(s);
      for (uint32 slot = 0; slot < 4; slot++) {
         const SVGA3dTexelChannel &ch = plan.channel[slot];
         if (ch.bits == 0) {
            // The plan orders its channels red, green, blue, alpha, so slot 3 is alpha here; the
            // defaults are those of GetChannel.
            v[slot] = slot == 3 ? 1.0f : 0.0f;
            continue;
         }
         if constexpr (WordBytes == 0) {
            // In a 16-byte texel with 32-bit channels, the one at bit offset 64 has word 2 and is
            // loaded from bytes 8 to 11.
            word = LoadWord<4>(s + 4 * ch.word);
         }
         v[slot] = DecodeBits<Encoding>((word >> ch.shift) & ch.mask, ch);
      }
      ApplyCurve(plan.srgb, SDraw_SRGBToLinear, v);
      c[i] = SDrawColor{ v[0], v[1], v[2], v[3] };
   }
}

template <uint32 Encoding, uint32 WordBytes>
void
EncodeRun(const SDrawColor *c, const SVGA3dTexelPlan *planIn, uint8 *dst, uint32 count)
{
   const SVGA3dTexelPlan plan = *planIn;
   for (uint32 i = 0; i < count; i++) {
      uint8 *d = dst + (size_t)i * plan.texelBytes;
      float v[4] = { c[i].r, c[i].g, c[i].b, c[i].a };
      ApplyCurve(plan.srgb, SDraw_LinearToSRGB, v);
      /* Read-modify-write: bits outside the channels are kept. */
      uint64 word = TexelWord<WordBytes>(d);
      for (uint32 slot = 0; slot < 4; slot++) {
         const SVGA3dTexelChannel &ch = plan.channel[slot];
         if (ch.bits == 0) {
            continue;
         }
         // The mask keeps an encoded value inside its own field before it is shifted into place.
         uint64 bits = EncodeBits<Encoding>(v[slot], ch) & ch.mask;
         if constexpr (WordBytes == 0) {
            uint8 *p = d + 4 * ch.word;
            // The word is loaded afresh for each channel, because an earlier channel of the same
            // texel may just have been stored in it, for example when two 16-bit channels share
            // four bytes.
            uint64 w = LoadWord<4>(p);
            StoreWord<4>(p, (w & ~(ch.mask << ch.shift)) | (bits << ch.shift));
         } else {
            word = (word & ~(ch.mask << ch.shift)) | (bits << ch.shift);
         }
      }
      // With one word per texel, all channels have been merged into the local word by now, and a
      // single store writes them together.
      if constexpr (WordBytes != 0) {
         StoreWord<WordBytes>(d, word);
      }
   }
}

/* Rows by encoding (unsigned, signed, float), columns by word size (0, 1, 2, 4, 8). */
#define SDRAW_RUNS(run, enc)                                                              \
   { run<enc, 0>, run<enc, 1>, run<enc, 2>, run<enc, 4>, run<enc, 8> }
// The row order must match EncodingIndex and the column order WordIndex; nothing else ties a plan
// to the right function.
const DecodeRunFn kDecodeRuns[3][5] = { SDRAW_RUNS(DecodeRun, BLOCK_UINT),
                                        SDRAW_RUNS(DecodeRun, BLOCK_SINT),
                                        SDRAW_RUNS(DecodeRun, BLOCK_FLOAT) };
const EncodeRunFn kEncodeRuns[3][5] = { SDRAW_RUNS(EncodeRun, BLOCK_UINT),
                                        SDRAW_RUNS(EncodeRun, BLOCK_SINT),
                                        SDRAW_RUNS(EncodeRun, BLOCK_FLOAT) };
#undef SDRAW_RUNS

inline uint32
EncodingIndex(uint32 encoding)
{
   return encoding == BLOCK_UINT ? 0 : encoding == BLOCK_SINT ? 1 : 2;
}

inline uint32
WordIndex(const SVGA3dTexelPlan *plan)
{
   // A texel larger than its word takes the several-word path: 12 or 16 bytes have a word of 4 and
   // give column 0, while 8 bytes are a single word and give column 4.
   if (plan->wordBytes != plan->texelBytes) {
      return 0;
   }
   return plan->wordBytes == 1 ? 1 : plan->wordBytes == 2 ? 2 : plan->wordBytes == 4 ? 3 : 4;
}

} // namespace

// Tells whether a format can use the fast row conversion and fills in the plan if so. On FALSE the
// plan may be partly written and must not be used; such texels have to go through SDraw_GetRaw and
// SDraw_PutRaw.
Bool
SVGA3dImage_MakeTexelPlan(const SVGA3dFormatDesc *desc, SVGA3dTexelPlan *plan)
{
   uint32 flags = desc->blockDesc;
   if (desc->blockWidth != 1 || desc->blockHeight != 1 || desc->blockDepth != 1 ||
       !SDraw_IsFormatSupported(desc->format) || HasOwnCase(desc) ||
       (flags & kTypeFlags) == 0) {
      return FALSE;
   }
   plan->encoding = Encoding(flags);
   plan->srgb = (flags & BLOCK_SRGB) != 0;
   plan->texelBytes = desc->bytesPerBlock;
   uint32 bytes = desc->bytesPerBlock;
   Bool oneWord = bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8;
   // Texels of 12 or 16 bytes are accepted as a series of 4-byte words. Sizes such as 3 or 6 bytes
   // fit neither scheme and are refused.
   if (!oneWord && bytes % 4 != 0) {
      return FALSE;
   }
   plan->wordBytes = oneWord ? bytes : 4;

   /* Colour order red, green, blue, alpha from the table's slots. */
   static const uint32 kSlots[4] = { SVGA3D_CHANNEL_RED, SVGA3D_CHANNEL_GREEN,
                                     SVGA3D_CHANNEL_BLUE, SVGA3D_CHANNEL_ALPHA };
   uint32 wordBits = 8 * plan->wordBytes;
   for (uint32 i = 0; i < 4; i++) {
      SVGA3dTexelChannel &ch = plan->channel[i];
      uint32 n = desc->bitDepth[kSlots[i]];
      uint32 offset = desc->bitOffset[kSlots[i]];
      // Clearing the entry sets bits to 0, which is how the runs recognise an absent channel.
      ch = SVGA3dTexelChannel{};
      if (n == 0) {
         continue;
      }
      /* The spans SDraw does not implement keep their failure. */
      if (!SpanIsImplemented((n + offset % 8 + 7) / 8)) {
         return FALSE;
      }
      // These limits keep n within the ranges that SignedMax and UnsignedMax assert. A signed
      // channel needs at least 2 bits, since with 1 its largest value would be 0 and decoding
      // would divide by it.
      if (plan->encoding == BLOCK_SINT ? n < 2 || n > 32 : n > 32) {
         return FALSE;
      }
      ch.bits = n;
      // The offset is split into a word number and a shift inside that word. Offset 96 in a
      // 16-byte texel gives word 3, shift 0; offset 48 in an 8-byte texel gives word 0, shift 48.
      ch.word = offset / wordBits;
      ch.shift = offset % wordBits;
      // A channel is read with a single load, so it may not cross into the next word, and its word
      // must lie wholly inside the texel or the run would reach past the end.
      if (ch.shift + n > wordBits || (ch.word + 1) * plan->wordBytes > bytes) {
         return FALSE;
      }
      ch.mask = LowMask(n);
      // Stored once here so that the runs need not derive it for each texel. Float channels get a
      // value too, but DecodeBits and EncodeBits do not use it for them.
      ch.max = plan->encoding == BLOCK_SINT ? SignedMax(n) : UnsignedMax(n);
   }
   return TRUE;
}

// Converts a row through linear float colours, 64 texels at a time: a count of 150 makes runs of
// 64, 64 and 22, and a count of 0 does nothing. Both plans must come from a successful
// SVGA3dImage_MakeTexelPlan, and both buffers must hold count whole texels.
void
SVGA3dImage_ConvertTexels(const uint8 *src, const SVGA3dTexelPlan *srcPlan, uint8 *dst,
                          const SVGA3dTexelPlan *dstPlan, uint32 count)
{
   DecodeRunFn decode = kDecodeRuns[EncodingIndex(srcPlan->encoding)][WordIndex(srcPlan)];
   EncodeRunFn encode = kEncodeRuns[EncodingIndex(dstPlan->encoding)][WordIndex(dstPlan)];
   // At four floats a texel, this buffer takes 1024 bytes of stack.
   SDrawColor colors[kRunTexels];
   for (uint32 done = 0; done < count; done += kRunTexels) {
      uint32 n = count - done < kRunTexels ? count - done : kRunTexels;
      decode(src + (size_t)done * srcPlan->texelBytes, srcPlan, colors, n);
      encode(colors, dstPlan, dst + (size_t)done * dstPlan->texelBytes, n);
   }
}

/* ------------------------------------------------------------------------
 * Texels of images
 */

SVGA3dYUVSamples
SVGA3dImage_YUVSamples(const SVGA3dBltImage *image, uint8 *base, uint32 x, uint32 y)
{
   size_t pitch = image->rowPitch;
   size_t row = (size_t)y * pitch;
   SVGA3dYUVSamples s;
   switch (image->format) {
   case SVGA3D_NV12:
      s.y = base + row + x;
      // The chroma rows follow the image's full height of luma rows, at the same pitch, with u and
      // v side by side. Each pair serves 2 x 2 texels: for x = 5, y = 3, u is at byte 4 of chroma
      // row 1 and v at byte 5.
      s.u = base + (size_t)image->height * pitch + (size_t)(y / 2) * pitch + (x & ~1u);
      s.v = s.u + 1;
      break;
   case SVGA3D_YV12:
      s.y = base + row + x;
      // The two chroma planes are separate here, v being plane 0 and u plane 1, each with one
      // sample for 2 x 2 texels.
      s.v = base + SVGA3dImage_YV12ChromaRow(image->width, image->height, image->rowPitch, 0,
                                             y / 2) + x / 2;
      s.u = base + SVGA3dImage_YV12ChromaRow(image->width, image->height, image->rowPitch, 1,
                                             y / 2) + x / 2;
      break;
   case SVGA3D_YUY2:
      // Two texels share four bytes in the order y, u, y, v. For x = 5 the luma is at byte 10 of
      // the row, u at 9 and v at 11.
      s.y = base + row + 2 * (size_t)x;
      s.u = base + row + 4 * (size_t)(x / 2) + 1;
      s.v = s.u + 2;
      break;
   case SVGA3D_UYVY:
      // The same sharing in the order u, y, v, y: for x = 5 the luma is at byte 11, u at 8 and v
      // at 10.
      s.y = base + row + 2 * (size_t)x + 1;
      s.u = base + row + 4 * (size_t)(x / 2);
      s.v = s.u + 2;
      break;
   default:
      NOT_REACHED();
   }
   return s;
}

static inline Bool
IsVideoBlockFormat(uint32 format)
{
   return format == SVGA3D_UYVY || format == SVGA3D_YUY2 || format == SVGA3D_NV12 ||
          format == SVGA3D_YV12;
}

// Does no range check of its own: the image must be valid and the position inside it, as SDraw_Get
// verifies before calling. Formats of one texel per block go to SDraw_GetRaw, and the four video
// formats are gathered from their samples.
SDrawColor
SVGA3dImage_GetTexel(const SVGA3dBltImage *image, uint32 x, uint32 y, uint32 z)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(image->format);
   ASSERT(desc->blockDepth == 1);
   uint8 *base = SVGA3dImage_Slice(image, z);
   if (SVGA3dImage_IsUnitBlock(desc)) {
      return SDraw_GetRaw(base + (size_t)y * image->rowPitch + (size_t)x * desc->bytesPerBlock,
                          desc);
   }
   if (!IsVideoBlockFormat(image->format)) {
      Unsupported("SDraw_Get", image->format);
   }
   SVGA3dYUVSamples s = SVGA3dImage_YUVSamples(image, base, x, y);
   // The offsets are removed as YUVToColor requires. These formats store no alpha, so the result
   // is opaque.
   float yf = (float)*s.y / 255.0f - 0.0625f;
   float uf = (float)*s.u / 255.0f - 0.5f;
   float vf = (float)*s.v / 255.0f - 0.5f;
   return YUVToColor(yf, uf, vf, 1.0f);
}

void
SVGA3dImage_PutTexel(const SVGA3dBltImage *image, uint32 x, uint32 y, uint32 z,
                     const SDrawColor *color)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(image->format);
   ASSERT(desc->blockDepth == 1);
   uint8 *base = SVGA3dImage_Slice(image, z);
   if (SVGA3dImage_IsUnitBlock(desc)) {
      SDraw_PutRaw(base + (size_t)y * image->rowPitch + (size_t)x * desc->bytesPerBlock, desc,
                   color);
      return;
   }
   if (!IsVideoBlockFormat(image->format)) {
      Unsupported("SDraw_Put", image->format);
   }
   float yf, uf, vf;
   SDraw_RGBToYUV(color->r, color->g, color->b, &yf, &uf, &vf);
   // The chroma bytes are shared with neighbouring texels, so writing one texel also changes the
   // colour of the others in its group, and the last one written decides it. The alpha of the
   // colour is dropped.
   SVGA3dYUVSamples s = SVGA3dImage_YUVSamples(image, base, x, y);
   *s.y = TruncateToByte(yf);
   *s.u = TruncateToByte(uf);
   *s.v = TruncateToByte(vf);
}

// The checked entry point: it verifies the image and the position, then leaves the work to
// SVGA3dImage_GetTexel. Code that has already checked a whole region can call that function
// directly.
SDrawColor
SDraw_Get(const SVGA3dBltImage *image, uint32 x, uint32 y, uint32 z)
{
   VERIFY(SVGA3dImage_IsValid(image));
   VERIFY(x < image->width && y < image->height && z < image->depth);
   return SVGA3dImage_GetTexel(image, x, y, z);
}

void
SDraw_Put(const SVGA3dBltImage *image, uint32 x, uint32 y, uint32 z, const SDrawColor *color)
{
   VERIFY(SVGA3dImage_IsValid(image));
   VERIFY(x < image->width && y < image->height && z < image->depth);
   ASSERT(color != NULL);
   SVGA3dImage_PutTexel(image, x, y, z, color);
}

void
SDraw_ZeroImage(const SVGA3dBltImage *image)
{
   VERIFY(SVGA3dImage_IsValid(image));
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(image->format);
   SVGA3dExtent extent = SVGA3dImage_Extent(image);
   // The bytes that a row of texels really occupies, without padding; comparing it with the actual
   // pitch tells whether the rows are padded.
   uint32 minPitch = SVGA3dSurface_GetRowPitch(desc, &extent);
   uint32 pitch = SVGA3dImage_RowPitch(image);
   SVGA3dExtent blocks;
   SVGA3dSurface_GetBlockExtent(desc, &extent, &blocks);
   uint8 *data = static_cast<uint8 *>(image->data);

   if (pitch != minPitch && SVGA3dImage_IsUnitBlock(desc)) {
      /* Rows only: the padding after each row is kept. */
      for (uint32 z = 0; z < image->depth; z++) {
         uint8 *slice = data + (size_t)z * image->slicePitch;
         for (uint32 row = 0; row < image->height; row++) {
            memset(slice + (size_t)row * pitch, 0, minPitch);
         }
      }
      return;
   }

   // Padding at the end of rows is cleared along with the data on this path. Planar formats need
   // the whole image size, because their chroma planes lie behind the luma rows and a count of
   // block rows would miss them.
   size_t sliceBytes = SVGA3dSurface_IsPlanarFormat(image->format)
                          ? (size_t)SVGA3dSurface_GetImageSize(desc, &extent, pitch)
                          : (size_t)blocks.height * pitch;
   // Slices that follow each other without a gap are cleared in one call. Otherwise the loop below
   // clears each slice and leaves the bytes between them alone. With a single slice the slice
   // pitch does not matter.
   if (image->depth == 1 || image->slicePitch == sliceBytes) {
      memset(data, 0, sliceBytes * image->depth);
      return;
   }
   for (uint32 z = 0; z < image->depth; z++) {
      memset(data + (size_t)z * image->slicePitch, 0, sliceBytes);
   }
}

/* ------------------------------------------------------------------------
 * sRGB and YUV
 */

float
SDraw_LinearToSRGB(float x)
{
   // NaN and negative input give 0 and input from 1 up gives 1, so the result lies within 0..1 and
   // pow does not see a negative base.
   if (std::isnan(x) || x <= 0.0f) {
      return 0.0f;
   }
   if (x >= 1.0f) {
      return 1.0f;
   }
   // The straight piece near zero meets the power curve at about 0.04045, which is the threshold
   // SDraw_SRGBToLinear uses for the way back. Above it, 0.5 becomes about 0.735.
   if (x < 0.0031308f) {
      return 12.92f * x;
   }
   return 1.055f * std::pow(x, 0.41666f) - 0.055f;
}

float
SDraw_SRGBToLinear(float x)
{
   if (std::isnan(x) || x <= 0.0f) {
      return 0.0f;
   }
   if (x >= 1.0f) {
      return 1.0f;
   }
   // Inverse of the straight piece: 0.04045 / 12.92 is about 0.0031308, the threshold on the
   // linear side.
   if (x < 0.04045f) {
      return x / 12.92f;
   }
   return std::pow((x + 0.055f) / 1.055f, 2.4f);
}

// Works in place and leaves alpha as it is. Applying it twice would bend the colours twice, as
// nothing in the colour records that it has been converted.
void
SDraw_ColorLinearToSRGB(SDrawColor *color)
{
   ASSERT(color != NULL);
   color->r = SDraw_LinearToSRGB(color->r);
   color->g = SDraw_LinearToSRGB(color->g);
   color->b = SDraw_LinearToSRGB(color->b);
}

void
SDraw_RGBToYUV(float r, float g, float b, float *y, float *u, float *v)
{
   ASSERT(y != NULL && u != NULL && v != NULL);
   // The sums are formed in double and rounded to float once, before the offsets are added. The
   // weights of u and of v each add up to about zero, so any grey gives 0.5 for both; those of y
   // add up to about 0.855, which puts white at about 0.918. Input outside 0..1 is not clamped
   // here but by the encoding step of the caller.
   double R = r, G = g, B = b;
   float yf = (float)(0.255785242282 * R + 0.502160190982 * G + 0.0975233252907 * B);
   float uf = (float)(-0.147644033362 * R - 0.289856268991 * G + 0.437500302353 * B);
   float vf = (float)(0.437499839244 * R - 0.366351578571 * G - 0.0711482606732 * B);
   *y = yf + 0.0625f;
   *u = uf + 0.5f;
   *v = vf + 0.5f;
}
