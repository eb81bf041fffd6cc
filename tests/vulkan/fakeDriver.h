/*
 * What the stand-in driver loader (fakeDriver.cpp) records, read by the
 * tests through RJFakeVk_GetRecord in the process's global scope (NULL
 * when the real loader is in use).
 */
#pragma once

#include <cstdint>

struct RJFakeVkRecord {
   uint32_t conversions;             /* Y'CbCr conversion objects made */
   uint32_t convertedViews;          /* image views that were chained to one */
   uint64_t conversionSampler;       /* the last sampler that was chained to one */
   uint32_t combinedLayoutBindings;  /* combined image-sampler bindings of set layouts */
   uint64_t layoutImmutableSampler;  /* the immutable sampler of the last one */
   uint32_t combinedWrites;          /* combined image-sampler descriptors written */
   uint64_t writtenView;             /* the image view of the last one */
   uint32_t imageCopies;             /* vkCmdCopyImage */
   uint32_t imageToBufferCopies;     /* vkCmdCopyImageToBuffer */
   uint32_t bufferToImageCopies;     /* vkCmdCopyBufferToImage */
};

extern "C" typedef RJFakeVkRecord *(*RJFakeVkGetRecordFn)(void);
