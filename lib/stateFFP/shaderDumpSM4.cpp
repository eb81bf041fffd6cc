/*
 * The shader model 4 and 5 text dump. Every piece of text is formatted into
 * a 256-byte buffer and appended to one growing text; values outside the
 * name tables print as UNKNOWN_... with the raw number, so the dump never
 * fails on a partial program (the parser dumps what it has read so far
 * when it refuses a stream).
 */
#include "lib/stateFFP/shaderDumpSM4.h"

#ifdef QEL_DEBUG

#include "base/dynbuf.h"
#include "base/log.h"
#include "base/str.h"
#include "base/util.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// Declared apart from its definition so that PRINTF_DECL can tell the compiler that argument 2 is
// the format and the values start at argument 3, which lets it check calls with a literal format.
void Printf(DynBuf *text, const char *fmt, ...) PRINTF_DECL(2, 3);

void
Printf(DynBuf *text, const char *fmt, ...)
{
   char piece[256];
   va_list args;
   va_start(args, fmt);
   int n = Str_Vsnprintf(piece, sizeof piece, fmt, args);
   va_end(args);
   // A negative result or one of 256 and more means that the text did not fit. The length is then
   // measured from what landed in the buffer, so a long piece is cut to at most 255 characters and
   // the append never reads past the buffer.
   if (n < 0 || (size_t)n >= sizeof piece) {
      n = (int)strlen(piece);
   }
   DynBuf_Append(text, piece, (size_t)n);
}

// Indexed by program->stage, so the order is part of the meaning: 0 prints vs, 1 prints ps, 5
// prints cs.
const char *const kStageNames[] = {"vs", "ps", "gs", "hs", "ds", "cs"};

// Indexed directly by the operand type, so a name must stay at the position of its type value.
// Both ordinary operands and the register inside a relative index are looked up here.
const char *const kOperandNames[] = {
   "r", "v", "o", "x", "immediate32", "immediate64", "s", "t", "cb", "icb", "label", "vPrim",
   "oDepth", "null", "rasterizer", "oMask", "stream", "function_body", "function_table", "fp",
   "function_input", "function_output", "vOutputControlPointId", "vForkInstanceId",
   "vJoinInstanceId", "vicp", "vocp", "vpc", "vDomain", "this_pointer", "u", "g", "vThreadId",
   "vThreadGroupId", "vThreadIdInGroup", "vCoverageMask", "vThreadIdInGroupFlattened",
   "vInstanceId", "output_depth_greater_equal", "output_depth_less_equal", "cycle_counter",
};
// Catches a name added or dropped without a matching change to the operand types. It compares
// counts alone, so two swapped names would still compile.
static_assert(sizeof kOperandNames / sizeof kOperandNames[0] == SM4_OPERAND_TYPE_COUNT);

const char kComponents[] = "xyzw";

// The position of the last name matters beyond printing: AppendOpcodeSuffix compares the class
// with the literal 3 to decide whether the data words are dumped too.
const char *const kCustomDataClasses[] = {"comment", "debuginfo", "opaque",
                                          "dcl_immediateConstantBuffer"};
const char *const kAccessPatterns[] = {"immediateIndexed", "dynamicIndexed"};
const char *const kSamplerModes[] = {"default", "comparison", "mono"};
// AppendDeclarationTail refers to two of these by number, 4 for texture2dms and 9 for
// texture2dmsarray, so inserting a name in the middle would break that test as well as the names.
const char *const kDimensions[] = {
   "unknown", "buffer", "texture1d", "texture2d", "texture2dms", "texture3d", "texturecube",
   "texture1darray", "texture2darray", "texture2dmsarray", "texturecubearray", "raw_buffer",
   "structured_buffer",
};
const char *const kReturnTypes[] = {"???",   "unorm", "snorm",       "sint",     "uint",
                                    "float", "mixed", "double",      "<continued>", "<unused>"};
const char *const kTopologies[] = {
   "undefined", "pointlist", "linelist", "linestrip", "trianglelist", "trianglestrip", "???",
   "???", "???", "???", "linelist_adj", "linestrip_adj", "trianglelist_adj",
   "trianglestrip_adj",
};
// Covers values 0 to 7. The patch primitives that follow, from 8 on, are computed in
// AppendDeclarationTail instead of being listed.
const char *const kPrimitives[] = {"undefined", "point",     "line",      "triangle",
                                   "unknown_4", "unknown_5", "line_adj", "triangle_adj"};
