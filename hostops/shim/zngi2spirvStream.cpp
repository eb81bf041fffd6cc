/*
 * zngi2spirvStream.cpp --
 *
 *    Stream output (transform feedback): the placement of every captured
 *    component of every stream (location, component, buffer, offset), the
 *    Output shadow variables that carry captures the interface variables
 *    cannot, and the XfbBuffer, XfbStride, Offset and Stream decorations.
 *
 *    The declaration comes from the guest through the backend: entries
 *    that name an impossible buffer, register, mask or stream, strides
 *    out of range and offsets past the stride fail the translation.
 */

#include "hostops/shim/zngi2spirvInt.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelConfig.h"

#include "spirv/unified1/spirv.hpp"

#include <cstring>

namespace {

uint64 gThrottleStride;
Bool gWarnedNoLocation;

// The sets are arrays of 64-bit words: bit 70 is bit 6 of word 1. Component bits are numbered
// location * 4 + component.
Bool
TestBit(const uint64 *set,
        uint32 bit)
{
   return (set[bit / 64] >> (bit % 64)) & 1u;
}

void
ClearBit(uint64 *set,
         uint32 bit)
{
   set[bit / 64] &= ~(1ull << (bit % 64));
}

/* Takes component c of location loc out of the free sets. */
void
Take(ZNGI2SpirvStreamLayout *l,
     uint32 loc,
     uint32 c,
     Bool dropFullLocations)
{
   // The sets cover 128 locations, so a higher one has no bit to clear.
   if (loc >= 128) {
      return;
   }
   ClearBit(l->freeComponents, loc * 4 + c);
   Bool full = TRUE;
   for (uint32 k = 0; k < 4; k++) {
      full = full && !TestBit(l->freeComponents, loc * 4 + k);
   }
   // Once all four components are taken the location is dropped, and FindRun then passes over it
   // without testing its components.
   if (full && dropFullLocations) {
      ClearBit(l->freeLocations, loc);
   }
}

// Keeps each component at the location and component its register already has. Both are stored
// plus one, so that 0 in the cleared record means no place was given.
void
PlaceAtRegister(ZNGI2SpirvStreamLayout *l,
                ZNGI2SpirvStreamRecord *r,
                uint32 reg,
                uint32 mask,
                Bool avoid)
{
   for (uint32 c = 0; c < 4; c++) {
      if ((mask >> c) & 1u) {
         r->location1[c] = (uint8)(reg + 1);
         r->component1[c] = (uint8)(c + 1);
         Take(l, reg, c, avoid);
      }
   }
}

/* The lowest free location with w free components from some k; FALSE when none. */
Bool
FindRun(ZNGI2SpirvStreamLayout *l,
        uint32 w,
        uint32 *locOut,
        uint32 *compOut)
{
   for (uint32 loc = 0; loc < 128; loc++) {
      if (!TestBit(l->freeLocations, loc)) {
         continue;
      }
      // A run may not cross into the next location: a run of 3 is tried at components 0 and 1, a
      // run of 4 only at 0.
      for (uint32 k = 0; k + w <= 4; k++) {
         Bool fits = TRUE;
         for (uint32 i = 0; i < w; i++) {
            fits = fits && TestBit(l->freeComponents, loc * 4 + k + i);
         }
         if (fits) {
            *locOut = loc;
            *compOut = k;
            return TRUE;
         }
      }
   }
   return FALSE;
}

} // namespace


