/*
 * Images for the pixel-access and blit tests: memory that ends exactly at
 * an inaccessible page, so that a read or write past the image's last byte
 * faults at once, filled with a reproducible pattern.
 */
#pragma once

#include "public/svga3d_draw.h"
#include "public/svga3d_util.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace blttest {

/* size bytes whose end touches a PROT_NONE page (and one before them). */
class GuardedBuffer {
public:
   explicit GuardedBuffer(size_t size) : size_(size)
   {
      page_ = (size_t)sysconf(_SC_PAGESIZE);
      // Rounded up to whole pages because mprotect works on pages. With 4096-byte pages, a size of
      // 5000 gives a body of 8192 and a mapping of 16384, and data_ lies 7288 bytes into it.
      size_t body = (size + page_ - 1) / page_ * page_;
      mapped_ = body + 2 * page_;
      base_ = static_cast<uint8 *>(
         mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
      EXPECT_NE(base_, MAP_FAILED);
      mprotect(base_, page_, PROT_NONE);
      mprotect(base_ + page_ + body, page_, PROT_NONE);
      // Aligning the end to the guard page leaves the start wherever size puts it. Any rounding
      // slack lies before data_ and is accessible, so an access before the buffer faults only once
      // it gets past that slack.
      data_ = base_ + page_ + body - size;
   }
   ~GuardedBuffer() { munmap(base_, mapped_); }
   // The destructor unmaps the memory, so a copy would unmap it a second time. TestImage cannot be
   // copied either, as it holds one of these.
   GuardedBuffer(const GuardedBuffer &) = delete;
   GuardedBuffer &operator=(const GuardedBuffer &) = delete;

   uint8 *data() const { return data_; }
   size_t size() const { return size_; }

private:
   size_t size_;
   size_t page_;
   // Includes both guard pages, as munmap has to cover the whole mapping.
   size_t mapped_;
   uint8 *base_;
   uint8 *data_;
};

/* An image of its own memory: rows padded by padRow bytes, slices by padSlice. */
class TestImage {
public:
   TestImage(uint32 format, uint32 width, uint32 height, uint32 depth = 1, uint32 padRow = 0,
             uint32 padSlice = 0)
      : buffer_(Layout(format, width, height, depth, padRow, padSlice, &image_))
   {
      // Layout has to run first to find the size, so the pointer can be set only once the buffer
      // exists.
      image_.data = buffer_.data();
      Fill(1);
   }

   const SVGA3dBltImage *ptr() const { return &image_; }
   const SVGA3dBltImage &img() const { return image_; }
   uint8 *bytes() const { return buffer_.data(); }
   size_t size() const { return buffer_.size(); }

   /* A reproducible pattern of any bytes. */
   void Fill(uint32 seed)
   {
      // One draw per byte, padding included, so a stray write into row or slice padding shows up
      // when compared with a Snapshot.
      std::mt19937 rng(seed);
      for (size_t i = 0; i < size(); i++) {
         bytes()[i] = (uint8)rng();
      }
   }
   void FillByte(uint8 value) { memset(bytes(), value, size()); }
   std::vector<uint8> Snapshot() const { return std::vector<uint8>(bytes(), bytes() + size()); }
   // The vector must hold at least size() bytes, as a Snapshot of this image does.
   void Restore(const std::vector<uint8> &bytes_) { memcpy(bytes(), bytes_.data(), size()); }

   // Returns the start of the block that contains the texel. With 4x4 blocks, (5, 9) lies in block
   // column 1 of block row 2, so all 16 texels of that block give the same address.
   uint8 *Texel(uint32 x, uint32 y, uint32 z = 0) const
   {
      const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(image_.format);
      return bytes() + (size_t)z * image_.slicePitch +
             (size_t)(y / desc->blockHeight) * image_.rowPitch +
             (size_t)(x / desc->blockWidth) * desc->bytesPerBlock;
   }

private:
   static size_t Layout(uint32 format, uint32 width, uint32 height, uint32 depth, uint32 padRow,
                        uint32 padSlice, SVGA3dBltImage *out)
   {
      const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(format);
      SVGA3dExtent extent = { width, height, depth };
      *out = SVGA3dBltImage{};
      out->format = format;
      out->width = width;
      out->height = height;
      out->depth = depth;
      out->rowPitch = SVGA3dSurface_GetRowPitch(desc, &extent) + padRow;
      SVGA3dExtent slice = { width, height, 1 };
      uint32 sliceBytes = SVGA3dSurface_GetImageSize(desc, &slice, out->rowPitch);
      out->slicePitch = sliceBytes + padSlice;
      // The last slice gets no padding, so the image's final byte touches the guard page. Three
      // slices of 100 bytes padded by 20 take 2 * 120 + 100 = 340. depth must be at least 1, since
      // depth - 1 is unsigned.
      return (size_t)(depth - 1) * out->slicePitch + sliceBytes;
   }

   // Declared before buffer_ so that it is already constructed when Layout, called to initialise
   // buffer_, writes to it.
   SVGA3dBltImage image_;
   GuardedBuffer buffer_;
};

// The parameters are ordered for 2D copies, with the z values last and defaulted; the initialiser
// puts them back into the struct's order.
inline SVGA3dVolumeCopyBox
CopyBox(uint32 x, uint32 y, uint32 w, uint32 h, uint32 srcx, uint32 srcy, uint32 z = 0,
        uint32 d = 1, uint32 srcz = 0)
{
   return SVGA3dVolumeCopyBox{ x, y, z, w, h, d, srcx, srcy, srcz };
}

inline bool
Near(float a, float b, float tolerance)
{
   // Needed for infinities: two equal ones differ by NaN, which would fail the tolerance test.
   if (a == b) {
      return true;
   }
   // A NaN matches only another NaN, whatever the tolerance.
   if (std::isnan(a) || std::isnan(b)) {
      return std::isnan(a) && std::isnan(b);
   }
   return std::fabs(a - b) <= tolerance;
}

/* Largest channel difference of two colours. */
inline float
ColorDistance(const SDrawColor &a, const SDrawColor &b)
{
   return std::max({ std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b),
                     std::fabs(a.a - b.a) });
}

} // namespace blttest
