/*
 * Blend states (see vkrBlend.h).
 */
#include "renderers/vulkan/vkrBlend.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelMemMgr.h"
#include "renderers/vulkan/vkrVulkan.h"

#include <cstring>

namespace {

/* Guest blend factors 0-19. */
const uint8 kFactors[20] = {
   VK_BLEND_FACTOR_ZERO,
   VK_BLEND_FACTOR_ZERO,
   VK_BLEND_FACTOR_ONE,
   VK_BLEND_FACTOR_SRC_COLOR,
   VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
   VK_BLEND_FACTOR_SRC_ALPHA,
   VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
   VK_BLEND_FACTOR_DST_ALPHA,
   VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
   VK_BLEND_FACTOR_DST_COLOR,
   VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
   VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
   VK_BLEND_FACTOR_CONSTANT_COLOR,
   VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
   VK_BLEND_FACTOR_SRC1_COLOR,
   VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
   VK_BLEND_FACTOR_SRC1_ALPHA,
   VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
   VK_BLEND_FACTOR_CONSTANT_ALPHA,
   VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA,
};

/* Guest blend equations 0 (invalid) and 1-5. */
const uint8 kOps[6] = {
   VK_BLEND_OP_ADD, VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT,
   VK_BLEND_OP_REVERSE_SUBTRACT, VK_BLEND_OP_MIN, VK_BLEND_OP_MAX,
};

/* Guest logic ops 0-15. */
const uint8 kLogicOps[16] = {
   VK_LOGIC_OP_CLEAR, VK_LOGIC_OP_SET, VK_LOGIC_OP_COPY, VK_LOGIC_OP_COPY_INVERTED,
   VK_LOGIC_OP_NO_OP, VK_LOGIC_OP_INVERT, VK_LOGIC_OP_AND, VK_LOGIC_OP_NAND,
   VK_LOGIC_OP_OR, VK_LOGIC_OP_NOR, VK_LOGIC_OP_XOR, VK_LOGIC_OP_EQUIVALENT,
   VK_LOGIC_OP_AND_REVERSE, VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE,
   VK_LOGIC_OP_OR_INVERTED,
};

/* A colour factor in an alpha slot takes its alpha form. */
uint8
AlphaForm(uint8 f)
{
   // Vulkan already reads the alpha component for a colour factor in an alpha slot, and takes
   // source-alpha-saturate as one there, so the result does not change. The gain is a single
   // spelling: guest states that blend alike give the same bytes for the pipeline key.
   switch (f) {
   case VK_BLEND_FACTOR_SRC_COLOR: return VK_BLEND_FACTOR_SRC_ALPHA;
   case VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
   case VK_BLEND_FACTOR_DST_COLOR: return VK_BLEND_FACTOR_DST_ALPHA;
   case VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
   case VK_BLEND_FACTOR_CONSTANT_COLOR: return VK_BLEND_FACTOR_CONSTANT_ALPHA;
   case VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA;
   case VK_BLEND_FACTOR_SRC_ALPHA_SATURATE: return VK_BLEND_FACTOR_ONE;
   case VK_BLEND_FACTOR_SRC1_COLOR: return VK_BLEND_FACTOR_SRC1_ALPHA;
   case VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
   default: return f;
   }
}

/* Factor classes: 1 reads destination alpha, 2 second source, 4 blend constant. */
uint32
FactorClass(uint8 f)
{
   // The classes are separate bits, so the caller can OR the four factors of a target.
   // Source-alpha-saturate belongs to class 1 because its colour form is min(source alpha, 1 -
   // destination alpha).
   switch (f) {
   case VK_BLEND_FACTOR_DST_ALPHA:
   case VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA:
   case VK_BLEND_FACTOR_SRC_ALPHA_SATURATE:
      return 1;
   case VK_BLEND_FACTOR_SRC1_COLOR:
   case VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR:
   case VK_BLEND_FACTOR_SRC1_ALPHA:
   case VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA:
      return 2;
   case VK_BLEND_FACTOR_CONSTANT_COLOR:
   case VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR:
   case VK_BLEND_FACTOR_CONSTANT_ALPHA:
   case VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA:
      return 4;
   default:
      return 0;
   }
}

// These limits are the sizes of kFactors and kOps, so a record that passes can index both tables.
// Value 0 passes too and maps to the zero factor or to add.
bool
InRange(const VKRGuestBlendTarget &g)
{
   return g.srcBlend < 20 && g.dstBlend < 20 && g.srcBlendAlpha < 20 && g.dstBlendAlpha < 20 &&
          g.blendOp < 6 && g.blendOpAlpha < 6;
}

}  // namespace