// Works in three passes: buffers and offsets from the declaration, then vector widths, then
// locations. The rasterized stream is placed first, because its registers keep their own numbers
// and the other streams can be moved around them. A failed check returns with the layout partly
// filled.
void
ZNGI2Spirv_BuildStreamLayout(ZNGI2SpirvState *st,
                             ZNGI2SpirvStreamLayout *l,
                             uint32 outputLimit)
{
   const ZNGI2SpirvStreamOutput *so = st->key->streamOutput;
   memset(l, 0, sizeof *l);
   // The free sets are filled before the test for a declaration, so a shader without stream output
   // gets a layout in which everything is free.
   memset(l->freeLocations, 0xFF, sizeof l->freeLocations);
   memset(l->freeComponents, 0xFF, sizeof l->freeComponents);
   if (so == NULL) {
      return;
   }
   uint32 streamBudget[4];
   uint32 bufferBudget[4];
   for (uint32 i = 0; i < 4; i++) {
      // The device limits are in bytes, while the budgets count 32-bit components.
      streamBudget[i] = st->features->soStreamDataSize / 4;
      bufferBudget[i] = st->features->soBufferDataSize / 4;
   }
   // The limit counts components: 64 gives 16 registers, and 128 or more gives 32, the number of
   // records per stream.
   uint32 locations = outputLimit < 128 ? outputLimit / 4 : 32;
   uint32 running[4] = {0, 0, 0, 0};
   uint32 count = so->entryCount < ZNGI2SPIRV_MAX_SO_ENTRIES ? so->entryCount
                                                            : ZNGI2SPIRV_MAX_SO_ENTRIES;
   if (!ZNGI2Spirv_Check(st, so->entryCount == st->key->soEntryCount &&
                                so->entryCount <= ZNGI2SPIRV_MAX_SO_ENTRIES,
                         "stream-output entry count")) {
      return;
   }
   for (uint32 i = 0; i < count; i++) {
      const ZNGI2SpirvStreamOutputEntry *e = &so->entries[i];
      // Register 255 passes although no such register exists; the next test turns it into a gap in
      // the buffer.
      if (!ZNGI2Spirv_Check(st, e->buffer <= 3 && (e->reg < 32 || e->reg == 255) &&
                                   e->mask >= 1 && e->mask <= 15,
                            "stream-output entry")) {
         return;
      }
      if (e->reg >= locations) {
         // Nothing is captured, but the buffer position still moves on. A mask of 7 leaves a hole
         // of 3 components, or 12 bytes.
         running[e->buffer] += Z2S_PopCount(e->mask);
         continue;
      }
      // The other stages have one stream, so the stream of the entry is ignored there.
      uint32 stream = st->stage == ZNGI_KIND_GEOM ? e->stream : 0;
      if (!ZNGI2Spirv_Check(st, stream <= 3 && ((st->declaredStreams >> stream) & 1u),
                            "stream-output stream")) {
         return;
      }
      ZNGI2SpirvStreamRecord *r = &l->rec[stream][e->reg];
      for (uint32 c = 0; c < 4; c++) {
         if (((e->mask >> c) & 1u) == 0) {
            continue;
         }
         // The position advances before the tests below, so a dropped component still takes its
         // place. If an xyzw entry starts at 4 and z is not declared, w still lands at 7.
         uint32 offset = running[e->buffer]++;
         Bool declared = (st->outputMask[stream][e->reg] >> c) & 1u;
         if (declared && streamBudget[stream] != 0 && bufferBudget[e->buffer] != 0) {
            streamBudget[stream]--;
            bufferBudget[e->buffer]--;
            // The record has one buffer and offset per component, so of two captures of the same
            // component the later one stays.
            r->captured |= (uint8)(1u << c);
            r->buffer1[c] = (uint8)(e->buffer + 1);
            r->offset[c] = (uint16)offset;
         }
      }
   }

   /* Vector widths: components from x in one buffer at consecutive offsets. */
   for (uint32 s = 0; s < 4; s++) {
      for (uint32 reg = 0; reg < 32; reg++) {
         ZNGI2SpirvStreamRecord *r = &l->rec[s][reg];
         uint32 k = 0;
         while (k < 4 && ((r->captured >> k) & 1u) && r->buffer1[k] == r->buffer1[0] &&
                r->offset[k] == r->offset[0] + k) {
            k++;
         }
         // A width is kept only if the run covers the whole capture. Captured xyz at offsets 4, 5,
         // 6 gives 3. At 4, 5, 7 the run stops at 2, the mask 7 differs from 3, and the width is
         // 0, so each component gets a variable of its own.
         r->width = (k >= 2 && r->captured == (1u << k) - 1) ? (uint8)k : 0;
      }
   }

   Bool avoid = QELConfig_Get()->shimAvoidSpirvLocationConflict;
   Bool multi = Z2S_PopCount(st->declaredStreams) > 1;
   uint32 raster = st->rasterizedStream;
   if (so->rasterizedStream <= 3) {
      for (uint32 reg = 0; reg < 32; reg++) {
         ZNGI2SpirvStreamRecord *r = &l->rec[raster][reg];
         uint32 mask = st->outputMask[raster][reg];
         if (multi) {
            // With several streams declared, a register of the rasterized stream takes up a
            // location only if some of it is captured.
            mask = r->captured ? mask : 0;
         }
         PlaceAtRegister(l, r, reg, mask, avoid);
      }
   }
   for (uint32 s = 0; s < 4; s++) {
      if (s == raster || ((st->declaredStreams >> s) & 1u) == 0) {
         continue;
      }
      for (uint32 reg = 0; reg < 32; reg++) {
         ZNGI2SpirvStreamRecord *r = &l->rec[s][reg];
         if (r->captured == 0) {
            continue;
         }
         // Without the option each stream keeps its own register numbers, even where the
         // rasterized stream uses the same location.
         if (!avoid) {
            PlaceAtRegister(l, r, reg, r->captured, FALSE);
            continue;
         }
         // A vector is placed as one run, other captures one component at a time. Captured y and w
         // (mask 10) make two groups: the inner loop stops at c = 1 for the first and at c = 3 for
         // the second.
         uint32 groups = r->width != 0 ? 1 : Z2S_PopCount(r->captured);
         for (uint32 g = 0, c = 0; g < groups; g++) {
            uint32 w = r->width != 0 ? r->width : 1;
            while (r->width == 0 && ((r->captured >> c) & 1u) == 0) {
               c++;
            }
            uint32 loc, comp;
            if (!FindRun(l, w, &loc, &comp)) {
               Warning("%s: WWWWW\n\t CANNOT find a location for\t\t stream= %u, regIndex = %u\n",
                       "FindLocForSoVars", s, reg);
               if (!gWarnedNoLocation) {
                  gWarnedNoLocation = TRUE;
               }
               /* The remaining captures have no location: the shader cannot be built. */
               ZNGI2Spirv_Fail(st, "no location for a stream-output capture");
               return;
            }
            for (uint32 i = 0; i < w; i++) {
               r->location1[c + i] = (uint8)(loc + 1);
               r->component1[c + i] = (uint8)(comp + i + 1);
               // Takes the components out at once, so that the next search, for this register or a
               // later stream, cannot return them again.
               Take(l, loc, comp + i, TRUE);
            }
            c += w;
         }
      }
   }
}


