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
   uint8 noAlphaTestInKey;      /* the pixel key holds no alpha-test function */
   uint8 nativeLargePoints;     /* clear: points above one pixel and sprites are emulated */
   uint8 nativePointFill;       /* clear: point fill mode is emulated */
   uint8 nativePointDepthBias;  /* clear: depth bias in point fill mode is emulated */
   uint8 sm4Option;             /* SM4/5 pixel programs read is-front-face unconverted */
   uint8 videoBlitter;          /* start the quad and video blitter */
   uint8 recognizeKnownShaders; /* tag known guest pixel shaders */
   uint8 packedSignatures;      /* DX shaders use packed input/output signatures */
   uint8 semanticLinkage;       /* fixed linkage registers and linkage records */
   uint8 signedFormatFixup;     /* fix-up of the four bump and signed formats */
   uint8 reserved10;
   uint8 emitSpirv;             /* the shim itself turns ZNGI into SPIR-V */
   uint8 convertIntegerInputs;  /* integer vertex inputs are converted in the shader */
   uint8 reserved13[3];
   float maxLineWidth;
   float maxSmoothLineWidth;
};

static_assert(sizeof(Shim3DCaps) == 24, "the capability block is 24 bytes");
static_assert(offsetof(Shim3DCaps, sm4Option) == 4);
static_assert(offsetof(Shim3DCaps, semanticLinkage) == 8);
static_assert(offsetof(Shim3DCaps, emitSpirv) == 11);
static_assert(offsetof(Shim3DCaps, convertIntegerInputs) == 12);
static_assert(offsetof(Shim3DCaps, maxLineWidth) == 16);
static_assert(offsetof(Shim3DCaps, maxSmoothLineWidth) == 20);
