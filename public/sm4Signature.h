/*
 * sm4Signature.h --
 *
 *    One entry of a shader model 4/5 program's input, output or
 *    patch-constant signature: the layout of the entries of the signature
 *    block that may follow a guest's token stream (20 bytes, little-endian).
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

#define SM4_SIGNATURE_NO_REGISTER 0xFFFFFFFFu

struct SM4SignatureEntry {
   uint32 registerIndex; /* 0-31, or SM4_SIGNATURE_NO_REGISTER */
   uint32 semanticName;  /* system-value name 0-22 */
   uint32 mask;          /* component mask 1-15 */
   uint32 componentType; /* 0 unknown, 1 u32, 2 s32, 3 f32 */
   uint32 minPrecision;  /* 0 */
};
static_assert(sizeof(SM4SignatureEntry) == 20);
static_assert(offsetof(SM4SignatureEntry, registerIndex) == 0);
static_assert(offsetof(SM4SignatureEntry, semanticName) == 4);
static_assert(offsetof(SM4SignatureEntry, mask) == 8);
static_assert(offsetof(SM4SignatureEntry, componentType) == 12);
static_assert(offsetof(SM4SignatureEntry, minPrecision) == 16);