const char *const kInterpolations[] = {
   "undefined",           "constant",
   "linear",              "linearCentroid",
   "linearNoperspective", "linearNoperspectiveCentroid",
   "linearSample",        "linearNoperspectiveSample",
};
const char *const kDomains[] = {"undefined", "isoline", "tri", "quad"};
const char *const kPartitionings[] = {"undefined", "integer", "pow2", "fractional_odd",
                                      "fractional_even"};
const char *const kTessOutputs[] = {"output_undefined", "output_point", "output_line",
                                    "output_triangle_cw", "output_triangle_ccw"};
const char *const kSystemValues[] = {
   "undefined",
   "position",
   "clipDistance",
   "cullDistance",
   "renderTargetArrayIndex",
   "viewportArrayIndex",
   "vertexId",
   "primitiveId",
   "instanceId",
   "isFrontFace",
   "sampleIndex",
   "finalQuadUeq0EdgeTessFactor",
   "finalQuadVeq0EdgeTessFactor",
   "finalQuadUeq1EdgeTessFactor",
   "finalQuadVeq1EdgeTessFactor",
   "finalQuadUInsideTessFactor",
   "finalQuadVInsideTessFactor",
   "finalTriUeq0EdgeTessFactor",
   "finalTriVeq0EdgeTessFactor",
   "finalTriWeq0EdgeTessFactor",
   "finalTriInsideTessFactor",
   "finalLineDetailTessFactor",
   "finalLineDensityTessFactor",
};

// Works on true arrays and not on pointers, which is why AppendName takes the count as a separate
// parameter: inside it the table has already decayed to a pointer.
#define COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))

/* names[value] after `prefix`, or prefix + unknownFmt with the value. */
void
AppendName(DynBuf *text, const char *prefix, uint32 value, const char *const *names,
           uint32 count, const char *unknownFmt)
{
   // The value is unsigned, so this one comparison keeps the lookup inside the table. With the
   // prefix ", " and kDimensions, value 3 gives ", texture2d" and value 14 gives ",
   // UNKNOWN_DIMENSION_14".
   if (value < count) {
      Printf(text, "%s%s", prefix, names[value]);
   } else {
      Printf(text, "%s", prefix);
      // unknownFmt is used as the format itself, so it must contain exactly one %u and nothing
      // else that takes an argument. That is also why the prefix is written by a separate call.
      Printf(text, unknownFmt, value);
   }
}

// Reads exactly four entries, so the caller must pass at least that many words. Four values of 5
// print as ", {float, float, float, float}".
void
AppendReturnTypes(DynBuf *text, const uint32 types[4])
{
   DynBuf_Append(text, ", {", 3);
   for (uint32 i = 0; i < 4; i++) {
      AppendName(text, i == 0 ? "" : ", ", types[i], kReturnTypes, COUNT_OF(kReturnTypes),
                 "UNKNOWN_RETURN_TYPE_%u");
   }
   DynBuf_Append(text, "}", 1);
}

// Writes what stands before the operand. The last two prefixes open a bar that this function does
// not close: AppendComponentSuffix or AppendImmediate does so after the rest of the operand,
// giving for example -|r[0].x|.
void
AppendModifierPrefix(DynBuf *text, uint32 modifier)
{
   static const char *const prefixes[] = {"", "-", "|", "-|"};
   if (modifier < 4) {
      Printf(text, "%s", prefixes[modifier]);
   } else {
      Printf(text, "(UNKNOWN_MODIFIER_%u)", modifier);
   }
}

