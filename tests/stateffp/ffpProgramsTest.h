/*
 * Keys and generated programs of the fixed-function tests: a key block
 * in a known default state (fixed linkage, the default link map, stage 0
 * selecting diffuse), the vertex, geometry and pixel programs generated
 * for it, and their words.
 */
#pragma once

#include "lib/stateFFP/stateFFPTrans.h"
#include "public/qelMemMgr.h"
#include "public/shim3dTypes.h"
#include "public/stateFFPKey.h"
#include "public/zngiEmit.h"

#include <cstring>
#include <vector>

namespace ffptest {

using ProgramWords = std::vector<uint32>;

/* Every texture argument source; see StateFFPStageOps. */
enum : uint32 {
   ARG_TFACTOR = 1,
   ARG_CURRENT = 2,
   ARG_DIFFUSE = 3,
   ARG_TEXTURE = 4,
   ARG_SPECULAR = 5,
   ARG_CONSTANT = 6,
   ARG_ALPHA = 0x10,
   ARG_COMPLEMENT = 0x20,
};

// A case switches on any other capability it needs, as the integer-colour key does with
// convertIntegerInputs, and clears semanticLinkage to test linkage by semantic.
inline Shim3DCaps
Caps()
{
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   caps.semanticLinkage = 1;
   return caps;
}

inline StateFFPPackedElement
Packed(uint32 usage, uint32 index, uint32 texCoordComponents = 0)
{
   StateFFPPackedElement p{};
   p.usage = usage;
   p.usageIndex = index;
   p.texCoordComponents = texCoordComponents;
   return p;
}

/* A block as the builder leaves it for a fixed-function triangle draw. */
inline StateFFPKeyBlock
DefaultBlock()
{
   StateFFPKeyBlock b;
   memset(&b, 0, sizeof b);
   b.vertex.vsId = STATEFFPKEY_NONE;
   b.pixel.psId = STATEFFPKEY_NONE;
   b.vertex.contextId = b.vertex.contextId2 = b.pixel.contextId = 1;
   b.vertex.topologyClass = STATEFFPKEY_TOPOLOGY_TRIANGLES;
   b.vertex.vsInputsSupplied = 0xFFFF;
   b.vertex.elementsInKey = 1;
   // Entry i holds 1 + i, so entry 0 is 1 and entry 1 is 2. The case without a specular input
   // overwrites entry 1 with 0xFF.
   for (uint32 i = 0; i < STATEFFPKEY_SM2_MAP_BYTES; i++) {
      b.pixel.sm2InputMap[i] = (uint8)(1 + i);
   }
   // Each stage first gets operation 1, then stage 0 is overwritten with the select of diffuse;
   // this agrees with the stageCount of 1 set below.
   for (auto &ops : b.pixel.stageOps) {
      ops.colorOp = 1;
      ops.alphaOp = 1;
   }
   b.pixel.stageOps[0] = {2, 0, ARG_DIFFUSE, ARG_DIFFUSE, 2, 0, 0, ARG_DIFFUSE, ARG_DIFFUSE, 0};
   b.pixel.stageCount = 1;
   return b;
}

// Fills elements from slot 0 and splits the count over two fields: 33 elements would be stored as
// 1 in the low five bits and 1 in elementCountHigh. Slots past the new count keep their old
// contents.
inline void
SetElements(StateFFPKeyBlock *b, std::initializer_list<StateFFPPackedElement> elements)
{
   uint32 i = 0;
   for (const StateFFPPackedElement &e : elements) {
      b->vertex.elements[i++] = e;
   }
   b->vertex.elementCount = i & 0x1f;
   b->vertex.elementCountHigh = (i >> 5) & 1;
}

/* Recomputes what the builder derives: the stage summary and the pixel key's vertex flags. */
inline void
Finalise(StateFFPKeyBlock *b)
{
   // The summary replaces texturedStages and stageCount, so a test that wants further textured
   // stages must add them after this call, as DrawPoints does. A key that names a pixel shader
   // keeps its own values.
   if (b->pixel.psId == STATEFFPKEY_NONE) {
      uint32 count = 0;
      b->vertex.texturedStages = (uint8)StateFFPTrans_SummariseStages(&b->pixel, &count);
      b->pixel.stageCount = count;
   }
   memcpy(&b->pixel.vertexFlags, &b->vertex, 4);
}

// TakeResult zeroes signature and leaves inputMap unset; VertexProgram is the one that fills them.
struct Generated {
   bool ok = false;
   ProgramWords words;
   StateRefTable refs;
   ZNGISignature signature;
   StateFFPVSInputMap inputMap;
};

// Copies what the tests need out of the emitter's result, because the callers free that result
// straight afterwards. A failed build gives ok false and no words.
inline Generated
TakeResult(Bool ok, ZNGIEmitResult *result)
{
   Generated g;
   memset(&g.refs, 0, sizeof g.refs);
   memset(&g.signature, 0, sizeof g.signature);
   g.ok = ok;
   if (ok) {
      const uint32 *w = result->words;
      // The first word encodes both the header length and the body length, and their sum is the
      // program's size in words.
      g.words.assign(w, w + ZNGI_HEADER_LEN(w[0]) + ZNGI_HEADER_BODY_LEN(w[0]));
      g.refs = result->stateRefs;
      // The pointer is dropped so that the copy cannot refer to storage released with the result.
      g.refs.constDefs = nullptr;
   }
   return g;
}

inline Generated
VertexProgram(const StateFFPKeyBlock &b, const Shim3DCaps &caps)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   StateFFPVSInputMap map;
   memset(&map, 0xFF, sizeof map);
   Bool ok = StateFFPTrans_GenerateTnL(e, StateFFPKey_GetVertexKey(&b), &b.vertex, &caps, &map);
   ZNGIEmitResult result;
   // Zeroed because FinishVS is skipped on failure, while TakeResult and FreeVS still receive the
   // result.
   memset(&result, 0, sizeof result);
   ZNGISignature sig;
   memset(&sig, 0, sizeof sig);
   if (ok) {
      StateFFPTrans_FinishVS(e, &result, &sig);
   }
   ZNGIEmit_Destroy(e);
   Generated g = TakeResult(ok, &result);
   g.signature = sig;
   g.inputMap = map;
   StateFFPTrans_FreeVS(&result);
   return g;
}

inline Generated
PixelProgram(const StateFFPKeyBlock &b, const Shim3DCaps &caps)
{
   ZNGIEmitResult result;
   Bool ok = StateFFPTrans_BuildPS(&b.vertex, &b.pixel, 0, nullptr, &result, &caps);
   Generated g = TakeResult(ok, &result);
   StateFFPTrans_FreePS(&result);
   return g;
}

// vsOut must be the signature of the vertex program for the same key, so callers generate that
// program first.
inline Generated
GeometryProgram(const StateFFPKeyBlock &b, const Shim3DCaps &caps, const ZNGISignature &vsOut)
{
   ZNGIEmitResult result;
   Bool ok = StateFFPTrans_BuildGS(StateFFPKey_GetVertexKey(&b), &b, &caps, &result, &vsOut);
   Generated g = TakeResult(ok, &result);
   StateFFPTrans_FreeGS(&result);
   return g;
}

}  // namespace ffptest