// The logic op is settled first, then each target is translated on its own. The caller owns the
// result and releases it with VKRBlend_DestroyBlendState.
VKRBlendState *
VKRBlend_DefineBlendState(Bool alphaToCoverage, uint32 ignored, const uint8 *records,
                          uint32 count)
{
   UNUSED_PARAM(ignored);
   // The upper bound protects the local array, and zero is refused because record 0 is read
   // unconditionally for the logic op.
   VERIFY(count != 0 && count <= VKR_MAX_BLEND_TARGETS);
   VKRGuestBlendTarget guest[VKR_MAX_BLEND_TARGETS];
   // The records arrive as plain bytes without a promised alignment, so they are copied before
   // their fields are read.
   memcpy(guest, records, count * sizeof guest[0]);

   // The zeroed allocation matters: targets past count, and fields skipped below, stay at 0, which
   // means blending off, the zero factor and the add equation.
   VKRBlendState *b = static_cast<VKRBlendState *>(
      QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof(VKRBlendState)));
   b->alphaToCoverage = alphaToCoverage ? 1 : 0;
   // Vulkan has one logic op for all colour attachments, so record 0 decides. This must precede
   // the loop, which checks targets against it.
   if (guest[0].logicOpEnable) {
      if (guest[0].logicOp < 16) {
         b->logicOpEnable = 1;
         b->logicOp = kLogicOps[guest[0].logicOp];
      } else {
         Warning("Vulkan Renderer: Unsupported logic op %u\n", guest[0].logicOp);
      }
   }
   for (uint32 i = 0; i < count; i++) {
      const VKRGuestBlendTarget &g = guest[i];
      VKRBlendTarget &t = b->targets[i];
      // Vulkan ignores blending while a logic op is on, so the pair is refused. A logic op
      // rejected above left the flag clear and does not trip this.
      VERIFY(!(g.blendEnable && b->logicOpEnable));
      t.writeMask = g.writeMask & 0xf;
      // A target that blends nothing or writes nothing keeps zero factors. Its guest enum values
      // are not looked at, so bad ones cause no warning.
      if (!g.blendEnable || t.writeMask == 0) {
         continue;
      }
      if (!InRange(g)) {
         Warning("Vulkan Renderer: Unsupported blend state of target %u (factors %u/%u/%u/%u, "
                 "equations %u/%u)\n", i, g.srcBlend, g.dstBlend, g.srcBlendAlpha,
                 g.dstBlendAlpha, g.blendOp, g.blendOpAlpha);
         continue;
      }
      t.blendEnable = 1;
      // Channels that are not written keep zeros. With write mask 0x7 the alpha factors stay 0
      // whatever the guest sent, so such states share one key.
      if ((t.writeMask & 0x7) != 0) {
         t.colorOp = kOps[g.blendOp];
         // Vulkan ignores the factors for min and max. Forcing them to one also keeps an unused
         // destination-alpha or constant factor from being classed below.
         const bool minMax = t.colorOp == VK_BLEND_OP_MIN || t.colorOp == VK_BLEND_OP_MAX;
         t.srcColor = minMax ? (uint8)VK_BLEND_FACTOR_ONE : kFactors[g.srcBlend];
         t.dstColor = minMax ? (uint8)VK_BLEND_FACTOR_ONE : kFactors[g.dstBlend];
      }
      if ((t.writeMask & 0x8) != 0) {
         t.alphaOp = kOps[g.blendOpAlpha];
         const bool minMax = t.alphaOp == VK_BLEND_OP_MIN || t.alphaOp == VK_BLEND_OP_MAX;
         t.srcAlpha = minMax ? (uint8)VK_BLEND_FACTOR_ONE : AlphaForm(kFactors[g.srcBlendAlpha]);
         t.dstAlpha = minMax ? (uint8)VK_BLEND_FACTOR_ONE : AlphaForm(kFactors[g.dstBlendAlpha]);
      }
      // The classes are taken from the translated factors. Guest factor 7 as the colour source of
      // target 2 becomes destination alpha and sets bit 2 (value 4) of dstAlphaMask.
      const uint32 classes = FactorClass(t.srcColor) | FactorClass(t.dstColor) |
                             FactorClass(t.srcAlpha) | FactorClass(t.dstAlpha);
      if (classes & 1) {
         b->dstAlphaMask |= (uint8)(1u << i);
      }
      if (classes & 4) {
         b->usesBlendConstant = 1;
      }
      // Second-source factors are kept for target 0 alone. There the loop ends, so the later
      // targets keep write mask 0; on a later target the whole record is cleared, write mask
      // included.
      if (classes & 2) {
         if (i == 0) {
            b->dualSource = 1;
            break;
         }
         memset(&t, 0, sizeof t);
      }
   }
   return b;
}

void
VKRBlend_DestroyBlendState(VKRBlendState *state)
{
   QELMM_Free(QELMMPool_VulkanRenderer, state);
}
