/*
 * zngiVertexLayout.h --
 *
 *    The vertex input layout record shared by the shim's element-layout
 *    table, the built-in shaders and the Vulkan command encoder, which binds
 *    its first numElements elements. Allocated zeroed from pool
 *    Shim3DContext and freed there by its owner.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

#define ZNGI_MAX_VERTEX_ELEMENTS 32u

struct ZNGIVertexElement {
   uint32 inputSlot;     /* vertex buffer slot */
   uint32 byteOffset;    /* offset of the attribute in the vertex */
   uint32 format;        /* SVGA3D surface format */
   uint32 perInstance;   /* 0 per-vertex, 1 per-instance data */
   uint32 stepRate;      /* instance step rate */
   uint32 inputRegister; /* vertex-shader input register fed */
};
static_assert(sizeof(ZNGIVertexElement) == 24);

struct ZNGIVertexLayout {
   ZNGIVertexElement elements[ZNGI_MAX_VERTEX_ELEMENTS];
   uint32 slotMask;    /* bit s: an element reads vertex buffer slot s */
   uint8 numElements;
   uint8 maxRegister;  /* highest inputRegister; 0 when none */
   uint8 fromGuest;    /* 1: built from a guest element layout */
   uint8 pad;
};
static_assert(sizeof(ZNGIVertexLayout) == 776);
static_assert(offsetof(ZNGIVertexLayout, slotMask) == 768);
static_assert(offsetof(ZNGIVertexLayout, fromGuest) == 774);