/* The component suffix, and the closing bar of an absolute value. */
void
AppendComponentSuffix(DynBuf *text, const SM4OperandHeader *op)
{
   // Operands with fewer components than SM4_COMPONENTS_4 get no suffix at all, while larger
   // values are reported by number.
   if (op->numComponents == SM4_COMPONENTS_4) {
      switch (op->selectionMode) {
      case SM4_SELECT_MASK:
         DynBuf_Append(text, ".", 1);
         for (uint32 c = 0; c < 4; c++) {
            // In mask mode component[0] is a bit set, with bit 0 for x up to bit 3 for w. A mask
            // of 0x5 prints ".xz", and an empty mask leaves just the dot.
            if ((op->component[0] >> c) & 1) {
               DynBuf_Append(text, &kComponents[c], 1);
            }
         }
         break;
      case SM4_SELECT_SWIZZLE:
         DynBuf_Append(text, ".", 1);
         for (uint32 c = 0; c < 4; c++) {
            // In swizzle mode the four entries are component numbers, so {2, 1, 0, 3} prints
            // ".zyxw". A number above 3 becomes a question mark instead of indexing past the four
            // letters.
            DynBuf_Append(text, op->component[c] <= 3 ? &kComponents[op->component[c]] : "?", 1);
         }
         break;
      case SM4_SELECT_1:
         DynBuf_Append(text, ".", 1);
         // Here component[0] is a component number and not a mask: the value 2 selects z, whereas
         // in mask mode the same value would mean y.
         DynBuf_Append(text, op->component[0] <= 3 ? &kComponents[op->component[0]] : "?", 1);
         break;
      default:
         Printf(text, ".UNEXPECTED_SELECTION_%u", op->selectionMode);
         break;
      }
   } else if (op->numComponents > SM4_COMPONENTS_4) {
      Printf(text, ".UNEXPECTED_COMPONENTS_%u", op->numComponents);
   }
   // Closes the bar opened by AppendModifierPrefix. It has to come after the component letters, so
   // that they stand inside the absolute value.
   if (op->modifier == SM4_MODIFIER_ABS || op->modifier == SM4_MODIFIER_ABS_NEG) {
      DynBuf_Append(text, "|", 1);
   }
}

void
AppendIndex(DynBuf *text, const SM4Index *index)
{
   DynBuf_Append(text, "[", 1);
   switch (index->representation) {
   case SM4_INDEX_IMMEDIATE32:
      Printf(text, "%u", index->value);
      break;
   case SM4_INDEX_RELATIVE:
   // Both relative forms print the register first; the second then adds its constant. A register r
   // with index 0, component x and a constant of 4 prints as "[r[0].x + 4]".
   case SM4_INDEX_IMMEDIATE32_RELATIVE: {
      // The register is a bare operand header whose own indices are plain numbers in
      // relativeIndex. Nesting therefore stops here, and no recursion into AppendIndex is needed.
      const SM4OperandHeader *rel = &index->relative;
      AppendModifierPrefix(text, rel->modifier);
      if (rel->type == SM4_OPERAND_IMMEDIATE32) {
         DynBuf_Append(text, "UNEXPECTED_IMMEDIATE_OPERAND_TYPE", 33);
      } else {
         AppendName(text, "", rel->type, kOperandNames, COUNT_OF(kOperandNames),
                    "UNKNOWN_OPERAND_%u");
      }
      // The two tests build on each other: one dimension prints the first number, two or more
      // print both, and nothing beyond the second is read.
      if (rel->indexDim >= 1) {
         Printf(text, "[%u]", index->relativeIndex[0]);
      }
      if (rel->indexDim >= 2) {
         Printf(text, "[%u]", index->relativeIndex[1]);
      }
      AppendComponentSuffix(text, rel);
      if (index->representation == SM4_INDEX_IMMEDIATE32_RELATIVE) {
         Printf(text, " + %u", index->value);
      }
      break;
   }
   default:
      Printf(text, "UNKNOWN_REPRESENTATION_%u", index->representation);
      break;
   }
   DynBuf_Append(text, "]", 1);
}

