/*
 * The CPU fallbacks over a renderer whose surfaces live in plain memory:
 * the BasicBlt front and its checks, fills, stretches, colour keys, palette
 * blits, zeroing, debug fills, downloads and change maps. The memory
 * renderer counts live maps, so the one-map-at-a-time paths are checked
 * to keep to one.
 */
#include "base/rect.h"
#include "public/svga3d_util.h"
#include "tests/renderops/renderOpsTestEnv.h"

#include <cstring>
#include <map>
#include <vector>

namespace {

/* ---- A renderer whose surfaces are byte vectors --------------------- */

struct MemSurface {
   // One byte vector per image, faces running fastest: MemDefineSurface appends all faces of mip
   // 0, then all of mip 1, and MemMap finds an image at mip * faces + face. With 2 faces, mip 1
   // face 0 is entry 2.
   std::vector<std::vector<uint8>> images; /* per (mip, face) */
   // Runs parallel to images: entry i is the row pitch with which image i was sized, so both
   // vectors must grow together.
   std::vector<uint32> pitches;
   uint32 faces = 1;
};

// The whole state of the memory renderer. The fixture replaces it with a fresh value before each
// test, which drops old surfaces and sets the counters back to zero.
struct MemRenderer {
   std::map<uint32, MemSurface> surfaces;
   uint32 capBits = 0x11; /* several maps, change maps */
   // Read only while a surface is being defined. Set it before Define; surfaces that already exist
   // keep the pitch stored with them.
   uint32 pad = 0;        /* bytes added to every row pitch */
   int liveMaps = 0;
   // High-water mark of liveMaps. A test sets it to 0 just before the call it measures, so that
   // earlier maps do not count.
   int maxLiveMaps = 0;
   // Counts maps made and is not lowered by an unmap, so it tells how many images or boxes a
   // fallback touched in all.
   int mapCount = 0;
   // Requests that reached slot BasicBlt, in order of arrival. They are only recorded; no pixels
   // move.
   std::vector<QELRenderOpsBasicBlt> basicBlts;
};
// A global, because the table's slots are plain functions that get no pointer to a renderer
// object.
MemRenderer M;

SVGA3dExtent
MipExtent(const QELRenderOpsSurfaceDesc *d, uint32 mip)
{
   SVGA3dExtent base = { d->width, d->height, d->depth };
   return SVGA3dSurface_GetLevelExtent(&base, mip);
}

// Each capability is one bit of capBits, its index being the bit number: 0x11 answers 1 for
// indices 0 and 4 and 0 for the others.
Bool MemGetQELCap(uint32 index) { return (M.capBits >> index) & 1; }

// Allocates an image for each mip and layer at the mip's own size. The order of the two loops
// fixes the index formula that MemMap uses, so neither can change alone.
void
MemDefineSurface(uint32 sid, QELRenderOpsSurfaceDesc *d)
{
   MemSurface s;
   s.faces = d->arraySize;
   const SVGA3dFormatDesc *fd = SVGA3dSurface_LookupFormat(d->format);
   for (uint32 mip = 0; mip < d->numMipLevels; mip++) {
      SVGA3dExtent e = MipExtent(d, mip);
      // The padding comes on top of the packed pitch, so with pad 8 a row of four 4-byte pixels
      // takes 24 bytes instead of 16.
      uint32 pitch = SVGA3dSurface_GetRowPitch(fd, &e) + M.pad;
      for (uint32 f = 0; f < d->arraySize; f++) {
         // Bytes start as 0x5a rather than zero, so a test can tell bytes that were written, even
         // with zeros, from bytes left alone.
         s.images.emplace_back(SVGA3dSurface_GetImageSize(fd, &e, pitch), 0x5a);
         s.pitches.push_back(pitch);
      }
   }
   M.surfaces[sid] = std::move(s);
}

void MemDestroySurface(uint32 sid) { M.surfaces.erase(sid); }

// Hands out a pointer straight into the surface's bytes, moved to the corner of the box. Pitches
// are those of the whole image while width, height and depth are those of the box, so a caller
// must step by the pitch and not by the box width.
void
MemMap(QELRenderOpsMap *map)
{
   const QELRenderOpsSurfaceDesc *d = QELRenderOps_GetSurface(map->image.sid);
   // Throws if the surface was not defined through MemDefineSurface or is already destroyed.
   MemSurface &s = M.surfaces.at(map->image.sid);
   uint32 index = map->image.mip * s.faces + map->image.face;
   const SVGA3dFormatDesc *fd = SVGA3dSurface_LookupFormat(d->format);
   uint32 pitch = s.pitches[index];
   SVGA3dExtent e = MipExtent(d, map->image.mip);
   // One depth plane of the mip. Its size with the stored pitch is the distance between slices,
   // which box.z is multiplied by.
   SVGA3dExtent plane = { e.width, e.height, 1 };
   uint32 slice = SVGA3dSurface_GetImageSize(fd, &plane, pitch);
   // The corner is counted in blocks, not pixels. With 4-byte pixels in 1x1 blocks and a pitch of
   // 64, a corner at (2, 3) gives 3 * 64 + 2 * 4 = 200; with 4x4 blocks, x 4 is the second block.
   size_t offset = (size_t)map->box.z * slice + (size_t)(map->box.y / fd->blockHeight) * pitch +
                   (size_t)(map->box.x / fd->blockWidth) * fd->bytesPerBlock;
   map->mapped = SVGA3dBltImage{};
   map->mapped.format = d->format;
   map->mapped.width = map->box.w;
   map->mapped.height = map->box.h;
   map->mapped.depth = map->box.d;
   map->mapped.rowPitch = pitch;
   map->mapped.slicePitch = slice;
   // Stays valid only as long as the surface exists, since the vector owns the bytes.
   map->mapped.data = s.images[index].data() + offset;
   M.liveMaps++;
   M.mapCount++;
   M.maxLiveMaps = std::max(M.maxLiveMaps, M.liveMaps);
}

// Nothing has to be written back, as the mapped pointer was the surface's own storage. Only the
// count of live maps goes down.
void MemUnmap(QELRenderOpsMap *) { M.liveMaps--; }

// Stores a copy of the request, so the caller's struct may go away afterwards. The images and
// rectangles are dropped; tests that check pixels call the fallbacks directly.
void
MemBasicBlt(const QELRenderOpsBasicBlt *blt, QELImage *, QELImage *, const Rect *, const Rect *,
            const Rect *, uint32)
{
   M.basicBlts.push_back(*blt);
}

// Built once by a lambda, so the table can be const and still be filled step by step. This
// renderer's own slots are in place before FakeRenderOps_FillRequired gets the table.
const QELRenderOpsTable kMemTable = [] {
   QELRenderOpsTable t = {};
   t.GetQELCap = MemGetQELCap;
   t.DefineSurface = MemDefineSurface;
   t.DestroySurface = MemDestroySurface;
   t.MapSurfaceBox = MemMap;
   t.UnmapSurfaceBox = MemUnmap;
   t.BasicBlt = MemBasicBlt;
   FakeRenderOps_FillRequired(&t);
   return t;
}();

const QELRenderOpsTable *Ops() { return QELRenderOps_GetTable(); }

class FallbackTest : public RenderOpsTestEnv {
protected:
   // The state is replaced before the power-on, because the table's functions work on M from then
   // on.
   void SetUp() override
   {
      RenderOpsTestEnv::SetUp();
      M = MemRenderer{};
      FakeRenderOps_PowerOnWith(&kMemTable);
   }
   // Undoes SetUp in reverse: surfaces go first, while the table that destroys them is still
   // powered on.
   void TearDown() override
   {
      for (uint32 sid : live) {
         QELRenderOps_DestroySurface(Ops(), sid);
      }
      FakeRenderOps_PowerOff(&kMemTable);
      RenderOpsTestEnv::TearDown();
   }
   // Changes the capability bits between the begin and the end of a switch, not while the renderer
   // is in normal use. Tests pass 0x10 to take away capability 0, several maps at once, and keep
   // capability 4.
   void SetCaps(uint32 bits)
   {
      FakeRenderMain_BeginSwitch();
      M.capBits = bits;
      FakeRenderMain_EndSwitch();
   }
   // Defines a surface and notes its id for TearDown. The result names face 0 of mip 0.
   SVGA3dSurfaceImageId Define(QELRenderOpsSurfaceDesc d)
   {
      uint32 sid = QELRenderOps_DefineSurface(Ops(), &d);
      live.push_back(sid);
      return SVGA3dSurfaceImageId{ sid, 0, 0 };
   }
   SVGA3dSurfaceImageId Define2D(uint32 format, uint32 w, uint32 h)
   {
      return Define(FakeRenderOps_Surface2D(format, w, h, QELRenderOpsSurface_Replay));
   }
   /* The 32-bit pixel at (x, y) of image 0 of a surface. */
   uint32 &Pixel(const SVGA3dSurfaceImageId &image, uint32 x, uint32 y)
   {
      MemSurface &s = M.surfaces.at(image.sid);
      // Goes past the map functions, so reading or writing pixels here does not disturb the map
      // counters. It holds only for formats of 4 bytes a pixel.
      return *reinterpret_cast<uint32 *>(s.images[0].data() + (size_t)y * s.pitches[0] + x * 4);
   }
   // Gives each pixel a value that tells its place: pixel (3, 2) becomes base + 2 * 256 + 3.
   // Places stay distinct for widths up to 256, so a test can see from a value where a copied
   // pixel came from.
   void Fill(const SVGA3dSurfaceImageId &image, uint32 w, uint32 h, uint32 base)
   {
      for (uint32 y = 0; y < h; y++) {
         for (uint32 x = 0; x < w; x++) {
            Pixel(image, x, y) = base + y * 256 + x;
         }
      }
   }

