/*
 * zngiSemantic.h --
 *
 *    Direct3D 9 vertex declaration usages as ZNGI semantics.
 */
#pragma once

#include "base/vm_basic_types.h"

#define ZNGISEMANTIC_NUM_USAGES 14u

extern const uint32 ZNGISemantic_UsageTable[ZNGISEMANTIC_NUM_USAGES];

/*
 * The semantic and index of a usage (0-13): the index is the usage index,
 * except for PSIZE and POSITIONT, where it is 0.
 */
void ZNGISemantic_FromDeclUsage(uint32 usage, uint32 usageIndex, uint32 *semantic,
                                uint32 *index);