// The operand holds raw bits, and numberType, taken from the opcode's info, decides how they are
// read. The word 0x3f800000 prints as 1065353216 for an unsigned opcode and as 1 for a float one.
void
AppendImmediate(DynBuf *text, const SM4Operand *op, uint32 numberType)
{
   Bool is64 = op->type == SM4_OPERAND_IMMEDIATE64;
   const uint32 *v = op->imm32;

   if (op->indexDim != 0) {
      Printf(text, "UNKNOWN_IMMEDIATE_INDEX_%u", op->indexDim);
   } else if (op->numComponents == SM4_COMPONENTS_1) {
      if (is64) {
         DynBuf_Append(text, "UNEXPECTED_SCALAR_IMMEDIATE64", 29);
      } else if (numberType == SM4_NUMBER_UINT) {
         Printf(text, "%u", v[0]);
      } else if (numberType == SM4_NUMBER_INT) {
         Printf(text, "%d", (int32)v[0]);
      } else if (numberType == SM4_NUMBER_FLOAT) {
         float f;
         // Copying the bytes reinterprets the bits without converting the number or breaking the
         // aliasing rules. Nine significant digits are enough to recover the exact 32-bit value
         // from the text.
         memcpy(&f, &v[0], sizeof f);
         Printf(text, "%.9g", f);
      } else {
         Printf(text, "UNKNOWN_IMMEDIATE_TYPE_%u", numberType);
      }
   } else if (op->numComponents == SM4_COMPONENTS_4) {
      // A four-component 64-bit immediate holds two doubles, hence two values here and four below.
      // Operand width and number type must agree; a 64-bit operand under a float opcode, for
      // instance, ends in the UNKNOWN_IMMEDIATE_TYPE branch.
      if (is64 && numberType == SM4_NUMBER_DOUBLE) {
         Printf(text, "{%.17g, %.17g}", SM4Operand_GetImmediate64(op, 0),
                SM4Operand_GetImmediate64(op, 1));
      } else if (!is64 && numberType == SM4_NUMBER_UINT) {
         Printf(text, "{%u, %u, %u, %u}", v[0], v[1], v[2], v[3]);
      } else if (!is64 && numberType == SM4_NUMBER_INT) {
         Printf(text, "{%d, %d, %d, %d}", (int32)v[0], (int32)v[1], (int32)v[2], (int32)v[3]);
      } else if (!is64 && numberType == SM4_NUMBER_FLOAT) {
         float f[4];
         memcpy(f, v, sizeof f);
         Printf(text, "{%.9g, %.9g, %.9g, %.9g}", f[0], f[1], f[2], f[3]);
      } else {
         Printf(text, "UNKNOWN_IMMEDIATE_TYPE_%u", numberType);
      }
   } else {
      Printf(text, "UNKNOWN_IMMEDIATE_COMPONENTS_%u", op->numComponents);
   }
   // AppendOperand returns right after an immediate and so skips AppendComponentSuffix, which
   // means that the bar opened by the modifier prefix has to be closed here.
   if (op->modifier == SM4_MODIFIER_ABS || op->modifier == SM4_MODIFIER_ABS_NEG) {
      DynBuf_Append(text, "|", 1);
   }
}

void
AppendOperand(DynBuf *text, const SM4Operand *op, uint32 numberType)
{
   AppendModifierPrefix(text, op->modifier);
   if (op->type == SM4_OPERAND_IMMEDIATE32 || op->type == SM4_OPERAND_IMMEDIATE64) {
      AppendImmediate(text, op, numberType);
      return;
   }
   AppendName(text, "", op->type, kOperandNames, COUNT_OF(kOperandNames),
              "UNKNOWN_OPERAND_%u");
   // At most two indices are printed. A constant buffer operand with immediate indices 0 and 4
   // comes out as "cb[0][4]" and then its components; a larger count is reported without touching
   // the index array.
   if (op->indexDim > 2) {
      Printf(text, "[UNKNOWN_OPERAND_INDEX_%u]", op->indexDim);
   } else {
      for (uint32 i = 0; i < op->indexDim; i++) {
         AppendIndex(text, &op->index[i]);
      }
   }
   AppendComponentSuffix(text, op);
}

// For these opcodes w0 chooses between the zero and the nonzero test. AppendOpcodeSuffix asks here
// first, so they get _z or _nz and their saturate flag is not looked at.
Bool
IsConditional(uint32 opcode)
{
   return opcode == SM4_OPCODE_BREAKC || opcode == SM4_OPCODE_CALLC ||
          opcode == SM4_OPCODE_CONTINUEC || opcode == SM4_OPCODE_DISCARD ||
          opcode == SM4_OPCODE_IF || opcode == SM4_OPCODE_RETC;
}