   std::vector<uint32> live;
};

// A zeroed request of the given type. Mask and palette need the invalid id set by hand, because 0
// is a real surface id, the first one handed out.
QELRenderOpsBasicBlt
Blt(uint32 type)
{
   QELRenderOpsBasicBlt b = {};
   b.type = type;
   b.maskImage.sid = QELRENDEROPS_INVALID_ID;
   b.paletteImage.sid = QELRENDEROPS_INVALID_ID;
   return b;
}

/* ---- BasicBlt front ----------------------------------------------------- */

TEST_F(FallbackTest, UnscaledStretchReachesTheRendererAsACopy)
{
   auto a = Define2D(SVGA3D_X8R8G8B8, 16, 16);
   auto b = Define2D(SVGA3D_X8R8G8B8, 16, 16);
   Rect r = { 0, 0, 8, 8 };
   Rect big = { 0, 0, 16, 16 };
   QELRenderOpsBasicBlt stretch = Blt(QELRENDEROPS_BASIC_STRETCHBLT);
   // Source and destination are both the 8x8 r, a scale of one, so the front turns the request
   // into a plain copy.
   QELRenderOps_BasicBlt(&stretch, &a, &b, &r, &r, &r, 1);
   // 8x8 goes to 16x16 here, so the type must stay a stretch. The clip covers only a quarter of
   // the destination, which has no bearing on the type.
   QELRenderOps_BasicBlt(&stretch, &a, &b, &r, &big, &r, 1);
   ASSERT_EQ(M.basicBlts.size(), 2u);
   EXPECT_EQ(M.basicBlts[0].type, (uint32)QELRENDEROPS_BASIC_BITBLT);
   EXPECT_EQ(M.basicBlts[1].type, (uint32)QELRENDEROPS_BASIC_STRETCHBLT);
}

/*
 * Requests come whole from a guest (Invalid1): a malformed one is refused,
 * never fatal, and no rectangle's size overflows. Only an unknown type,
 * which no command can send, ends the process.
 */
TEST_F(FallbackTest, MalformedRequestsAreRefused)
{
   auto a = Define2D(SVGA3D_X8R8G8B8, 16, 16);
   auto b = Define2D(SVGA3D_X8R8G8B8, 16, 16);
   Rect r = { 0, 0, 8, 8 };
   Rect outside = { 8, 8, 24, 24 };
   // The width would be INT32_MAX - INT32_MIN = 4294967295, which does not fit a signed 32-bit
   // integer.
   Rect huge = { INT32_MIN, 0, INT32_MAX, 8 };   /* a width past INT32_MAX */
   // Right is less than left, so the width is -8. It serves both as a clip and as a destination.
   Rect inverted = { 8, 0, 0, 8 };
   Rect beside = { 8, 0, 16, 8 };                /* in the image, outside r */
   QELRenderOpsBasicBlt fill = Blt(QELRENDEROPS_BASIC_COLORFILL);
   QELRenderOpsBasicBlt copy = Blt(QELRENDEROPS_BASIC_BITBLT);
   QELRenderOpsBasicBlt unknown = Blt(9);
   // Each row departs from the good copy of a to b checked after the loop. The destination image
   // is b throughout, so a row that names b as its source is a copy of an image onto itself.
   struct {
      const char *name;
      const QELRenderOpsBasicBlt *blt;
      const SVGA3dSurfaceImageId *src;
      const Rect *srcRect, *dstRect, *clip;
      uint32 clips;
   } refused[] = {
      { "a fill of two images", &fill, &a, &r, &r, &r, 1 },
      { "a copy of one image onto itself", &copy, &b, &r, &r, &r, 1 },
      { "no clip rectangle", &copy, &a, &r, &r, &r, 0 },
      { "rectangles outside the images", &copy, &a, &outside, &outside, &outside, 1 },
      { "a clip outside the destination rectangle", &copy, &a, &r, &r, &beside, 1 },
      { "an empty clip", &copy, &a, &r, &r, &inverted, 1 },
      { "a source wider than INT32_MAX", &copy, &a, &huge, &r, &r, 1 },
      { "a destination wider than INT32_MAX", &copy, &a, &r, &huge, &r, 1 },
      { "an inverted destination", &copy, &a, &r, &inverted, &r, 1 },
   };
   for (const auto &c : refused) {
      EXPECT_FALSE(QELRenderOps_ValidateBasicBlt(c.blt, c.src, &b, c.srcRect, c.dstRect, c.clip,
                                                 c.clips))
         << c.name;
   }
   // The well-formed counterpart of the rows above. It shows that they are refused for what they
   // change and not for the images or for r.
   EXPECT_TRUE(QELRenderOps_ValidateBasicBlt(&copy, &a, &b, &r, &r, &r, 1));
   EXPECT_DEATH(QELRenderOps_ValidateBasicBlt(&unknown, &a, &b, &r, &r, &r, 1),
                "QELRenderOps: Unknown BasicBlt type: 9");

   /* Unsupported combinations are refused, not fatal. */
   auto wide = Define2D(SVGA3D_R5G6B5, 16, 16);
   // 4x4 onto the 8x8 r is a true doubling, so the two stretch requests below cannot pass as
   // unscaled copies.
   Rect half = { 0, 0, 4, 4 };
   QELRenderOpsBasicBlt stretch = Blt(QELRENDEROPS_BASIC_STRETCHBLT);
   EXPECT_FALSE(QELRenderOps_ValidateBasicBlt(&stretch, &wide, &b, &half, &r, &r, 1));
   // The format pair is now a good one, X8R8G8B8 on both sides, which leaves the mode as the
   // reason for the refusal.
   stretch.stretchMode = 3;
   EXPECT_FALSE(QELRenderOps_ValidateBasicBlt(&stretch, &a, &b, &half, &r, &r, 1));
   QELRenderOpsBasicBlt rop = Blt(QELRENDEROPS_BASIC_LOGICOPS_BITBLT);
   rop.rop = 4;
   EXPECT_FALSE(QELRenderOps_ValidateBasicBlt(&rop, &a, &b, &r, &r, &r, 1));
}

/* ---- Fills, stretches ------------------------------------------------- */

TEST_F(FallbackTest, ColorFillTouchesOnlyTheClipRects)
{
   auto a = Define2D(SVGA3D_A8R8G8B8, 8, 8);
   Fill(a, 8, 8, 0);
   Rect whole = { 0, 0, 8, 8 };
   // Right and bottom edges are exclusive: the first rectangle covers 2 pixels in row 1, the
   // second 4 pixels in the lower right corner, so 6 of the 64 pixels change.
   Rect clips[2] = { { 1, 1, 3, 2 }, { 6, 6, 8, 8 } };
   QELRenderOpsBasicBlt fill = Blt(QELRENDEROPS_BASIC_COLORFILL);
   fill.color = 0xff00ff00u;
   // A fill has one image, so the same one is passed as source and destination, as the validation
   // of fills demands.
   QELRenderOps_BasicBltFallback(Ops(), &fill, &a, &a, &whole, &whole, clips, 2);
   for (uint32 y = 0; y < 8; y++) {
      for (uint32 x = 0; x < 8; x++) {
         bool inside = (y == 1 && x >= 1 && x < 3) || (y >= 6 && x >= 6);
         EXPECT_EQ(Pixel(a, x, y), inside ? 0xff00ff00u : y * 256 + x) << x << "," << y;
      }
   }
}

TEST_F(FallbackTest, StretchDoublesAndSetsAlphaFromAnOpaqueSource)
{
   auto src = Define2D(SVGA3D_X8R8G8B8, 4, 4);
   auto dst = Define2D(SVGA3D_A8R8G8B8, 8, 8);
   // The top byte of the source is 0. A plain copy would leave the destination's alpha at 0, so
   // the 0xff expected below must come from the conversion.
   Fill(src, 4, 4, 0x00100000);
   Fill(dst, 8, 8, 0);
   SVGA3dVolumeBox sbox = { 0, 0, 0, 4, 4, 1 };
   SVGA3dVolumeBox dbox = { 0, 0, 0, 8, 8, 1 };
   Rect clip = { 0, 0, 8, 4 }; /* the top half only */
   QELRenderOps_StretchBltFallback(Ops(), &src, &dst, &sbox, &dbox, 0, &clip);
   for (uint32 y = 0; y < 8; y++) {
      for (uint32 x = 0; x < 8; x++) {
         // Each source pixel covers 2x2 destination pixels. Destination (5, 3) takes source (2,
         // 1): 0x00100000 + 256 + 2 with alpha set gives 0xff100102. Rows 4 to 7 lie outside the
         // clip and keep their first values.
         uint32 want = y < 4 ? (0xff000000u | (0x00100000 + (y / 2) * 256 + x / 2)) : y * 256 + x;
         EXPECT_EQ(Pixel(dst, x, y), want) << x << "," << y;
      }
   }
}

/* ---- Colour keys and palettes ------------------------------------------ */

TEST_F(FallbackTest, ColorKeyPathsAgreeAndTheStripPathHoldsOneMap)
{
   // Runs the same colour-key job on new surfaces under the given capabilities and returns the
   // destination row by row, 8 pixels a row, so the results of two runs can be compared whole.
   auto run = [&](uint32 caps) {
      SetCaps(caps);
      auto dst = Define2D(SVGA3D_X8R8G8B8, 8, 4);
      auto src = Define2D(SVGA3D_R5G6B5, 8, 4);
      // Larger than the destination because the mask is read from the offset on: the 6x3 rectangle
      // at offset (2, 1) reaches x 8 and y 4.
      auto mask = Define2D(SVGA3D_X8R8G8B8, 12, 6);
      Fill(dst, 8, 4, 0);
      Fill(mask, 12, 6, 0x00aa0000);
      MemSurface &s = M.surfaces.at(src.sid);
      for (uint32 y = 0; y < 4; y++) {
         for (uint32 x = 0; x < 8; x++) {
            // Every third pixel along a row gets the key. The others hold 0 to 7, which cannot be
            // mistaken for it.
            uint16 v = ((x + y) % 3 == 0) ? 0xf81f : (uint16)x;
            memcpy(s.images[0].data() + y * s.pitches[0] + x * 2, &v, 2);
         }
      }
      Rect rect = { 1, 1, 7, 4 };
      QELRenderOpsOffset offset = { 2, 1 };
      // Reset here so that only maps made by the fallback itself count.
      M.maxLiveMaps = 0;
      QELRenderOps_BasicApplyColorKeyFallback(Ops(), &dst, &src, &mask, 0xf81f, &offset, &rect);
      std::vector<uint32> out;
      for (uint32 y = 0; y < 4; y++) {
         for (uint32 x = 0; x < 8; x++) {
            out.push_back(Pixel(dst, x, y));
         }
      }
      return out;
   };
   std::vector<uint32> multi = run(0x11);
   // With several maps allowed, destination, source and mask are mapped at the same time.
   EXPECT_EQ(M.maxLiveMaps, 3);
   std::vector<uint32> strips = run(0x10);
   // Without capability 0 a second map must not be opened before the first is closed.
   EXPECT_EQ(M.maxLiveMaps, 1);
   EXPECT_EQ(multi, strips);
   /* Keyed pixels show the mask at the offset plus the position inside the rect. */
   EXPECT_EQ(multi[1 * 8 + 2], 0x00aa0000u + 1 * 256 + 3);
   // Source (1, 1) has 1 + 1 = 2, no multiple of 3, so it is not the key and the destination keeps
   // 256 + 1.
   EXPECT_EQ(multi[1 * 8 + 1], 1u * 256 + 1); /* not keyed: kept */
   // Source (0, 0) does hold the key, so only the rectangle keeps this pixel from being replaced.
   EXPECT_EQ(multi[0 * 8 + 0], 0u);           /* outside the rect */
}

TEST_F(FallbackTest, PaletteBlt)
{
   auto src = Define2D(SVGA3D_P8, 4, 2);
   auto dst = Define2D(SVGA3D_X8R8G8B8, 4, 2);
   auto palette = Define2D(SVGA3D_X8R8G8B8, 256, 1);
   for (uint32 i = 0; i < 256; i++) {
      // The low byte is the index itself and the top byte its lower 7 bits, so each entry is
      // distinct and the whole 32-bit value must be carried over.
      Pixel(palette, i, 0) = 0x01000000u * (i & 0x7f) + i;
   }
   MemSurface &s = M.surfaces.at(src.sid);
   for (uint32 i = 0; i < 8; i++) {
      // Indices 0, 30, 60, 90 in the first row and 120, 150, 180, 210 in the second; the largest
      // still fits a byte.
      s.images[0][(i / 4) * s.pitches[0] + i % 4] = (uint8)(i * 30);
   }
   for (uint32 caps : { 0x11u, 0x10u }) {
      SetCaps(caps);
      // Cleared in each round, so pixels from the first round cannot make the second one pass.
      Fill(dst, 4, 2, 0);
      // A 3x2 area placed at destination (1, 0) and read from source (0, 0). Destination (2, 0)
      // therefore shows source (1, 0), index 30, and (3, 1) shows source (2, 1), index 180.
      QELRenderOpsPaletteRect r = { 1, 0, 3, 2, 0, 0 };
      QELRenderOps_PaletteBltFallback(Ops(), &src, &palette, &dst, &r);
      EXPECT_EQ(Pixel(dst, 0, 0), 0u);
      EXPECT_EQ(Pixel(dst, 2, 0), 0x01000000u * 30 + 30);
      EXPECT_EQ(Pixel(dst, 3, 1), 0x01000000u * (180 & 0x7f) + 180);
   }
   // One entry short of the 256 that an 8-bit index can reach. Such a palette is refused even
   // though the 1x1 blit would only look up index 0.
   auto narrow = Define2D(SVGA3D_X8R8G8B8, 255, 1);
   QELRenderOpsPaletteRect r = { 0, 0, 1, 1, 0, 0 };
   EXPECT_DEATH(QELRenderOps_PaletteBltFallback(Ops(), &src, &narrow, &dst, &r), "VERIFY");
}

/* The blend stays inside its destination box: a clip box past it stops. */
TEST_F(FallbackTest, AlphaBlendClipMustLieInTheDestinationBox)
{
   auto src = Define2D(SVGA3D_A8R8G8B8, 16, 16);
   auto dst = Define2D(SVGA3D_A8R8G8B8, 16, 16);
   Fill(src, 16, 16, 0xFF000000u);
   Fill(dst, 16, 16, 0);
   // Covers x and y from 4 up to but not including 8, so (4, 4) is its first pixel and (8, 8) the
   // nearest one past its far corner.
   SVGA3dVolumeBox box = { 4, 4, 0, 4, 4, 1 };
   QELRenderOps_LogicOpsAlphaBlendFallback(Ops(), &src, &dst, 255, 0, &box, &box, &box);
   EXPECT_EQ(Pixel(dst, 4, 4), Pixel(src, 4, 4));
   EXPECT_EQ(Pixel(dst, 8, 8), 8u * 256 + 8) << "outside the box stays";

   /* Within the image but past the box's end (x 8 .. 12). */
   SVGA3dVolumeBox pastTheBox = { 8, 4, 0, 4, 4, 1 };
   EXPECT_DEATH(QELRenderOps_LogicOpsAlphaBlendFallback(Ops(), &src, &dst, 255, 0, &box, &box,
                                                        &pastTheBox),
                "VERIFY");
}

/* ---- Whole surfaces ---------------------------------------------------- */

TEST_F(FallbackTest, ZeroCoversEveryMipAndLayer)
{
   QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(SVGA3D_DXT1, 16, 16,
                                                       QELRenderOpsSurface_Replay);
   // Three mips times two layers make six images, and the fallback is expected to map each of them
   // once.
   d.numMipLevels = 3;
   d.arraySize = 2;
   auto image = Define(d);
   QELRenderOps_ZeroSurfaceFallback(Ops(), image.sid);
   EXPECT_EQ(M.mapCount, 6);
   for (const auto &bytes : M.surfaces.at(image.sid).images) {
      for (uint8 b : bytes) {
         // An ASSERT, so the first wrong byte ends the test instead of reporting each one. The
         // images began as 0x5a, so a zero here was really written.
         ASSERT_EQ(b, 0);
      }
   }
}

TEST_F(FallbackTest, DebugFill)
{
   /* A basic surface goes through slot BasicBlt as a colour fill. */
   auto basic = Define2D(SVGA3D_X8R8G8B8, 8, 8);
   QELRenderOps_DebugFillFallback(Ops(), &basic);
   ASSERT_EQ(M.basicBlts.size(), 1u);
   EXPECT_EQ(M.basicBlts[0].type, (uint32)QELRENDEROPS_BASIC_COLORFILL);
   EXPECT_EQ(M.basicBlts[0].color, 0xffffffffu);

   /* Other surfaces are mapped; padded rows of a 2D image are filled row by row. */
   M.pad = 8;
   auto padded = Define2D(SVGA3D_R16G16_FLOAT, 4, 3);
   QELRenderOps_DebugFillFallback(Ops(), &padded);
   MemSurface &s = M.surfaces.at(padded.sid);
   for (uint32 y = 0; y < 3; y++) {
      for (uint32 x = 0; x < s.pitches[0]; x++) {
         // A row is 4 pixels of 4 bytes, 16 in all, followed by the 8 padding bytes, which must
         // keep their first value.
         EXPECT_EQ(s.images[0][y * s.pitches[0] + x], x < 16 ? 0xff : 0x5a);
      }
   }
   /* A volume whose pitch differs from the packed one is left alone. */
   QELRenderOpsSurfaceDesc vd = FakeRenderOps_Surface2D(SVGA3D_R8G8B8A8_UNORM, 4, 4,
                                                        QELRenderOpsSurface_Replay);
   vd.depth = 2;
   vd.type = QELRENDEROPS_TYPE_VOLUME;
   // The padding makes the pitch 24 where the packed one is 16, which is the case in which a
   // volume is not filled.
   auto volume = Define(vd);
   QELRenderOps_DebugFillFallback(Ops(), &volume);
   for (uint8 b : M.surfaces.at(volume.sid).images[0]) {
      ASSERT_EQ(b, 0x5a);
   }
}

TEST_F(FallbackTest, DownloadMapsOnlyTheSourceBox)
{
   auto src = Define2D(SVGA3D_A8R8G8B8, 8, 8);
   Fill(src, 8, 8, 0);
   // A 4x4 image of 4-byte pixels: rows of 16 bytes and a slice of 64, as set in the description
   // below.
   std::vector<uint32> mem(4 * 4, 0);
   SVGA3dBltImage dst = {};
   dst.format = SVGA3D_A8R8G8B8;
   dst.width = 4;
   dst.height = 4;
   dst.depth = 1;
   dst.rowPitch = 16;
   dst.slicePitch = 64;
   dst.data = mem.data();
   SVGA3dVolumeCopyBox box = {};
   // Reads 2x2 pixels at surface (5, 6) and puts them at memory (1, 1). Memory (2, 2) therefore
   // gets surface (6, 7), and memory (0, 0) is left at zero.
   box.x = 1, box.y = 1, box.w = 2, box.h = 2, box.d = 1, box.srcx = 5, box.srcy = 6;
   QELRenderOps_DownloadSurfaceToSysMemFallback(Ops(), &src, &dst, &box);
   EXPECT_EQ(mem[1 * 4 + 1], 6u * 256 + 5);
   EXPECT_EQ(mem[2 * 4 + 2], 7u * 256 + 6);
   EXPECT_EQ(mem[0], 0u);
   // The source box now runs from x 7 to 9 in an image 8 wide.
   box.srcx = 7;
   EXPECT_DEATH(QELRenderOps_DownloadSurfaceToSysMemFallback(Ops(), &src, &dst, &box), "VERIFY");
}

/* ---- Change maps --------------------------------------------------------- */

TEST_F(FallbackTest, ChangeMapRectList)
{
   auto b = Define2D(SVGA3D_B8G8R8A8_UNORM, 32, 16);
   Fill(b, 32, 16, 0x01000000);
   // Three separate rectangles with room between them, so the list and its bounding rectangle
   // differ clearly.
   VMRegion region;
   VMRegion_UnionRect(&region, Rect{ 0, 0, 4, 2 });
   VMRegion_UnionRect(&region, Rect{ 8, 8, 16, 16 });
   VMRegion_UnionRect(&region, Rect{ 20, 1, 24, 3 });
   std::vector<uint32> dstMem(32 * 16, 0);
   SVGA3dSurfaceImageId none = { QELRENDEROPS_INVALID_ID, 0, 0 };
   int32 format = QELRENDEROPS_CHANGEMAP_RECTLIST;
   // Three rectangles of 16 bytes need 48. With 40 bytes the list does not fit and a single
   // rectangle around the whole region is returned, 16 bytes long; with 48 it just fits.
   struct { uint32 capacity, length; } cases[] = { { 40, 16 }, { 48, 48 } };
   for (const auto &c : cases) {
      uint8 out[64] = {};
      // A value neither case returns, so the check below fails if the length is not written.
      uint32 length = 99;
      QELRenderOps_BasicApplyChangeMapFallback(Ops(), &none, &b, &region, &format, out,
                                               c.capacity, &length,
                                               reinterpret_cast<uint8 *>(dstMem.data()), 0, 128);
      EXPECT_EQ(length, c.length);
      Rect first;
      memcpy(&first, out, sizeof first);
      if (c.length == 16) {
         // The bounding rectangle takes its right edge from the third rectangle and its bottom
         // edge from the second.
         EXPECT_EQ(first.right, 24);
         EXPECT_EQ(first.bottom, 16);
      } else {
         EXPECT_EQ(first.right, 4);
      }
   }
   EXPECT_EQ(dstMem[9 * 32 + 10], 0x01000000u + 9 * 256 + 10);
   // Inside the bounding rectangle but outside the region. The copy follows the region's own
   // rectangles even when the list was cut down to one.
   EXPECT_EQ(dstMem[5 * 32 + 5], 0u); /* outside every rect */
   // Without an image A there is nothing to bring up to date, so no blit is issued.
   EXPECT_TRUE(M.basicBlts.empty());
}

TEST_F(FallbackTest, ChangeMapTiles)
{
   // 20x12 in tiles of 8 gives 3 columns and 2 rows; the last column is 4 pixels wide and the last
   // row 4 high.
   auto a = Define2D(SVGA3D_B8G8R8A8_UNORM, 20, 12);
   auto b = Define2D(SVGA3D_B8G8R8A8_UNORM, 20, 12);
   std::vector<uint32> dstMem(20 * 12, 0);
   int32 format = QELRENDEROPS_CHANGEMAP_TILES8;
   uint8 out[8];
   uint32 length = 0;
   VMRegion empty;
   // Preset to something other than zero, so the zeros checked below are known to be written.
   memset(out, 0xee, sizeof out);
   QELRenderOps_BasicApplyChangeMapFallback(Ops(), &a, &b, &empty, &format, out, sizeof out,
                                            &length, reinterpret_cast<uint8 *>(dstMem.data()),
                                            0, 80);
   // An empty region reports the full buffer size and clears the whole buffer, rather than
   // returning the 2 bytes that the tiles need.
   EXPECT_EQ(length, sizeof out);
   for (uint8 byte : out) {
      EXPECT_EQ(byte, 0);
   }
   EXPECT_TRUE(M.basicBlts.empty());

   VMRegion region;
   VMRegion_UnionRect(&region, Rect{ 8, 0, 20, 8 }); /* columns 1 and 2 of row 0 */
   VMRegion_UnionRect(&region, Rect{ 0, 8, 8, 12 }); /* column 0 of row 1 */
   QELRenderOps_BasicApplyChangeMapFallback(Ops(), &a, &b, &region, &format, out, sizeof out,
                                            &length, reinterpret_cast<uint8 *>(dstMem.data()),
                                            0, 80);
   // One byte per tile row here, as 3 columns fit in 8 bits, and bit n stands for column n.
   // Columns 1 and 2 give 0x6 in the first byte, column 0 gives 0x1 in the second.
   EXPECT_EQ(length, 2u);
   EXPECT_EQ(out[0], 0x6);
   EXPECT_EQ(out[1], 0x1);
   /* A is copied into B over the region afterwards. */
   ASSERT_EQ(M.basicBlts.size(), 1u);
   EXPECT_EQ(M.basicBlts[0].type, (uint32)QELRENDEROPS_BASIC_BITBLT);
}

TEST_F(FallbackTest, ChangeMapRectsAreCheckedBeforeAnyCopy)
{
   auto b = Define2D(SVGA3D_B8G8R8A8_UNORM, 16, 16);
   std::vector<uint32> dstMem(16 * 16, 0);
   SVGA3dSurfaceImageId none = { QELRENDEROPS_INVALID_ID, 0, 0 };
   int32 format = QELRENDEROPS_CHANGEMAP_RECTLIST;
   uint8 out[64];
   uint32 length = 0;
   // Each row breaks one limit: 17 is past a width of 16, -1 is before the first column, and a
   // pitch of 32 holds only 8 of the 16 pixels.
   struct { Rect rect; uint32 pitch; } cases[] = {
      { { 0, 0, 17, 4 }, 64 },  /* past image B */
      { { -1, 0, 4, 4 }, 64 },  /* negative */
      { { 0, 0, 16, 4 }, 32 },  /* past the destination's rows */
   };
   for (const auto &c : cases) {
      VMRegion region;
      VMRegion_UnionRect(&region, Rect{ 0, 0, 2, 2 });
      // The case's rectangle contains the 2x2 one added before it, so it alone sets the bounds of
      // the region.
      VMRegion_UnionRect(&region, c.rect);
      EXPECT_DEATH(QELRenderOps_BasicApplyChangeMapFallback(
                      Ops(), &none, &b, &region, &format, out, sizeof out, &length,
                      reinterpret_cast<uint8 *>(dstMem.data()), 0, c.pitch),
                   "VERIFY");
   }
   EXPECT_EQ(M.mapCount, 0);
}

}  // namespace
