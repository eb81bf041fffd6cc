/*
 * Pins CityHash64 to known values, then checks that the result does not depend on where the input
 * starts in memory and that it changes with single bytes. The first two tests get their input from
 * Pattern and compare against the same kReference table, so changing the byte formula would
 * invalidate the hashes in it.
 */
#include "base/cityhash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

/*
 * CityHash64 v1.1 of the bytes (i * 131 + 7) & 0xff, i = 0 .. length - 1,
 * covering every length class: 0, 1-3, 4-7, 8-16, 17-32, 33-64 and the
 * 64-byte block loop (one block, a partial block, several blocks).
 */
const struct {
   size_t length;
   uint64 hash;
} kReference[] = {
   { 0, 0x9ae16a3b2f90404full },
   { 1, 0x57821efdee1b7472ull },
   { 2, 0xb09f4e41bd9664ddull },
   { 3, 0xbeedf37b20babe01ull },
   { 4, 0x78e5c39592d63067ull },
   { 5, 0xa12c57421ab49a09ull },
   { 7, 0x04dd505220c44e7eull },
   { 8, 0xc19f34cbc54f4865ull },
   { 9, 0x80aee4d0d63a7ecaull },
   { 15, 0x390ab3fd476b7830ull },
   { 16, 0x08b48f7ec30e084eull },
   { 17, 0xe8255d05f537d5f5ull },
   { 20, 0xf99d5fff80fc5688ull },
   { 24, 0x53464f46cf61aef6ull },
   { 31, 0x27c23ea18dbddfc4ull },
   { 32, 0xeff8e4a51615d6dfull },
   { 33, 0xae01ad7aafc8f9d0ull },
   { 40, 0xf980502b210a7871ull },
   { 48, 0x612d843c2cb5616dull },
   { 56, 0x8e8565249476921aull },
   { 63, 0x815e60fd3a645a96ull },
   { 64, 0x4bc22968f81c207eull },
   { 65, 0xa85db1d278c7ac66ull },
   { 96, 0x5b2843918840d2dcull },
   { 100, 0x237f36c1e03a15d9ull },
   { 127, 0x92754ecffe772377ull },
   { 128, 0xaad7cf44dc004b0cull },
   { 129, 0x9e58deaaa50a6a1aull },
   { 200, 0x88b41254c3e9901aull },
   { 255, 0x99c8a7dae84371a5ull },
   { 256, 0x80e345ced4143875ull },
   { 1000, 0x984a7e937a0d04f5ull },
   { 1024, 0xc0be4ef302abe16full },
};

// The bytes before offset stay zero and i counts from the start of the pattern, so the hashed
// bytes are the same for every offset. For i = 2 the byte is 269 & 0xff = 13.
std::vector<uint8> Pattern(size_t length, size_t offset = 0)
{
   std::vector<uint8> bytes(length + offset);
   for (size_t i = 0; i < length; i++) {
      bytes[offset + i] = (uint8)((i * 131 + 7) & 0xff);
   }
   return bytes;
}

TEST(CityHash64, MatchesReferenceValues)
{
   for (const auto &r : kReference) {
      std::vector<uint8> bytes = Pattern(r.length);
      EXPECT_EQ(CityHash64(bytes.data(), r.length), r.hash) << "length " << r.length;
   }
}

TEST(CityHash64, ReadsUnalignedInput)
{
   for (const auto &r : kReference) {
      // Offsets 1 to 7 cover every misalignment of an 8-byte read relative to the start of the
      // buffer.
      for (size_t offset = 1; offset < 8; offset++) {
         std::vector<uint8> bytes = Pattern(r.length, offset);
         EXPECT_EQ(CityHash64(bytes.data() + offset, r.length), r.hash)
            << "length " << r.length << " offset " << offset;
      }
   }
}

TEST(CityHash64, EveryByteMatters)
{
   /* A cache key differing in any one byte hashes differently. */
   for (size_t length : {1u, 7u, 16u, 20u, 44u, 64u, 100u, 1344u}) {
      std::vector<uint8> bytes(length, 0);
      uint64 base = CityHash64(bytes.data(), length);
      for (size_t i = 0; i < length; i++) {
         bytes[i] = 1;
         EXPECT_NE(CityHash64(bytes.data(), length), base) << length << " byte " << i;
         // Putting the byte back keeps each compared buffer different from the all-zero one in
         // exactly one place.
         bytes[i] = 0;
      }
   }
}

} // namespace