/* The suffix of the mnemonic. */
void
AppendOpcodeSuffix(DynBuf *text, const SM4Instruction *inst)
{
   // The meaning of w0 depends on the opcode: packed flag bytes, an enumeration value, a count or
   // a test. It must not be interpreted before the switch has picked the case.
   uint32 w0 = inst->w0;

   switch (inst->opcode) {
   case SM4_OPCODE_DCL_GLOBAL_FLAGS:
      // Four independent flags, one per byte, where a nonzero byte means set. A w0 of 0x01000001
      // prints " refactoringAllowed enableRawAndStructuredBuffers".
      if (w0 & 0xff) {
         DynBuf_Append(text, " refactoringAllowed", 19);
      }
      if ((w0 >> 8) & 0xff) {
         DynBuf_Append(text, " enableDoublePrecisionFloatOps", 30);
      }
      if ((w0 >> 16) & 0xff) {
         DynBuf_Append(text, " forceEarlyDepthStencil", 23);
      }
      if ((w0 >> 24) & 0xff) {
         DynBuf_Append(text, " enableRawAndStructuredBuffers", 30);
      }
      return;
   case SM4_OPCODE_RESINFO: {
      static const char *const suffixes[] = {"", "_rcpFloat", "_uint"};
      AppendName(text, "", w0, suffixes, 3, "_UNKNOWN_RETURN_TYPE_%u");
      return;
   }
   case SM4_OPCODE_SAMPLEINFO: {
      static const char *const suffixes[] = {"", "_uint"};
      AppendName(text, "", w0, suffixes, 2, "_UNKNOWN_RETURN_TYPE_%u");
      return;
   }
   case SM4_OPCODE_CUSTOMDATA:
      AppendName(text, " ", w0, kCustomDataClasses, COUNT_OF(kCustomDataClasses),
                 "UNKNOWN_CLASS_%u");
      if (w0 == 3) {
         const uint32 *data = (const uint32 *)SM4Instruction_GetPointer(inst, 2);
         // Dumps the w4 data words in hex, with a line break before every sixteenth one, counting
         // from the first. Twenty words give a row of 16 and a row of 4; a null pointer leaves
         // just the class name.
         for (uint32 i = 0; data != NULL && i < inst->w4; i++) {
            Printf(text, "%s%08x,", i % 16 == 0 ? "\n" : "", data[i]);
         }
      }
      return;
   case SM4_OPCODE_SYNC:
      // The suffixes are not written in byte order: bytes 2 and 3 come first, then 0 and 1. A w0
      // of 0x00010101 gives "_uglobal_g_t".
      if ((w0 >> 16) & 0xff) {
         DynBuf_Append(text, "_uglobal", 8);
      }
      if ((w0 >> 24) & 0xff) {
         DynBuf_Append(text, "_ugroup", 7);
      }
      if (w0 & 0xff) {
         DynBuf_Append(text, "_g", 2);
      }
      if ((w0 >> 8) & 0xff) {
         DynBuf_Append(text, "_t", 2);
      }
      return;
   default:
      break;
   }
   if (IsConditional(inst->opcode)) {
      static const char *const tests[] = {"_z", "_nz"};
      AppendName(text, "", w0, tests, 2, "_UNKNOWN_TEST_%u");
   } else if (inst->saturate) {
      DynBuf_Append(text, "_sat", 4);
   }
}

void
AppendIdList(DynBuf *text, const char *fmt, const uint32 *ids, uint32 n)
{
   // A null list prints nothing even when n is not zero, so the caller's braces stay empty. fmt
   // must take exactly one %d.
   for (uint32 i = 0; ids != NULL && i < n; i++) {
      if (i != 0) {
         DynBuf_Append(text, ", ", 2);
      }
      Printf(text, fmt, (int)ids[i]);
   }
}

