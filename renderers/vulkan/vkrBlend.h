/*
 * Blend states: a guest DX blend state (one 12-byte record per render
 * target) turned into per-target records already in Vulkan enum values,
 * so that the pipeline key copies them byte for byte. svga thread under
 * glLock.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

#define VKR_MAX_BLEND_TARGETS 8u

/* The guest's record of one render target. */
struct VKRGuestBlendTarget {
   uint8 blendEnable;
   uint8 srcBlend;
   uint8 dstBlend;
   uint8 blendOp;
   uint8 srcBlendAlpha;
   uint8 dstBlendAlpha;
   uint8 blendOpAlpha;
   uint8 writeMask;      /* bits 0-3 red, green, blue, alpha */
   uint8 logicOpEnable;  /* read from target 0 only */
   uint8 logicOp;        /* read from target 0 only */
   uint8 pad[2];
};
static_assert(sizeof(VKRGuestBlendTarget) == 12);

/* One target in Vulkan values (VkBlendFactor, VkBlendOp, colour write mask). */
struct VKRBlendTarget {
   uint8 blendEnable;
   uint8 srcColor;
   uint8 dstColor;
   uint8 colorOp;
   uint8 srcAlpha;
   uint8 dstAlpha;
   uint8 alphaOp;
   uint8 writeMask;
};
static_assert(sizeof(VKRBlendTarget) == 8);

struct VKRBlendState {
   uint8 dstAlphaMask;     /* targets whose blending reads destination alpha */
   uint8 logicOp;          /* VkLogicOp */
   uint8 alphaToCoverage;
   uint8 dualSource;       /* target 0 uses a second-source factor */
   uint8 logicOpEnable;
   uint8 usesBlendConstant;
   uint8 pad[2];
   VKRBlendTarget targets[VKR_MAX_BLEND_TARGETS];
};
static_assert(sizeof(VKRBlendState) == 72);
static_assert(offsetof(VKRBlendState, logicOp) == 1);
static_assert(offsetof(VKRBlendState, alphaToCoverage) == 2);
static_assert(offsetof(VKRBlendState, dualSource) == 3);
static_assert(offsetof(VKRBlendState, logicOpEnable) == 4);
static_assert(offsetof(VKRBlendState, usesBlendConstant) == 5);
static_assert(offsetof(VKRBlendState, targets) == 8);

/*
 * A new blend state from `count` (1 to 8) guest records (VKRGuestBlendTarget). Enum values the
 * device model let through out of range are refused with a warning: the
 * target keeps its write mask with blending off (a bad logic op leaves
 * the logic op off).
 */
VKRBlendState *VKRBlend_DefineBlendState(Bool alphaToCoverage, uint32 ignored,
                                         const uint8 *records, uint32 count);
void VKRBlend_DestroyBlendState(VKRBlendState *state);
