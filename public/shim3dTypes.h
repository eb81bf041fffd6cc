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
   uint8 yuy2AsRGBA;            /* YUY2 video sources are read as R8G8B8A8_UNORM */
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

/*
 * A view as the shim describes it to the backend's DefineView slot (the
 * backend's view cache builds the same record with an all-ones sid).
 */
struct Shim3DViewDesc {
   uint32 kind;         /* 0 shader resource, 1 render target, 2 depth stencil, 3 unordered access */
   uint32 sid;          /* not read by the backend */
   uint32 format;       /* SVGA3D view format */
   uint8 ycbcrLinear;   /* ask for a linear-filtering Y'CbCr conversion */
   uint8 pad13[3];
   uint32 dimension;    /* 0 buffer, 1 and 2 (1D, 2D), 3 (3D), 4 (cube), 5 raw buffer */
   uint32 firstMip;
   uint32 mipCount;
   uint32 firstSlice;   /* first depth slice of 3D unordered-access views */
   uint32 sliceCount;   /* depth-slice count of 3D unordered-access views */
   uint32 firstElement; /* buffer views */
   uint32 elementCount;
   uint8 flags;         /* DSV: read-only depth 0x1, stencil 0x2; UAV: raw 0x1, append 0x2, counter 0x4 */
   uint8 pad45[3];
   uint32 initialCount; /* initial UAV counter (all ones = 0) */
};

static_assert(sizeof(Shim3DViewDesc) == 52, "the view description is 52 bytes");
static_assert(offsetof(Shim3DViewDesc, format) == 8);
static_assert(offsetof(Shim3DViewDesc, ycbcrLinear) == 12);
static_assert(offsetof(Shim3DViewDesc, dimension) == 16);
static_assert(offsetof(Shim3DViewDesc, firstSlice) == 28);
static_assert(offsetof(Shim3DViewDesc, firstElement) == 36);
static_assert(offsetof(Shim3DViewDesc, flags) == 44);
static_assert(offsetof(Shim3DViewDesc, initialCount) == 48);

/* A DX sampler state as the shim describes it to DXDefineSamplerState. */
struct Shim3DSamplerDesc {
   uint32 addressU;     /* 1 wrap, 2 mirror, 3 clamp, 4 border, 5 mirror once, 6 clamp */
   uint32 addressV;
   uint32 addressW;
   uint8 mipFilter;     /* 0 or 1 point, 2 linear */
   uint8 magFilter;     /* 1 point, 2 linear */
   uint8 minFilter;
   uint8 compareEnable; /* 1: comparison sampler */
   uint8 compareFunc;   /* SVGA3D comparison function */
   uint8 pad17[3];
   float borderColor[4];
   float minLOD;
   float maxLOD;
   float lodBias;
   uint32 maxAnisotropy;
   uint8 nonSeamlessCube;
   uint8 pad53[3];
};

static_assert(sizeof(Shim3DSamplerDesc) == 56, "the sampler description is 56 bytes");
static_assert(offsetof(Shim3DSamplerDesc, mipFilter) == 12);
static_assert(offsetof(Shim3DSamplerDesc, compareEnable) == 15);
static_assert(offsetof(Shim3DSamplerDesc, compareFunc) == 16);
static_assert(offsetof(Shim3DSamplerDesc, borderColor) == 20);
static_assert(offsetof(Shim3DSamplerDesc, minLOD) == 36);
static_assert(offsetof(Shim3DSamplerDesc, lodBias) == 44);
static_assert(offsetof(Shim3DSamplerDesc, maxAnisotropy) == 48);
static_assert(offsetof(Shim3DSamplerDesc, nonSeamlessCube) == 52);
