/*
 * stateFFPTransGS.cpp --
 *
 *    The fixed-function geometry program between a legacy vertex program
 *    and the rasterizer: points (and triangles in point fill mode) become
 *    screen-aligned quads of the point size, point sprites get their
 *    texture coordinates, cylindrically wrapped texture coordinates take
 *    the short way round across a line or triangle, and flat-shaded
 *    triangles take the colours of their first vertex. An output no rule
 *    claims is copied.
 */
#include "lib/stateFFP/stateFFPTrans.h"

#include "base/util.h"
#include "lib/stateFFP/stateFFPTransInt.h"

#include <cstring>

using namespace ffp;

namespace {

// Emits a program that reads one point, line or triangle and writes its vertices again, once each
// or as four quad corners. Every vertex-program output is declared as input and output first, then
// values shared by the whole primitive are computed, then the vertices are written in strips. For
// each output the first matching rule wins: wrap, quad position, sprite coordinate, triangle
// colour, plain copy. GSContext carries the operands between these steps, so the declarations and
// shared values must precede the vertex loop.
constexpr uint32 kNoEntry = ~0u;
constexpr uint32 kXY = ZNGI_MASK_X | ZNGI_MASK_Y;
constexpr uint32 kXYZ = ZNGI_MASK_X | ZNGI_MASK_Y | ZNGI_MASK_Z;
constexpr uint32 kZW = ZNGI_MASK_Z | ZNGI_MASK_W;

// State of one generation, shared by the helpers. Temporaries begin as unset operands, so IsSet
// shows whether one has been allocated. The in and out arrays run parallel to the signature
// entries, while wrapMax is indexed by the semantic index of a GENERIC output.
struct GSContext {
   ZNGIEmitter *e;
   const StateFFPVertexKey *key;
   const ZNGISignature *sig;
   Bool fixedLayout;
   uint32 vertices;
   ZNGIOperand in[ZNGIEMIT_MAX_SIGNATURE];
   ZNGIOperand out[ZNGIEMIT_MAX_SIGNATURE];
   uint32 psize;   /* entry of the last PSIZE output, or kNoEntry */
   uint32 position; /* entry of POSITION 0, or kNoEntry */
   ZNGIOperand spriteOut;
   ZNGIOperand facing;
   ZNGIOperand screenScale;
   ZNGIOperand wrapDiff;
   ZNGIOperand wrapMax[16];
};

/*
 * The input of entry b: lanes of the entry's mask read themselves, the
 * others the mask's first component, so only declared components are read.
 */
ZNGIOperand
InputOperand(GSContext *c, uint32 b, uint32 v)
{
   ZNGIOperand op = c->in[b];
   // Operands are built once for vertex 0; index1 is the vertex dimension, so changing it
   // retargets the copy.
   op.index1 = (int32)v;
   return op;
}

ZNGIOperand
MakeInput(GSContext *c, uint32 b)
{
   const ZNGISigEntry &entry = c->sig->entries[b];
   // An empty mask has no component to fall back on, and __builtin_ctz is undefined for zero.
   VERIFY((entry.mask & 0xF) != 0);
   uint32 first = (uint32)__builtin_ctz(entry.mask & 0xF);
   uint32 lane[4];
   for (uint32 i = 0; i < 4; i++) {
      // Mask xy (3) gives lanes 0, 1, 0, 0; mask yzw (14) gives 1, 1, 2, 3.
      lane[i] = (entry.mask >> i) & 1 ? i : first;
   }
   // A fixed layout keeps the register number of the vertex program's output; otherwise the
   // position in the signature serves.
   ZNGIOperand op = ZNGIEmit_DeclareGSInput(c->e, c->fixedLayout ? entry.reg : b, entry.semantic,
                                            entry.semanticIndex, entry.mask, c->vertices);
   op = Swz(op, lane[0], lane[1], lane[2], lane[3]);
   op.indexDims = 2;
   op.index1 = 0;
   return op;
}

ZNGIOperand
Output(GSContext *c, uint32 semantic, uint32 index, uint32 reg, uint32 mask)
{
   return c->fixedLayout ? ZNGIEmit_DeclareOutputAt(c->e, semantic, index, reg, mask)
                         : ZNGIEmit_DeclareOutput(c->e, semantic, index, mask);
}

void
SpriteTexCoord(GSContext *c, uint32 corner, ZNGIOperand dst)
{
   // Both tables follow the corner order of kOffset in CornerPosition and differ only in v, which
   // is flipped. A change of order in one place must be made in the others.
   static const float kA[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
   static const float kB[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
   if (corner > 3) {
      NOT_REACHED();
   }
   ZNGIEmitter *e = c->e;
   ZNGIOperand t = ZNGIEmit_NewTemp(e);
   ZNGIOperand pr = ZNGIEmit_DerivedRef(e, STATEREF_DERIVED_POINT_RENDERING);
   // The choice is made when the program runs. For points, pr.z also scales the y offset in
   // CornerPosition, so a negative value mirrors position and v together: the strip's winding
   // turns while the image keeps its orientation.
   ZNGIEmit_LT(e, Mask(t, ZNGI_MASK_Y), C(pr, 2), Imm(e, 0.0f));
   ZNGIEmit_MOVC(e, dst, C(t, 1), Imm(e, kB[corner][0], kB[corner][1], 0.0f, 1.0f),
                 Imm(e, kA[corner][0], kA[corner][1], 0.0f, 1.0f));
   ZNGIEmit_FreeTemp(e, t);
}

/* The quad corner k of vertex v: position plus the corner offset of the point size. */
void
CornerPosition(GSContext *c, uint32 b, uint32 v, uint32 k)
{
   ZNGIEmitter *e = c->e;
   static const float kOffset[4][2] = {{-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}};
   ZNGIOperand pos = InputOperand(c, b, v);
   ZNGIOperand p = ZNGIEmit_NewTemp(e);
   ZNGIOperand q = ZNGIEmit_NewTemp(e);
   // A size written by the vertex program takes precedence over the point size state.
   ZNGIOperand s = c->psize != kNoEntry ? InputOperand(c, c->psize, v)
                                     : ZNGIEmit_DerivedRef(e, STATEREF_DERIVED_POINT_SIZE);
   ZNGIOperand pr = ZNGIEmit_DerivedRef(e, STATEREF_DERIVED_POINT_RENDERING);
   ZNGIOperand o = Imm(e, kOffset[k][0], kOffset[k][1], 0.0f, 0.0f);
   if (c->key->topologyClass == STATEFFPKEY_TOPOLOGY_TRIANGLES) {
      ZNGIEmit_MUL(e, Mask(p, kXY), o, pr);
      // A facing of -1 mirrors the quad vertically and so reverses its winding along with that of
      // the triangle it stands for.
      ZNGIEmit_MUL(e, Mask(p, ZNGI_MASK_Y), p, c->facing);
   } else {
      ZNGIEmit_MUL(e, Mask(p, kXY), o, Swz(pr, 0, 2, 2, 2));
   }
   ZNGIOperand minmax = ZNGIEmit_DerivedRef(e, STATEREF_DERIVED_POINT_SIZE_MINMAX);
   ZNGIEmit_MOV(e, Mask(q, kZW), Imm(e, 0.0f));
   // The lower limit is applied first, so the upper one wins should they cross. With limits 1 and
   // 64, a size of 100 becomes 64.
   ZNGIEmit_MAX(e, Mask(q, ZNGI_MASK_X), C(s, 0), C(minmax, 0));
   ZNGIEmit_MIN(e, Mask(q, ZNGI_MASK_X), C(q, 0), C(minmax, 1));
   // Emitted with the first corner only. The program runs straight through, so later corners can
   // read the temporary. The negated y accounts for screen y running down and clip y running up.
   if (!IsSet(c->screenScale)) {
      c->screenScale = ZNGIEmit_NewTemp(e);
      ZNGIEmit_MUL(e, Mask(c->screenScale, kXY),
                   ZNGIEmit_DerivedRef(e, STATEREF_DERIVED_SCREEN_INV),
                   Imm(e, 1.0f, -1.0f, 0.0f, 0.0f));
   }
   ZNGIEmit_MUL(e, Mask(q, kXY), C(q, 0), Swz(c->screenScale, 0, 1, 1, 1));
   ZNGIEmit_MUL(e, Mask(q, kXY), q, p);
   ZNGIEmit_FreeTemp(e, p);
   /* The offset in clip space, so that a point at w = 0 needs no division. */
   ZNGIEmit_MAD(e, Mask(c->out[b], kXY), q, C(pos, 3), pos);
   // Depth and w are those of the vertex, which leaves the whole quad at its depth.
   ZNGIEmit_MOV(e, Mask(c->out[b], kZW), pos);
   ZNGIEmit_FreeTemp(e, q);
}

/* The facing sign of the triangle: 1 for counter-clockwise in device space, else -1. */
void
FacingSign(GSContext *c)
{
   ZNGIEmitter *e = c->e;
   c->facing = ZNGIEmit_NewTemp(e);
   if (c->position == kNoEntry) {
      // Without a position there is no winding to measure, and 1 leaves the corner offsets
      // unchanged.
      ZNGIEmit_MOV(e, c->facing, Imm(e, 1.0f));
      return;
   }
   ZNGIOperand e1 = ZNGIEmit_NewTemp(e), e2 = ZNGIEmit_NewTemp(e);
   ZNGIOperand p[3];
   for (uint32 v = 0; v < 3; v++) {
      ZNGIOperand pos = InputOperand(c, c->position, v);
      p[v] = ZNGIEmit_NewTemp(e);
      // Winding is judged after projection, hence the division by w.
      ZNGIEmit_DIV(e, Mask(p[v], kXYZ), pos, C(pos, 3));
   }
   ZNGIEmit_SUB(e, Mask(e1, kXYZ), p[2], p[0]);
   ZNGIEmit_SUB(e, Mask(e2, kXYZ), p[1], p[0]);
   ZNGIOperand f = c->facing;
   // These two instructions form the cross product e1 x e2, of which only z matters. For (0,0),
   // (1,0), (0,1), e1 is (0,1) and e2 is (1,0), so z is 0*0 - 1*1 = -1; negative means
   // counter-clockwise and selects 1.
   ZNGIEmit_MUL(e, Mask(f, kXYZ), Swz(e1, 2, 0, 1, 1), Swz(e2, 1, 2, 0, 0));
   ZNGIEmit_MAD(e, Mask(f, kXYZ), Swz(e1, 1, 2, 0, 0), Swz(e2, 2, 0, 1, 1), Neg(f));
   ZNGIEmit_LT(e, f, C(f, 2), Imm(e, 0.0f));
   ZNGIEmit_MOVC(e, f, f, Imm(e, 1.0f), Imm(e, -1.0f));
   for (uint32 v = 3; v-- > 0;) {
      ZNGIEmit_FreeTemp(e, p[v]);
   }
   ZNGIEmit_FreeTemp(e, e2);
   ZNGIEmit_FreeTemp(e, e1);
}

uint32
WrapOf(const GSContext *c, uint32 b)
{
   const ZNGISigEntry &entry = c->sig->entries[b];
   // A point has no second vertex to wrap towards. The index limit keeps the shift below within 60
   // bits and wrapMax within its 16 elements.
   if (entry.semantic != ZNGI_SEM_GENERIC || entry.semanticIndex > 15 ||
       c->key->topologyClass == STATEFFPKEY_TOPOLOGY_POINTS) {
      return 0;
   }
   // Four bits per coordinate set, x in the lowest: wrapModes 0x300 gives 3 for set 2, so its x
   // and y wrap.
   return (uint32)(c->key->wrapModes >> (4 * entry.semanticIndex)) & 0xF;
}

}  // namespace


Bool
StateFFPTrans_GenerateGS(ZNGIEmitter *emitter, const StateFFPKeyBlock *vertexKey,
                         const StateFFPKeyBlock *block, const ZNGISignature *vsOutputs,
                         const Shim3DCaps *caps)
{
   VERIFY(emitter != NULL && block != NULL && caps != NULL && vsOutputs != NULL);
   // The key is read from block alone, so a vertexKey that is passed has to be the same block.
   VERIFY(vertexKey == NULL || vertexKey == block);
   const StateFFPVertexKey *key = &block->vertex;
   GSContext ctx;
   memset(&ctx, 0, sizeof ctx);
   GSContext *c = &ctx;
   c->e = emitter;
   c->key = key;
   c->sig = vsOutputs;
   c->fixedLayout = caps->semanticLinkage != 0;
   // Zero is a valid entry index, so the cleared context needs an explicit marker for absence.
   c->psize = c->position = kNoEntry;
   c->spriteOut = c->facing = c->screenScale = c->wrapDiff = ZNGIEmit_InitOperand();
   for (ZNGIOperand &op : c->wrapMax) {
      op = ZNGIEmit_InitOperand();
   }
   const uint32 count = vsOutputs->count;
   // Refused before anything is emitted; a larger count would overrun the in and out arrays.
   if (key->topologyClass == STATEFFPKEY_TOPOLOGY_NONE || count > ZNGIEMIT_MAX_SIGNATURE) {
      return FALSE;
   }

   /* 1. Primitives. */
   const Bool expand = key->spriteEmulation || key->pointGeometryNeeded;
   static const uint32 kInput[4] = {0, ZNGI_PRIM_POINT, ZNGI_PRIM_LINE, ZNGI_PRIM_TRIANGLE};
   static const uint32 kOutput[4] = {0, ZNGI_TOPO_POINTS, ZNGI_TOPO_LINE_STRIP,
                                     ZNGI_TOPO_TRIANGLE_STRIP};
   // The topology class doubles as the vertex count, 1 to 3, and as the index into both tables.
   const uint32 nv = key->topologyClass;
   const uint32 corners = expand ? 4 : 1;
   c->vertices = nv;
   ZNGIEmit_SetGSInputPrimitive(emitter, kInput[nv]);
   ZNGIEmit_SetGSOutputPrimitive(emitter, expand ? ZNGI_TOPO_TRIANGLE_STRIP : kOutput[nv], 0);
   ZNGIEmit_SetGSMaxOutputVertices(emitter, corners * nv);

   /* 2. Inputs and outputs of every vertex-program output. */
   Bool hasGeneric0 = FALSE;
   for (uint32 b = 0; b < count; b++) {
      const ZNGISigEntry &entry = vsOutputs->entries[b];
      c->in[b] = MakeInput(c, b);
      c->out[b] = Output(c, entry.semantic, entry.semanticIndex, entry.reg, entry.mask);
      if (entry.semantic == ZNGI_SEM_PSIZE) {
         c->psize = b;
      }
      if (entry.semantic == ZNGI_SEM_POSITION && entry.semanticIndex == 0) {
         c->position = b;
      }
      hasGeneric0 |= entry.semantic == ZNGI_SEM_GENERIC && entry.semanticIndex == 0;
   }

   /* 3. The sprite coordinate when the vertex program has none. */
   if (key->spriteEmulation && !hasGeneric0) {
      // No signature entry stands for this output, so it is written separately after the entry
      // loop.
      c->spriteOut = Output(c, ZNGI_SEM_GENERIC, 0, key->spriteTexCoordSlot, ZNGI_MASK_XYZW);
   }

   /* 4. The per-component maxima of wrapped coordinates. */
   Bool wrapped = FALSE;
   for (uint32 b = 0; b < count; b++) {
      if (WrapOf(c, b) == 0) {
         continue;
      }
      ZNGIOperand *m = &c->wrapMax[vsOutputs->entries[b].semanticIndex];
      if (!IsSet(*m)) {
         *m = ZNGIEmit_NewTemp(emitter);
      }
      // Vertex 1 exists here because WrapOf returns 0 for points.
      ZNGIEmit_MAX(emitter, *m, InputOperand(c, b, 0), InputOperand(c, b, 1));
      if (nv == 3) {
         ZNGIEmit_MAX(emitter, *m, *m, InputOperand(c, b, 2));
      }
      wrapped = TRUE;
   }
   if (wrapped) {
      c->wrapDiff = ZNGIEmit_NewTemp(emitter);
   }

   /* 5. The facing sign of an expanded triangle. */
   if (nv == 3 && expand) {
      // Needed once per primitive, before any corner is placed; only the triangle branch of
      // CornerPosition reads it.
      FacingSign(c);
   }

   /* Emission: every vertex once, or once per corner, in strips of nv or 4. */
   const uint32 strip = expand ? 4 : nv;
   uint32 inStrip = 0;
   const ZNGIOperand stream = ZNGIEmit_MakeRegister(ZNGI_FILE_STREAM, 0);
   for (uint32 v = 0; v < nv; v++) {
      for (uint32 k = 0; k < corners; k++) {
         // Cutting before the next vertex instead of after a full strip avoids a cut at the end.
         // An expanded triangle is cut before its fifth and ninth vertices.
         if (inStrip == strip) {
            ZNGIEmit_CUT_STREAM(emitter, stream);
            inStrip = 0;
         }
         for (uint32 b = 0; b < count; b++) {
            const ZNGISigEntry &entry = vsOutputs->entries[b];
            ZNGIOperand in = InputOperand(c, b, v);
            uint32 wrap = WrapOf(c, b);
            if (wrap != 0) {
               ZNGIOperand t = ZNGIEmit_NewTemp(emitter);
               // A coordinate more than 0.5 below the maximum is moved up by 1: 0.9 and 0.1 become
               // 0.9 and 1.1, a span of 0.2 instead of 0.8.
               ZNGIEmit_SUB(emitter, c->wrapDiff, c->wrapMax[entry.semanticIndex], in);
               ZNGIEmit_LT(emitter, t, Imm(emitter, 0.5f), c->wrapDiff);
               // The comparison yields all ones or zero per component, so the AND with the bits of
               // 1.0 leaves 1.0 or 0.0. A zero constant switches off components that do not wrap.
               ZNGIEmit_AND(emitter, t, t,
                            Imm(emitter, wrap & 1 ? 1.0f : 0.0f, wrap & 2 ? 1.0f : 0.0f,
                                wrap & 4 ? 1.0f : 0.0f, wrap & 8 ? 1.0f : 0.0f));
               ZNGIEmit_ADD(emitter, c->out[b], t, in);
               ZNGIEmit_FreeTemp(emitter, t);
            } else if (expand && entry.semantic == ZNGI_SEM_POSITION && entry.semanticIndex == 0) {
               CornerPosition(c, b, v, k);
            } else if (key->spriteEmulation && entry.semantic == ZNGI_SEM_GENERIC &&
                       entry.semanticIndex == 0) {
               SpriteTexCoord(c, k, c->out[b]);
            } else if (nv == 3 && entry.semantic == ZNGI_SEM_COLOR) {
               ZNGIOperand t = ZNGIEmit_NewTemp(emitter);
               ZNGIOperand pr = ZNGIEmit_DerivedRef(emitter, STATEREF_DERIVED_POINT_RENDERING);
               ZNGIEmit_EQ(emitter, Mask(t, ZNGI_MASK_W), C(pr, 3), Imm(emitter, 1.0f));
               // The source vertex is picked at run time: 0 when pr.w is 1, else the current one.
               // One program thus serves flat and smooth shading. The index is an integer because
               // it addresses a register.
               ZNGIEmit_MOVC(emitter, Mask(t, ZNGI_MASK_X), C(t, 3), ImmI(emitter, 0),
                             ImmI(emitter, (int32)v));
               ZNGIOperand src = in;
               // The vertex dimension becomes 0 plus t.x, read through relative addressing.
               src.index1 = 0;
               src.rel1Reg = ZNGIEMIT_REL_REG(ZNGI_FILE_TEMP, 0);
               src.rel1Flags = ZNGIEMIT_REL_FLAGS(1);
               src.rel1Index = (uint32)t.index0;
               src.rel1Index2 = 0;
               ZNGIEmit_MOV(emitter, c->out[b], src);
               ZNGIEmit_FreeTemp(emitter, t);
            } else {
               ZNGIEmit_MOV(emitter, c->out[b], in);
            }
         }
         if (IsSet(c->spriteOut)) {
            SpriteTexCoord(c, k, c->spriteOut);
         }
         // Output registers are undefined after an emit, which is why even plain copies are
         // repeated for every corner.
         ZNGIEmit_EMIT_STREAM(emitter, stream);
         inStrip++;
      }
   }
   // Holds because the vertex total, corners * nv, is a multiple of the strip length.
   VERIFY(inStrip == strip);

   // These temporaries serve all vertices and so can be given back only after the loop.
   Release(emitter, &c->screenScale);
   Release(emitter, &c->facing);
   Release(emitter, &c->wrapDiff);
   for (ZNGIOperand &m : c->wrapMax) {
      Release(emitter, &m);
   }
   ZNGIEmit_END(emitter);
   return TRUE;
}