// The offset is in bytes. A check that fails returns at once, with the decorations before it
// already written to a module whose translation has failed.
void
ZNGI2Spirv_DecorateXfb(ZNGI2SpirvState *st,
                       uint32 variable,
                       uint32 buffer,
                       uint32 offset,
                       uint32 stream)
{
   const ZNGI2SpirvStreamOutput *so = st->key->streamOutput;
   const ZNGI2SpirvDeviceFeatures *f = st->features;
   if (!ZNGI2Spirv_Check(st, so != NULL && buffer <= 3 && buffer < f->soBuffers,
                         "stream-output buffer")) {
      return;
   }
   SpirvEmit_Decorate(&st->module, variable, spv::DecorationXfbBuffer, buffer);
   uint32 stride = so->stride[buffer];
   if (!ZNGI2Spirv_Check(st, stride % 4 == 0 && stride >= 1 && stride <= 2048,
                         "stream-output stride")) {
      return;
   }
   uint32 written = stride;
   // A stride above the device limit does not fail the shader: the limit is written in its place
   // and a throttled warning is logged.
   if (stride > f->soStride) {
      WarningThrottledWithState(&gThrottleStride, "zngi2spirv: XfbStride %u is greater than %u\n",
                                stride, f->soStride);
      written = f->soStride;
   }
   SpirvEmit_Decorate(&st->module, variable, spv::DecorationXfbStride, written);
   if (!ZNGI2Spirv_Check(st, offset < stride && offset <= f->largestAttributeOffset,
                         "stream-output offset")) {
      return;
   }
   SpirvEmit_Decorate(&st->module, variable, spv::DecorationOffset, offset);
   // The Stream decoration needs the geometry-streams capability, so it is left out when there is
   // only stream 0.
   if (st->streamsInUse > 1) {
      if (!ZNGI2Spirv_Check(st, stream <= 3, "stream-output stream")) {
         return;
      }
      SpirvEmit_Decorate(&st->module, variable, spv::DecorationStream, stream);
   }
}