/* The tail after the operands, by opcode. */
void
AppendDeclarationTail(DynBuf *text, const SM4Instruction *inst)
{
   uint32 w0 = inst->w0;

   switch (inst->opcode) {
   case SM4_OPCODE_DCL_RESOURCE:
      AppendName(text, ", ", w0, kDimensions, COUNT_OF(kDimensions), "UNKNOWN_DIMENSION_%u");
      // Just the two multisampled dimensions, texture2dms and texture2dmsarray, show w1 in
      // parentheses.
      if (w0 == 4 || w0 == 9) {
         Printf(text, "(%u)", inst->w1);
      }
      // Hands over the words w[2] to w[5] as the four return types.
      AppendReturnTypes(text, &inst->w[2]);
      break;
   case SM4_OPCODE_DCL_CONSTANT_BUFFER:
      AppendName(text, ", ", w0, kAccessPatterns, COUNT_OF(kAccessPatterns),
                 "UNKNOWN_ACCESS_PATTERN_%u");
      break;
   case SM4_OPCODE_DCL_SAMPLER:
      AppendName(text, ", ", w0, kSamplerModes, COUNT_OF(kSamplerModes), "UNKNOWN_MODE_%u");
      break;
   case SM4_OPCODE_DCL_INDEX_RANGE:
      Printf(text, ", %u", w0);
      break;
   case SM4_OPCODE_DCL_OUTPUT_TOPOLOGY:
      AppendName(text, " ", w0, kTopologies, COUNT_OF(kTopologies),
                 "UNKNOWN_PRIMITIVE_TOPOLOGY_%u");
      break;
   case SM4_OPCODE_DCL_INPUT_PRIMITIVE:
      if (w0 < COUNT_OF(kPrimitives)) {
         Printf(text, " %s", kPrimitives[w0]);
      } else if (w0 <= 39) {
         // Values 8 to 39 are control point patches, and subtracting 7 gives the size: 8 prints
         // patch1 and 39 prints patch32.
         Printf(text, " patch%u", w0 - 7);
      } else {
         Printf(text, " unknown_%u", w0);
      }
      break;
   case SM4_OPCODE_DCL_MAX_OUTPUT_VERTEX_COUNT:
   case SM4_OPCODE_DCL_TEMPS:
   case SM4_OPCODE_DCL_INPUT_CONTROL_POINT_COUNT:
   case SM4_OPCODE_DCL_OUTPUT_CONTROL_POINT_COUNT:
   case SM4_OPCODE_DCL_HS_FORK_PHASE_INSTANCE_COUNT:
   case SM4_OPCODE_DCL_HS_JOIN_PHASE_INSTANCE_COUNT:
   case SM4_OPCODE_DCL_GS_INSTANCE_COUNT:
      Printf(text, " %u", w0);
      break;
   case SM4_OPCODE_DCL_INPUT_PS:
   case SM4_OPCODE_DCL_INPUT_PS_SGV:
   case SM4_OPCODE_DCL_INPUT_PS_SIV:
      AppendName(text, ", ", w0, kInterpolations, COUNT_OF(kInterpolations),
                 "UNKNOWN_INTERPOLATION_%u");
      break;
   case SM4_OPCODE_DCL_INDEXABLE_TEMP:
      Printf(text, " %s[%u][%u].", "x", w0, inst->w1);
      // The bound of 4 keeps the loop inside the component letters; a larger w2 prints all four
      // and then a question mark. With w0 = 3, w1 = 16 and w2 = 2 the tail is " x[3][16].xy".
      for (uint32 c = 0; c < inst->w2 && c < 4; c++) {
         DynBuf_Append(text, &kComponents[c], 1);
      }
      if (inst->w2 > 4) {
         DynBuf_Append(text, "?", 1);
      }
      break;
   case SM4_OPCODE_INTERFACE_CALL:
      Printf(text, "[%d]", (int)w0);
      break;
   case SM4_OPCODE_DCL_FUNCTION_BODY:
      Printf(text, " fb%d", (int)w0);
      break;
   case SM4_OPCODE_DCL_FUNCTION_TABLE:
      Printf(text, " ft%d = {", (int)w0);
      AppendIdList(text, "fb%d", (const uint32 *)SM4Instruction_GetPointer(inst, 2), inst->w1);
      DynBuf_Append(text, "}", 1);
      break;
   // w3 packs two numbers: the upper half is the first bracket and the lower half is the length of
   // the id list. With w1 = 1, w2 = 5 and w3 = 0x00020003 this prints " fp1[2][5] = {" and then
   // three ft ids.
   case SM4_OPCODE_DCL_INTERFACE:
      Printf(text, "%s fp%d[%d][%d] = {", w0 ? "_dynamicindexed" : "", (int)inst->w1,
             (int)(inst->w3 >> 16), (int)inst->w2);
      AppendIdList(text, "ft%d", (const uint32 *)SM4Instruction_GetPointer(inst, 4),
                   inst->w3 & 0xffff);
      DynBuf_Append(text, "}", 1);
      break;
   case SM4_OPCODE_DCL_TESS_DOMAIN:
      AppendName(text, " ", w0, kDomains, COUNT_OF(kDomains), "UNKNOWN_DOMAIN_%u");
      break;
   case SM4_OPCODE_DCL_TESS_PARTITIONING:
      AppendName(text, " ", w0, kPartitionings, COUNT_OF(kPartitionings),
                 "UNKNOWN_PARTITIONING_%u");
      break;
   case SM4_OPCODE_DCL_TESS_OUTPUT_PRIMITIVE:
      AppendName(text, " ", w0, kTessOutputs, COUNT_OF(kTessOutputs),
                 "UNKNOWN_TESS_OUTPUT_%u");
      break;
   case SM4_OPCODE_DCL_HS_MAX_TESSFACTOR: {
      float f;
      // For this opcode w0 carries the bits of a float, so they are copied over and not converted
      // as an integer would be.
      memcpy(&f, &inst->w0, sizeof f);
      Printf(text, " %.9g", f);
      break;
   }
   case SM4_OPCODE_DCL_THREAD_GROUP:
      Printf(text, " %u %u %u", w0, inst->w1, inst->w2);
      break;
   case SM4_OPCODE_DCL_UAV_TYPED:
      if (inst->w1) {
         DynBuf_Append(text, "_glc", 4);
      }
      AppendName(text, ", ", w0, kDimensions, COUNT_OF(kDimensions), "UNKNOWN_DIMENSION_%u");
      AppendName(text, ", {", inst->w2, kReturnTypes, COUNT_OF(kReturnTypes),
                 "UNKNOWN_RETURN_TYPE_%u");
      DynBuf_Append(text, "}", 1);
      break;
   case SM4_OPCODE_DCL_UAV_RAW:
      if (w0) {
         DynBuf_Append(text, "_glc", 4);
      }
      break;
   // This opcode is handled in two places: its flag bytes here, and w1 in AppendLastTail.
   case SM4_OPCODE_DCL_UAV_STRUCTURED:
      if (w0 & 0xff) {
         DynBuf_Append(text, "_glc", 4);
      }
      if ((w0 >> 8) & 0xff) {
         DynBuf_Append(text, "_opc", 4);
      }
      break;
   default:
      break;
   }
}

