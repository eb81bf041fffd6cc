/*
 * shim3dTypes.h --
 *
 *    Types shared between the shim host-operations layer, its backend and
 *    the shader translators.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

/*
 * The backend's capability and option block, filled once at shim start and
 * passed read-only as the options argument of every shader translator and
 * fixed-function builder. Flags are 0 or 1.
 */
struct Shim3DCaps {
   uint8 nativeAlphaTest;       /* alpha-test render states count as legacy state changes */
   uint8 sm4Option;             /* SM4/5 pixel programs read is-front-face unconverted */
   uint8 videoBlitter;          /* start the quad and video blitter */
   uint8 recognizeKnownShaders; /* tag known guest pixel shaders */
   uint8 packedSignatures;      /* DX shaders use packed input/output signatures */
   uint8 semanticLinkage;       /* SM2/3 linkage by semantic */
   uint8 yuy2AsRGBA;            /* video blits view YUY2 as R8G8B8A8_UNORM */
   uint8 emitSpirv;             /* the shim itself turns ZNGI into SPIR-V */
   uint8 convertIntegerInputs;  /* integer vertex inputs are converted in the shader */
   uint8 reserved[3];
   float maxLineWidth;
   float maxSmoothLineWidth;
   uint32 reserved2;
};

static_assert(sizeof(Shim3DCaps) == 24, "the capability block is 24 bytes");
static_assert(offsetof(Shim3DCaps, sm4Option) == 1);
static_assert(offsetof(Shim3DCaps, convertIntegerInputs) == 8);
static_assert(offsetof(Shim3DCaps, maxLineWidth) == 12);
static_assert(offsetof(Shim3DCaps, maxSmoothLineWidth) == 16);