// Makes one Output variable for each group in the mask. With vector set, a register with a width
// gets a single variable for the run; otherwise each component has its own. The entry is filed
// under the first component of the group, which is where ZNGI2Spirv_StoreShadows finds it.
void
ZNGI2Spirv_DeclareStreamShadow(ZNGI2SpirvState *st,
                               uint32 mask,
                               const ZNGI2SpirvStreamLayout *l,
                               uint32 stream,
                               uint32 reg,
                               Bool vector)
{
   if (stream > 3 || reg >= Z2S_MAX_REGS) {
      return;
   }
   const ZNGI2SpirvStreamRecord *r = &l->rec[stream][reg];
   uint32 c = 0;
   while (c < 4) {
      if (((mask >> c) & 1u) == 0) {
         c++;
         continue;
      }
      uint32 w = vector && r->width != 0 ? r->width : 1;
      // Stops a run from passing w: a width of 3 starting at component 2 would reach 5.
      if (!ZNGI2Spirv_Check(st, c + w <= 4, "stream-output group")) {
         return;
      }
      uint32 kind = Z2S_KindOf(SPIRV_KIND_FLOAT32, w);
      uint32 var = Z2S_Variable(st, spv::StorageClassOutput, Z2S_Type(st, kind));
      // The variable id takes the low 24 bits and the width the top 8, so ids must stay below
      // 2^24. Id 300 with width 3 is stored as 0x0300012C.
      st->shadow[stream][reg][c] = var | (w << 24);
      st->captureMask[stream] |= 1u << reg;
      Bool position = st->features->vendorWorkarounds &&
                      QELConfig_Get()->shimWorkaroundNvidiaMultiStreamCrash && w == 4 && c == 0 &&
                      reg == 0 && !st->noRasterizedStream && stream != st->rasterizedStream;
      // Under the workaround option, a whole vec4 in register 0 of a stream that is not rasterized
      // is declared as Position. A built-in takes no location, so this test comes first.
      if (position) {
         SpirvEmit_Decorate(&st->module, var, spv::DecorationBuiltIn, spv::BuiltInPosition);
      } else if (r->location1[c] != 0) {
         ZNGI2Spirv_DecorateLocation(st, Z2S_IFACE_OUTPUT, var, r->location1[c] - 1u,
                                     r->component1[c] - 1u);
      } else {
         ZNGI2Spirv_Fail(st, "stream-output capture without a location");
         return;
      }
      if (r->buffer1[c] != 0) {
         // The layout counts offsets in 32-bit components and the decoration wants bytes: 7
         // becomes 28.
         ZNGI2Spirv_DecorateXfb(st, var, r->buffer1[c] - 1u, r->offset[c] * 4u, stream);
      }
      c += w;
   }
}


void
ZNGI2Spirv_StoreShadows(ZNGI2SpirvState *st,
                        uint32 stream,
                        uint32 reg,
                        uint32 value,
                        uint32 mask)
{
   /* Without transform feedback there are no shadows (nor are they cleared). */
   if (!st->transformFeedback || stream > 3 || reg >= Z2S_MAX_REGS) {
      return;
   }
   for (uint32 c = 0; c < 4; c++) {
      uint32 entry = st->shadow[stream][reg][c];
      // Components inside a vector have no entry of their own and are skipped. The whole vector is
      // stored when its first component is in the mask.
      if (entry == 0 || ((mask >> c) & 1u) == 0) {
         continue;
      }
      uint32 var = entry & 0xFFFFFFu;
      uint32 w = entry >> 24;
      // The value is the full register, from which the group's components are cut: an entry of
      // width 3 at component 0 takes xyz.
      uint32 v = Z2S_ExtractN(st, Z2S_KindOf(SPIRV_KIND_FLOAT32, w), value, c);
      Z2S_Store(st, var, v);
   }
}