// Writes what must follow the resource dimension and return types that AppendInstruction adds
// after the first tail. A pixel shader input with a system value passes through both: w0 = 4 and
// systemValue = 1 print ", linearNoperspective" and then ", position".
void
AppendLastTail(DynBuf *text, const SM4Instruction *inst)
{
   switch (inst->opcode) {
   case SM4_OPCODE_DCL_TGSM_RAW:
      Printf(text, ", %u", inst->w0);
      break;
   case SM4_OPCODE_DCL_TGSM_STRUCTURED:
      Printf(text, ", %u, %u", inst->w0, inst->w1);
      break;
   case SM4_OPCODE_DCL_RESOURCE_STRUCTURED:
      Printf(text, ", %u", inst->w0);
      break;
   case SM4_OPCODE_DCL_UAV_STRUCTURED:
      Printf(text, ", %u", inst->w1);
      break;
   case SM4_OPCODE_DCL_INPUT_SGV:
   case SM4_OPCODE_DCL_INPUT_SIV:
   case SM4_OPCODE_DCL_INPUT_PS_SGV:
   case SM4_OPCODE_DCL_INPUT_PS_SIV:
   case SM4_OPCODE_DCL_OUTPUT_SGV:
   case SM4_OPCODE_DCL_OUTPUT_SIV:
      AppendName(text, ", ", inst->systemValue, kSystemValues, COUNT_OF(kSystemValues),
                 "UNKNOWN_SYSTEM_NAME_%u");
      break;
   default:
      break;
   }
}

void
AppendInstruction(DynBuf *text, const SM4Program *program, const SM4Instruction *inst)
{
   // The lookup also gets w0, not just the opcode. Without an entry there is neither a name nor a
   // number type for immediates, so the line ends after the raw opcode and the operands are left
   // out.
   const SM4OpcodeInfo *info = SM4Opcode_GetInfo(inst->opcode, inst->w0);
   if (info == NULL) {
      Printf(text, "UNKNOWN_OPCODE_%u\n", inst->opcode);
      return;
   }
   Printf(text, "%s", info->name);
   AppendOpcodeSuffix(text, inst);
   if (inst->texelOffset[0] != 0 || inst->texelOffset[1] != 0 || inst->texelOffset[2] != 0) {
      Printf(text, "_AOFFIMMI(%d, %d, %d)", inst->texelOffset[0], inst->texelOffset[1],
             inst->texelOffset[2]);
   }
   // Caps the operands at two destinations and five sources, whatever counts the instruction
   // carries.
   uint32 numDst = inst->numDst < 2 ? inst->numDst : 2;
   uint32 numSrc = inst->numSrc < 5 ? inst->numSrc : 5;
   for (uint32 i = 0; i < numDst + numSrc; i++) {
      DynBuf_Append(text, i == 0 ? " " : ", ", i == 0 ? 1 : 2);
      // One running index covers both lists, destinations first. With one destination and two
      // sources, i = 0 is destination 0, and i = 1 and 2 are sources 0 and 1.
      const SM4Operand *op =
         i < numDst ? SM4Instruction_Dst(inst, i) : SM4Instruction_Src(inst, i - numDst);
      AppendOperand(text, op, info->numberType);
   }
   AppendDeclarationTail(text, inst);
   // version is ten times the major number plus the minor one, so this means shader model 5.0 and
   // up.
   if (program->version >= 50) {
      if (inst->hasResourceDim) {
         AppendName(text, ", ", inst->resourceDim, kDimensions, COUNT_OF(kDimensions),
                    "UNKNOWN_DIMENSION_%u");
      }
      if (inst->hasReturnTypes) {
         AppendReturnTypes(text, inst->returnTypes);
      }
   }
   AppendLastTail(text, inst);
   DynBuf_Append(text, "\n", 1);
}

void
AppendSignatures(DynBuf *text, const char *title, const SM4SignatureEntry *entries,
                 uint32 count)
{
   // An empty or absent table leaves out its title as well.
   if (count == 0 || entries == NULL) {
      return;
   }
   Printf(text, "%s", title);
   for (uint32 i = 0; i < count; i++) {
      const SM4SignatureEntry *e = &entries[i];
      char name[64];
      // The longest system value name has 27 characters, so 64 bytes hold both the names and the
      // numbered fallback. The raw number is printed again in the line below, which keeps it
      // visible next to the name.
      if (e->semanticName < COUNT_OF(kSystemValues)) {
         Str_Snprintf(name, sizeof name, "%s", kSystemValues[e->semanticName]);
      } else {
         Str_Snprintf(name, sizeof name, "UNKNOWN_SYSTEM_NAME_%u", e->semanticName);
      }
      Printf(text,
             "  %35s: registerIndex=%u, semanticName=%2u, mask=0x%x, componentType=%u, "
             "minPrecision=%u\n",
             name, e->registerIndex, e->semanticName, e->mask, e->componentType,
             e->minPrecision);
   }
}

} // namespace

// Returns text that the caller must release with free(), as ShaderDump_LogSM4 does. Signatures
// come first, then the stage and version line such as ps_5_0, then the instructions counted by
// numInstructions.
char *
ShaderDump_DumpSM4(const SM4Program *program)
{
   ASSERT(program != NULL);
   DynBuf text;
   DynBuf_Init(&text);

   AppendSignatures(&text, "input signatures:\n", program->inputSignatures,
                    program->numInputSignatures);
   AppendSignatures(&text, "output signatures:\n", program->outputSignatures,
                    program->numOutputSignatures);
   AppendSignatures(&text, "patch constant signatures:\n", program->patchConstantSignatures,
                    program->numPatchConstantSignatures);
   if (program->stage < COUNT_OF(kStageNames)) {
      Printf(&text, "%s", kStageNames[program->stage]);
   } else {
      Printf(&text, "_UNKNOWN_SHADER_TYPE_%u", program->stage);
   }
   Printf(&text, "_%u_%u\n", program->version / 10, program->version % 10);
   for (uint32 i = 0; i < program->numInstructions; i++) {
      AppendInstruction(&text, program, &program->instructions[i]);
   }
   return DynBuf_DetachString(&text);
}

void
ShaderDump_LogSM4(const SM4Program *program)
{
   char *text = ShaderDump_DumpSM4(program);
   ASSERT(text != NULL);
   size_t length = strlen(text);
   if (length > Log_MaxLineLength()) {
      const char *line = text;
      while (*line != '\0') {
         const char *newline = strchr(line, '\n');
         // The precision passed to %.*s limits the output to this line, so the text needs neither
         // copying nor cutting.
         int n = newline != NULL ? (int)(newline - line) : (int)strlen(line);
         Log("%.*s\n", n, line);
         // Steps over the newline if there was one. A last line without it stops on the
         // terminator, which ends the loop; stepping one further would read past the text.
         line += n + (newline != NULL ? 1 : 0);
      }
   } else {
      // Passed as an argument and not as the format, so a percent sign in the text could not be
      // taken for a conversion. No newline is added because the dump already ends in one.
      Log("%s", text);
   }
   free(text);
}

#endif
