/*
 * zngiDump.cpp --
 *
 *    Text form of ZNGI programs (see public/zngiDump.h).
 */
#include "public/zngiDump.h"

#include "base/log.h"
#include "base/str.h"
#include "base/util.h"
#include "lib/zngi/zngiOpcodes.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

#ifdef QEL_DEBUG

// Renders a ZNGI token program as readable text. ZNGIDump_ProgramEx fills a context's visitor with
// the callbacks below and hands it to ZNGIIterate_Program; each callback casts the visitor back to
// its context and appends to the shared text buffer, which is finally detached as the returned
// string. The instruction number and the indent also live in the context and carry over from one
// instruction to the next. Enum values become words through tables indexed by value. Apart from
// creating and destroying a context, the code is built only with QEL_DEBUG.
#define NAMES(t) t, (uint32)ARRAYSIZE(t)

const char *const kKindNames[] = {"VERT", "FRAG", "GEOM", "HULL", "DOMA", "COMP"};

const char *const kSectionNames[] = {"DEFAULT", "HS_DECLS", "HS_CONTROL_POINT_PHASE",
                                     "HS_FORK_PHASE", "HS_JOIN_PHASE"};

// A register file's number is its position in this table. The static_assert below checks the count
// but not the order, so a new file needs its name at the same place as its enum value.
const char *const kFileNames[] = {
   "NULL",
   "CONST",
   "IN",
   "OUT",
   "TEMP",
   "SAMP",
   "IMM",
   "IMMX",
   "TEMPX",
   "RES",
   "CONSTINT",
   "CONSTBOOL",
   "CB",
   "PRIMID",
   "CONSTSCRATCH",
   "OUTDEPTH",
   "RASTERIZER",
   "OUTPUT_COVERAGE_MASK",
   "OUTPUT_CONTROL_POINT_ID",
   "INPUT_FORK_INSTANCE_ID",
   "INPUT_DOMAIN_POINT",
   "INPUT_CONTROL_POINT",
   "STREAM",
   "INPUT_GS_INSTANCE_ID",
   "INPUT_PATCH_CONSTANT",
   "UAV",
   "INPUT_COVERAGE_MASK",
   "INPUT_JOIN_INSTANCE_ID",
   "OUTPUT_CONTROL_POINT",
   "OUTPUT_DEPTH_GREATER_EQUAL",
   "OUTPUT_DEPTH_LESS_EQUAL",
   "INPUT_THREAD_ID",
   "INPUT_THREAD_GROUP_ID",
   "INPUT_THREAD_ID_IN_GROUP",
   "INPUT_THREAD_ID_IN_GROUP_FLATTENED",
   "THREAD_GROUP_SHARED_MEMORY",
   "FUNCTION_BODY",
   "FUNCTION_TABLE",
   "INTERFACE",
   "THIS_POINTER",
};
static_assert(ARRAYSIZE(kFileNames) == ZNGI_NUM_FILES);

// ZNGI_SEM_NONE serves as the count here and has no name of its own; a value from there up is
// printed as a number.
const char *const kSemanticNames[] = {
   "POSITION",
   "COLOR",
   "FOG",
   "PSIZE",
   "GENERIC",
   "NORMAL",
   "PRIM_ID",
   "INSTANCEID",
   "BLENDWEIGHT",
   "BLENDINDICES",
   "TANGENT",
   "BINORMAL",
   "TESSFACTOR",
   "DEPTH",
   "SAMPLE",
   "VIEWPORTINDEX",
   "VERTEXID",
   "LAYER",
   "CLIP_DISTANCE",
   "CULL_DISTANCE",
   "IS_FRONTFACE",
   "FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR",
   "FINAL_QUAD_V_EQ_0_EDGE_TESSFACTOR",
   "FINAL_QUAD_U_EQ_1_EDGE_TESSFACTOR",
   "FINAL_QUAD_V_EQ_1_EDGE_TESSFACTOR",
   "FINAL_QUAD_U_INSIDE_TESSFACTOR",
   "FINAL_QUAD_V_INSIDE_TESSFACTOR",
   "FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR",
   "FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR",
   "FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR",
   "FINAL_TRI_INSIDE_TESSFACTOR",
   "FINAL_LINE_DETAIL_TESSFACTOR",
   "FINAL_LINE_DENSITY_TESSFACTOR",
};
static_assert(ARRAYSIZE(kSemanticNames) == ZNGI_SEM_NONE);

const char *const kInterpNames[] = {
   "CONSTANT",      "LINEAR",               "PERSPECTIVE",        "LINEAR_CENTROID",
   "LINEAR_SAMPLE", "PERSPECTIVE_CENTROID", "PERSPECTIVE_SAMPLE",
};

const char *const kResDimNames[] = {
   "UNKNOWN", "1D",      "2D",        "3D",        "CUBE",       "1DARRAY",          "2DARRAY",
   "BUFFER",  "2DMS",    "2DMSARRAY", "CUBEARRAY", "RAW_BUFFER", "STRUCTURED_BUFFER",
};

const char *const kReturnTypeNames[] = {
   "UNORM", "SNORM", "SINT", "UINT", "FLOAT", "MIXED", "DOUBLE", "CONTINUED", "UNUSED",
};

const char *const kResKindNames[] = {"TYPED", "RAW", "STRUCTURED"};

const char *const kImmTypeNames[] = {"FLT32", "UINT32", "INT32", "BOOL", "ARRAY32", "DOUBLE"};

// The patch names follow five plain primitives, so PATCH_n sits at index n + 4: PATCH_1 is 5 and
// PATCH_32 is 36.
const char *const kPrimitiveNames[] = {
   "POINT",    "LINE",     "TRIANGLE", "LINE_ADJACENCY", "TRIANGLE_ADJACENCY",
   "PATCH_1",  "PATCH_2",  "PATCH_3",  "PATCH_4",        "PATCH_5",
   "PATCH_6",  "PATCH_7",  "PATCH_8",  "PATCH_9",        "PATCH_10",
   "PATCH_11", "PATCH_12", "PATCH_13", "PATCH_14",       "PATCH_15",
   "PATCH_16", "PATCH_17", "PATCH_18", "PATCH_19",       "PATCH_20",
   "PATCH_21", "PATCH_22", "PATCH_23", "PATCH_24",       "PATCH_25",
   "PATCH_26", "PATCH_27", "PATCH_28", "PATCH_29",       "PATCH_30",
   "PATCH_31", "PATCH_32",
};
static_assert(ARRAYSIZE(kPrimitiveNames) == ZNGI_PRIM_PATCH_32 + 1);

const char *const kTopologyNames[] = {"POINTS", "LINE_STRIP", "TRIANGLE_STRIP"};
const char *const kStreamNames[] = {"STREAM_0", "STREAM_1", "STREAM_2", "STREAM_3"};
const char *const kTessDomainNames[] = {"ISOLINE", "TRI", "QUAD"};
const char *const kPartitioningNames[] = {"INTEGER", "POW2", "FRACTIONAL_ODD",
                                          "FRACTIONAL_EVEN"};
const char *const kTessOutputNames[] = {"POINT", "LINE", "TRIANGLE_CW", "TRIANGLE_CCW"};

const char *const kPropertyNames[] = {
   "GS_INPUT_PRIMITIVE",
   "GS_OUTPUT_PRIMITIVE",
   "GS_MAX_OUTPUT_VERTICES",
   "INDEX_RANGE",
   "FS_KIND",
   "INPUT_CONTROL_POINT_COUNT",
   "OUTPUT_CONTROL_POINT_COUNT",
   "TESS_DOMAIN",
   "TESS_PARTITIONING",
   "TESS_OUTPUT_PRIMITIVE",
   "HS_MAX_TESS_FACTOR",
   "HS_FORK_INSTANCE_COUNT",
   "HS_JOIN_INSTANCE_COUNT",
   "GS_INSTANCE_COUNT",
   "REFACTORING_ALLOWED",
   "ENABLE_RAW_AND_STRUCTURED_BUFFERS",
   "ENABLE_DOUBLE_PRECISION_FLOAT_OPS",
   "FORCE_EARLY_DEPTH_STENCIL",
   "THREAD_GROUP_COUNT",
};
static_assert(ARRAYSIZE(kPropertyNames) == ZNGI_NUM_PROPERTIES);

/* The published Direct3D 10 system-value name numbering. */
const char *const kSystemValueNames[] = {
   "UNDEFINED",
   "POSITION",
   "CLIP_DISTANCE",
   "CULL_DISTANCE",
   "RENDER_TARGET_ARRAY_INDEX",
   "VIEWPORT_ARRAY_INDEX",
   "VERTEX_ID",
   "PRIMITIVE_ID",
   "INSTANCE_ID",
   "IS_FRONT_FACE",
   "SAMPLE_INDEX",
   "FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR",
   "FINAL_QUAD_V_EQ_0_EDGE_TESSFACTOR",
   "FINAL_QUAD_U_EQ_1_EDGE_TESSFACTOR",
   "FINAL_QUAD_V_EQ_1_EDGE_TESSFACTOR",
   "FINAL_QUAD_U_INSIDE_TESSFACTOR",
   "FINAL_QUAD_V_INSIDE_TESSFACTOR",
   "FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR",
   "FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR",
   "FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR",
   "FINAL_TRI_INSIDE_TESSFACTOR",
   "FINAL_LINE_DETAIL_TESSFACTOR",
   "FINAL_LINE_DENSITY_TESSFACTOR",
};

const char kComponents[] = "xyzw";

// The callbacks receive just the visitor, and this cast recovers the context around it. It holds
// as long as visitor stays the first member of ZNGIDumpContext.
ZNGIDumpContext *
Ctx(ZNGIVisitor *visitor)
{
   return reinterpret_cast<ZNGIDumpContext *>(visitor);
}

void
Newline(ZNGIDumpContext *ctx)
{
   ZNGIDump_Append(ctx, "\n");
}

/* A signed 4-bit texel offset. */
int32
Offset4(uint32 word, uint32 shift)
{
   // Moves the 4-bit field to the top of the word and shifts it back as a signed value, which
   // copies its sign bit down: 0x7 gives 7, 0x8 gives -8 and 0xF gives -1.
   return (int32)(((word >> shift) & 0xFu) << 28) >> 28;
}

/*
 * One index: its value, or the index register (file, its own outer
 * index, its index and component) with the immediate offset.
 */
void
AppendIndex(ZNGIDumpContext *ctx, int32 value, Bool relative, uint32 rel, uint32 further)
{
   // A plain index prints as its number. A relative one prints the index register and then the
   // offset, so file TEMP, index 2, component x and value 3 give "TEMP[2].x+3".
   if (!relative) {
      ZNGIDump_Printf(ctx, "%d", value);
      return;
   }
   ZNGIDump_AppendName(ctx, ZNGI_REL_FILE(rel), NAMES(kFileNames));
   // The index register may itself have two dimensions. Its outer index lies in the high half of
   // the further word and is printed first, matching the order AppendRegister uses.
   if (rel & ZNGI_REL_HAS_FURTHER) {
      ZNGIDump_Printf(ctx, "[%d]", ZNGI_HIGH_INDEX(further));
   }
   ZNGIDump_Printf(ctx, "[%d].%c", ZNGI_REL_INDEX(rel), kComponents[ZNGI_REL_COMPONENT(rel)]);
   // A negative number brings its own minus sign, so just the positive case adds a plus; a zero
   // offset is left out.
   if (value > 0) {
      ZNGIDump_Printf(ctx, "+%d", value);
   } else if (value < 0) {
      ZNGIDump_Printf(ctx, "%d", value);
   }
}

/*
 * file, [outer], [index 0]; the words after the first (and modifier) word
 * in the parser's order: rel0, its further word, index1, rel1, its further.
 */
void
AppendRegister(ZNGIDumpContext *ctx, uint32 file, int32 index0, Bool rel0, Bool hasIndex1,
               const uint32 *more)
{
   // The operand words are read at fixed slots, whether or not the operand uses them: more[0] and
   // more[1] in each case, more[2] to more[4] with a second index. The second index is the outer
   // dimension and is printed first, so index1 = 1 and index0 = 5 in file CB give "CB[1][5]".
   ZNGIDump_AppendName(ctx, file, NAMES(kFileNames));
   if (hasIndex1) {
      uint32 second = more[2];
      ZNGIDump_Append(ctx, "[");
      AppendIndex(ctx, ZNGI_HIGH_INDEX(second), (second & ZNGI_INDEX1_REL) != 0, more[3], more[4]);
      ZNGIDump_Append(ctx, "]");
   }
   ZNGIDump_Append(ctx, "[");
   AppendIndex(ctx, index0, rel0, more[0], more[1]);
   ZNGIDump_Append(ctx, "]");
}

// The register words follow the first word directly, as a destination has no modifier word. A
// partial write mask ends the text, as in "TEMP[3].xy"; a full one is left out by ZNGIDump_Mask.
void
AppendDest(ZNGIDumpContext *ctx, const uint32 *dst)
{
   uint32 first = dst[ZNGI_DST_WORD_FIRST];
   AppendRegister(ctx, ZNGI_DST_FILE(first), ZNGI_DST_INDEX0(first), (first & ZNGI_DST_REL0) != 0,
                  (first & ZNGI_DST_HAS_INDEX1) != 0, &dst[ZNGI_DST_WORD_REL0]);
   ZNGIDump_Mask(ctx, ZNGI_DST_MASK(first));
}

// Negation applies after the absolute value, so the minus sign goes outside the bars:
// "-|TEMP[0].x|". The swizzle stays inside them, which is why the closing bar is written last.
void
AppendSource(ZNGIDumpContext *ctx, const uint32 *src)
{
   uint32 first = src[ZNGI_SRC_WORD_FIRST];
   uint32 mod = src[ZNGI_SRC_WORD_MODIFIER];
   Bool abs = (first & ZNGI_SRC_ABS) != 0;
   if (mod & ZNGI_MOD_NEGATE) {
      ZNGIDump_Append(ctx, "-");
   }
   if (abs) {
      ZNGIDump_Append(ctx, "|");
   }
   ZNGIDump_Register(ctx, src);
   // The swizzle holds two bits per component with the first in the lowest bits: 0x1B reads 3, 2,
   // 1, 0 and prints ".wzyx". A selected single component prints one letter, and the identity
   // swizzle prints nothing.
   uint32 swz = ZNGI_SRC_SWIZZLE(first);
   if (mod & ZNGI_MOD_SELECT) {
      ZNGIDump_Printf(ctx, ".%c", kComponents[swz & 3u]);
   } else if (swz != ZNGI_SWIZZLE_XYZW) {
      ZNGIDump_Printf(ctx, ".%c%c%c%c", kComponents[swz & 3u], kComponents[(swz >> 2) & 3u],
                      kComponents[(swz >> 4) & 3u], kComponents[(swz >> 6) & 3u]);
   }
   if (abs) {
      ZNGIDump_Append(ctx, "|");
   }
}

// Nine significant digits are enough to recover the same 32-bit float from the text. NaN and
// infinity print their bits instead, since the sign and payload would be lost otherwise:
// 0x7F800000 gives "Inf(2139095040u)".
void
AppendFloat(ZNGIDumpContext *ctx, uint32 bits)
{
   float f;
   memcpy(&f, &bits, sizeof f);
   if (std::isnan(f)) {
      ZNGIDump_Printf(ctx, "NaN(%uu)", bits);
   } else if (std::isinf(f)) {
      ZNGIDump_Printf(ctx, "Inf(%uu)", bits);
   } else {
      ZNGIDump_Printf(ctx, "%.9g", (double)f);
   }
}

// Writes a braced list such as " = {3, 7}"; with n = 0 the braces are empty and ids is not read.
void
AppendIds(ZNGIDumpContext *ctx, const uint32 *ids, uint32 n)
{
   ZNGIDump_Append(ctx, " = {");
   for (uint32 i = 0; i < n; i++) {
      ZNGIDump_Printf(ctx, i == 0 ? "%u" : ", %u", ids[i]);
   }
   ZNGIDump_Append(ctx, "}");
}

#endif /* QEL_DEBUG */

}  // namespace


// Allocates a zeroed context for a caller that drives the callbacks itself; it is released with
// ZNGIDump_DestroyContext. Without QEL_DEBUG the callback pointers stay NULL. The instruction
// number and indent start at zero through the calloc.
ZNGIDumpContext *
ZNGIDump_CreateContext(uint32 kind)
{
   ZNGIDumpContext *ctx = (ZNGIDumpContext *)UtilSafeCalloc1(1, sizeof(ZNGIDumpContext));
   DynBuf_Init(&ctx->text);
#ifdef QEL_DEBUG
   ctx->visitor.header = ZNGIDump_Header;
   ctx->visitor.instruction = ZNGIDump_Instruction;
   ctx->visitor.dcl = ZNGIDump_Dcl;
   ctx->visitor.imm = ZNGIDump_Imm;
   ctx->visitor.property = ZNGIDump_Property;
   ctx->visitor.section = ZNGIDump_Section;
#endif
   ctx->visitor.shaderKind = kind;
   return ctx;
}


void
ZNGIDump_DestroyContext(ZNGIDumpContext *context)
{
   // NULL is accepted, so a caller can clean up without testing. The text buffer is released
   // before the context that holds it.
   if (context == NULL) {
      return;
   }
   DynBuf_Destroy(&context->text);
   free(context);
}


#ifdef QEL_DEBUG

/*
 * Whole programs.
 */

char *
ZNGIDump_ProgramEx(const uint32 *words, const ZNGIGuestSignature *signature)
{
   if (words == NULL) {
      return NULL;
   }
   ZNGIDumpContext ctx;
   // The context can live on the stack because just its text outlives the call. Clearing it first
   // gives zero counters, and a signature pointer of NULL makes ZNGIDump_Header skip the signature
   // lines.
   memset(&ctx, 0, sizeof ctx);
   ctx.visitor.header = ZNGIDump_Header;
   ctx.visitor.instruction = ZNGIDump_Instruction;
   ctx.visitor.dcl = ZNGIDump_Dcl;
   ctx.visitor.imm = ZNGIDump_Imm;
   ctx.visitor.property = ZNGIDump_Property;
   ctx.visitor.section = ZNGIDump_Section;
   ctx.signature = signature;
   DynBuf_Init(&ctx.text);
   ZNGIIterate_Program(words, &ctx.visitor);
   // The caller owns the returned string and releases it with free, as ZNGIDump_Log does.
   return DynBuf_DetachString(&ctx.text);
}


char *
ZNGIDump_ToString(const uint32 *words)
{
   return ZNGIDump_ProgramEx(words, NULL);
}


void
ZNGIDump_Log(const uint32 *words)
{
   char *text = ZNGIDump_ToString(words);
   ASSERT(text != NULL);
   if (text != NULL) {
      ZNGIDump_LogText(text);
      free(text);
   }
}


void
ZNGIDump_LogText(const char *text)
{
   // Text that fits in one log line goes out in a single call. Longer text is cut at its newlines,
   // since a whole program can exceed the limit of one call.
   size_t length = strlen(text);
   if (length <= Log_MaxLineLength()) {
      Log("%s", text);
      return;
   }
   const char *p = text;
   while (*p != '\0') {
      const char *nl = strchr(p, '\n');
      // The newline stays with its line, so "a\nbc" is logged as "a\n" and then "bc". The last
      // piece may have no newline and runs to the end of the text; n is at least 1, so the loop
      // advances.
      size_t n = nl != NULL ? (size_t)(nl - p) + 1 : strlen(p);
      Log("%.*s", (int)n, p);
      p += n;
   }
}


/*
 * Pieces.
 */

void
ZNGIDump_Append(ZNGIDumpContext *context, const char *text)
{
   DynBuf_Append(&context->text, text, strlen(text));
}


void
ZNGIDump_Printf(ZNGIDumpContext *context, const char *fmt, ...)
{
   // One formatted piece has to fit in these 256 bytes with its terminator. Text of unknown length
   // belongs in ZNGIDump_Append, which has no such limit.
   char buf[256];
   va_list args;
   va_start(args, fmt);
   Str_Vsnprintf(buf, sizeof buf, fmt, args);
   va_end(args);
   ZNGIDump_Append(context, buf);
}


// Looks a value up in a table; NAMES supplies both the table and its count, so it needs a real
// array and not a pointer. A value past the end prints as a number, which keeps unknown encodings
// visible in the dump and the read inside the table.
void
ZNGIDump_AppendName(ZNGIDumpContext *context, uint32 value, const char *const *names,
                    uint32 count)
{
   if (value < count) {
      ZNGIDump_Printf(context, "%s", names[value]);
   } else {
      ZNGIDump_Printf(context, "%u", value);
   }
}


// Bit c of the mask stands for component c, so mask 5 prints ".xz". Bits above the low four are
// dropped first. A full mask prints nothing, while an empty one leaves a lone "." to show that no
// component is set.
void
ZNGIDump_Mask(ZNGIDumpContext *context, uint32 mask)
{
   mask &= ZNGI_MASK_XYZW;
   if (mask == ZNGI_MASK_XYZW) {
      return;
   }
   // Room for the dot, four components and the terminator.
   char buf[6];
   uint32 n = 0;
   buf[n++] = '.';
   for (uint32 c = 0; c < 4; c++) {
      if (mask & (1u << c)) {
         buf[n++] = kComponents[c];
      }
   }
   buf[n] = '\0';
   ZNGIDump_Append(context, buf);
}


// Prints a source's file and indices without its swizzle or modifiers. AppendSource puts those
// around it, and the function body form of BGNSUB uses it bare. The relative words start after the
// modifier word, unlike in a destination.
void
ZNGIDump_Register(ZNGIDumpContext *context, const uint32 *src)
{
   uint32 first = src[ZNGI_SRC_WORD_FIRST];
   AppendRegister(context, ZNGI_SRC_FILE(first), ZNGI_SRC_INDEX0(first),
                  (first & ZNGI_SRC_REL0) != 0, (first & ZNGI_SRC_HAS_INDEX1) != 0,
                  &src[ZNGI_SRC_WORD_REL0]);
}


// Prints the four words of an immediate register as values of the given type. A double takes two
// words, so the loop stops after two values. The caller guarantees four readable words whatever
// the type.
void
ZNGIDump_ImmValues(ZNGIDumpContext *context, const uint32 *words, uint32 type)
{
   for (uint32 i = 0; i < 4; i++) {
      if (type == ZNGI_IMM_DOUBLE && i >= 2) {
         break;
      }
      if (i > 0) {
         ZNGIDump_Append(context, ", ");
      }
      switch (type) {
      case ZNGI_IMM_FLT32:
         AppendFloat(context, words[i]);
         break;
      case ZNGI_IMM_UINT32:
         ZNGIDump_Printf(context, "%u", words[i]);
         break;
      case ZNGI_IMM_INT32:
         ZNGIDump_Printf(context, "%d", (int32)words[i]);
         break;
      case ZNGI_IMM_BOOL:
         ZNGIDump_Append(context, words[i] != 0 ? "true" : "false");
         break;
      case ZNGI_IMM_DOUBLE: {
         // The low word comes first, the order ZNGIEmit_ImmDouble writes: words 0 and 0x3FF00000
         // make 1.0. The second value comes from words 2 and 3. Seventeen digits are enough to
         // recover the same double.
         uint64 bits = (uint64)words[2 * i] | (uint64)words[2 * i + 1] << 32;
         double d;
         memcpy(&d, &bits, sizeof d);
         ZNGIDump_Printf(context, "%.17g", d);
         break;
      }
      default:
         ASSERT(FALSE);
         ZNGIDump_Printf(context, "%u", words[i]);
         break;
      }
   }
}


// Writes one line per entry, such as "SIG IN[0].xy, POSITION". A NULL table counts as empty, even
// with a nonzero count.
void
ZNGIDump_Signature(ZNGIDumpContext *context, const char *prefix,
                   const SM4SignatureEntry *entries, uint32 count)
{
   for (uint32 i = 0; i < count && entries != NULL; i++) {
      const SM4SignatureEntry *e = &entries[i];
      ZNGIDump_Printf(context, "SIG %s[%u]", prefix, e->registerIndex);
      ZNGIDump_Mask(context, e->mask);
      // System values have their own numbering, apart from kSemanticNames: 2 is CLIP_DISTANCE here
      // and FOG there. Zero means that the register has no system value, so nothing is printed for
      // it.
      if (e->semanticName != 0) {
         ZNGIDump_Append(context, ", ");
         ZNGIDump_AppendName(context, e->semanticName, NAMES(kSystemValueNames));
      }
      Newline(context);
   }
}


/*
 * The callbacks.
 */

Bool
ZNGIDump_Header(ZNGIVisitor *visitor, const uint32 *words)
{
   UNUSED_PARAM(words);
   ZNGIDumpContext *ctx = Ctx(visitor);
   ASSERT(visitor->shaderKind < ZNGI_NUM_KINDS);
   ZNGIDump_AppendName(ctx, visitor->shaderKind, NAMES(kKindNames));
   Newline(ctx);
   // The signature comes from the caller and not from the program's words, so it is printed just
   // when one was given to ZNGIDump_ProgramEx. Its three tables keep the order inputs, patch
   // constants, outputs.
   const ZNGIGuestSignature *sig = ctx->signature;
   if (sig != NULL) {
      ZNGIDump_Signature(ctx, "IN", sig->inputs, sig->numInputs);
      ZNGIDump_Signature(ctx, "PC", sig->patchConstants, sig->numPatchConstants);
      ZNGIDump_Signature(ctx, "OUT", sig->outputs, sig->numOutputs);
   }
   return TRUE;
}


Bool
ZNGIDump_Section(ZNGIVisitor *visitor, const ZNGIToken *token)
{
   ZNGIDumpContext *ctx = Ctx(visitor);
   ZNGIDump_Append(ctx, "SECTION ");
   ZNGIDump_AppendName(ctx, ZNGI_SECTION_ID(token->word0), NAMES(kSectionNames));
   Newline(ctx);
   return TRUE;
}


Bool
ZNGIDump_Property(ZNGIVisitor *visitor, const ZNGIToken *token)
{
   ZNGIDumpContext *ctx = Ctx(visitor);
   uint32 id = ZNGI_PROP_ID(token->word0);
   const ZNGIPropertyToken *p = &token->property;
   ZNGIDump_Append(ctx, "PROPERTY ");
   ZNGIDump_AppendName(ctx, id, NAMES(kPropertyNames));
   // The property id decides how its values are shown: as a name, a float or a signed number. A
   // property without values ends after its name.
   if (p->valueCount != 0) {
      ZNGIDump_Append(ctx, " ");
      // An index range uses four values: a packed word with file, mask and the 2D flag, one or two
      // indices, and a length. With fewer values than that, the generic branch prints what is
      // there without reading past the end.
      if (id == ZNGI_PROP_INDEX_RANGE && p->valueCount >= 4) {
         uint32 v0 = p->values[0];
         Bool twoD = (v0 & ZNGI_INDEXRANGE_2D) != 0;
         // In the 2D form values[1] is the outer index and the start of the range moves to
         // values[2]; the length is in values[3] either way.
         uint32 first = twoD ? p->values[2] : p->values[1];
         ZNGIDump_AppendName(ctx, ZNGI_INDEXRANGE_FILE(v0), NAMES(kFileNames));
         ZNGIDump_Append(ctx, "[");
         if (twoD) {
            ZNGIDump_Printf(ctx, "%u][", p->values[1]);
         }
         // The upper bound is inclusive: a start of 4 and a length of 3 print "4..6]".
         ZNGIDump_Printf(ctx, "%u..%u]", first, first + p->values[3] - 1);
         ZNGIDump_Mask(ctx, ZNGI_INDEXRANGE_MASK(v0));
      } else {
         for (uint32 i = 0; i < p->valueCount; i++) {
            uint32 v = p->values[i];
            if (i > 0) {
               ZNGIDump_Append(ctx, ", ");
            }
            switch (id) {
            case ZNGI_PROP_GS_INPUT_PRIMITIVE:
               ZNGIDump_AppendName(ctx, v, NAMES(kPrimitiveNames));
               break;
            case ZNGI_PROP_GS_OUTPUT_PRIMITIVE:
               // The first value is the output topology, and the values after it are stream
               // numbers, so the two need different tables.
               if (i == 0) {
                  ZNGIDump_AppendName(ctx, v, NAMES(kTopologyNames));
               } else {
                  ZNGIDump_AppendName(ctx, v, NAMES(kStreamNames));
               }
               break;
            case ZNGI_PROP_TESS_DOMAIN:
               ZNGIDump_AppendName(ctx, v, NAMES(kTessDomainNames));
               break;
            case ZNGI_PROP_TESS_PARTITIONING:
               ZNGIDump_AppendName(ctx, v, NAMES(kPartitioningNames));
               break;
            case ZNGI_PROP_TESS_OUTPUT_PRIMITIVE:
               ZNGIDump_AppendName(ctx, v, NAMES(kTessOutputNames));
               break;
            // This value is the bit pattern of a float, so it is reinterpreted and not converted:
            // 0x42800000 prints as 64.
            case ZNGI_PROP_HS_MAX_TESS_FACTOR: {
               float f;
               memcpy(&f, &v, sizeof f);
               ZNGIDump_Printf(ctx, "%.9g", (double)f);
               break;
            }
            default:
               ZNGIDump_Printf(ctx, "%d", (int32)v);
               break;
            }
         }
      }
   }
   Newline(ctx);
   return TRUE;
}


Bool
ZNGIDump_Imm(ZNGIVisitor *visitor, const ZNGIToken *token)
{
   ZNGIDumpContext *ctx = Ctx(visitor);
   uint32 type = ZNGI_IMM_TYPE(token->word0);
   const ZNGIImmToken *imm = &token->imm;
   ZNGIDump_Append(ctx, "IMM ");
   ZNGIDump_AppendName(ctx, type, NAMES(kImmTypeNames));
   ZNGIDump_Append(ctx, " {");
   if (type == ZNGI_IMM_ARRAY32) {
      // Arrays print in rows of four words on lines of their own. The inner bound also checks
      // valueCount, so six values give a row of four and a row of two.
      for (uint32 i = 0; i < imm->valueCount; i += 4) {
         ZNGIDump_Append(ctx, "\n {");
         for (uint32 k = i; k < i + 4 && k < imm->valueCount; k++) {
            ZNGIDump_Printf(ctx, k == i ? "%u" : ", %u", imm->values[k]);
         }
         ZNGIDump_Append(ctx, "}");
      }
      ZNGIDump_Append(ctx, " }");
   } else {
      ASSERT(imm->valueCount == 4);
      // ZNGIDump_ImmValues reads four words, so a shorter token prints empty braces.
      if (imm->valueCount >= 4) {
         ZNGIDump_ImmValues(ctx, imm->values, type);
      }
      ZNGIDump_Append(ctx, "}");
   }
   Newline(ctx);
   return TRUE;
}


// Builds the line from left to right: file, dimensions, register range, mask, semantic, then the
// details that belong to the file, and last the flags. An example is "DCL OUT[0..1].xy,
// GENERIC[0]". Which fields of the token are read depends on the file and the bits of word0, so a
// new field needs the matching test.
Bool
ZNGIDump_Dcl(ZNGIVisitor *visitor, const ZNGIToken *token)
{
   ZNGIDumpContext *ctx = Ctx(visitor);
   uint32 w0 = token->word0;
   const ZNGIDclToken *d = &token->dcl;
   uint32 file = ZNGI_DCL_FILE(w0);
   uint32 first = ZNGI_DCL_FIRST(d->word1);
   uint32 last = ZNGI_DCL_LAST(d->word1);

   ZNGIDump_Append(ctx, "DCL ");
   ZNGIDump_AppendName(ctx, file, NAMES(kFileNames));
   // Geometry shader inputs are arrays over the vertices of a primitive; the empty brackets stand
   // for that dimension, as in "IN[][0]".
   if (file == ZNGI_FILE_IN && visitor->shaderKind == ZNGI_KIND_GEOM) {
      ZNGIDump_Append(ctx, "[]");
   }
   if (w0 & ZNGI_DCL_HAS_DIM) {
      ZNGIDump_Printf(ctx, "[%u]", d->dimWord & 0xFFFFu);
   }
   ZNGIDump_Printf(ctx, "[%u", first);
   // Both ends are inclusive, and a single register prints without a range: first 0 and last 3
   // give "[0..3]", first and last both 2 give "[2]".
   if (last != first) {
      ZNGIDump_Printf(ctx, "..%u", last);
   }
   ZNGIDump_Append(ctx, "]");
   ZNGIDump_Mask(ctx, ZNGI_DCL_MASK(w0));
   if (w0 & ZNGI_DCL_HAS_SEMANTIC) {
      uint32 semantic = ZNGI_SEMWORD_SEMANTIC(d->semanticWord);
      uint32 index = ZNGI_SEMWORD_INDEX(d->semanticWord);
      ZNGIDump_Append(ctx, ", ");
      ZNGIDump_AppendName(ctx, semantic, NAMES(kSemanticNames));
      // Index 0 is implied for named semantics, so COLOR stands for the first and COLOR[1] for the
      // second. GENERIC has no meaning without its number and keeps it even at 0.
      if (index != 0 || semantic == ZNGI_SEM_GENERIC) {
         ZNGIDump_Printf(ctx, "[%u]", index);
      }
   }

   switch (file) {
   case ZNGI_FILE_RES: {
      uint32 r = d->resWord;
      uint32 kind = ZNGI_RESWORD_KIND(r);
      if (kind == ZNGI_RESKIND_RAW) {
         ZNGIDump_Append(ctx, ", RAW");
      } else if (kind == ZNGI_RESKIND_STRUCTURED) {
         ZNGIDump_Printf(ctx, ", STRUCTURED, %u", d->value0);
      } else {
         ZNGIDump_Append(ctx, ", TYPED");
      }
      uint32 dim = ZNGI_RESWORD_DIM(r);
      ZNGIDump_Append(ctx, ", ");
      ZNGIDump_AppendName(ctx, dim, NAMES(kResDimNames));
      // The sample count is shown just for the multisampled dimensions.
      if (dim == ZNGI_RESDIM_2DMS || dim == ZNGI_RESDIM_2DMSARRAY) {
         ZNGIDump_Printf(ctx, ", %u", ZNGI_RESWORD_SAMPLES(r));
      }
      uint32 ret[4];
      for (uint32 c = 0; c < 4; c++) {
         ret[c] = ZNGI_RESWORD_RETURN(r, c);
      }
      // Each component has its own return type. Four equal types shrink to one word, so "FLOAT"
      // stands for all components, while mixed types print four words in component order.
      if (ret[0] == ret[1] && ret[0] == ret[2] && ret[0] == ret[3]) {
         ZNGIDump_Append(ctx, ", ");
         ZNGIDump_AppendName(ctx, ret[0], NAMES(kReturnTypeNames));
      } else {
         for (uint32 c = 0; c < 4; c++) {
            ZNGIDump_Append(ctx, ", ");
            ZNGIDump_AppendName(ctx, ret[c], NAMES(kReturnTypeNames));
         }
      }
      break;
   }
   case ZNGI_FILE_UAV: {
      uint32 u = d->uavWord;
      uint32 kind = ZNGI_UAVWORD_KIND(u);
      ZNGIDump_Append(ctx, ", ");
      ZNGIDump_AppendName(ctx, kind, NAMES(kResKindNames));
      // A typed UAV has a dimension and one return type, where a resource has four; a structured
      // one prints value0 instead, and a raw one needs nothing more.
      if (kind == ZNGI_RESKIND_TYPED) {
         ZNGIDump_Append(ctx, ", ");
         ZNGIDump_AppendName(ctx, ZNGI_UAVWORD_DIM(u), NAMES(kResDimNames));
         ZNGIDump_Append(ctx, ", ");
         ZNGIDump_AppendName(ctx, ZNGI_UAVWORD_RETURN(u), NAMES(kReturnTypeNames));
      } else if (kind == ZNGI_RESKIND_STRUCTURED) {
         ZNGIDump_Printf(ctx, ", %u", d->value0);
      }
      if (u & ZNGI_UAVWORD_GLC) {
         ZNGIDump_Append(ctx, ", GLC");
      }
      if (u & ZNGI_UAVWORD_OPC) {
         ZNGIDump_Append(ctx, ", OPC");
      }
      break;
   }
   case ZNGI_FILE_THREAD_GROUP_SHARED_MEMORY:
      // Mode 0 has a single number; in other modes a second one follows it.
      if (d->tgsmMode == 0) {
         ZNGIDump_Printf(ctx, ", %u", d->value0);
      } else {
         ZNGIDump_Printf(ctx, ", %u, %u", d->value0, d->value1);
      }
      break;
   case ZNGI_FILE_FUNCTION_TABLE:
      // For a function table value0 holds the length of ids, while an interface keeps its length
      // in tableCount.
      AppendIds(ctx, d->ids, d->value0);
      break;
   case ZNGI_FILE_INTERFACE:
      ZNGIDump_Printf(ctx, "[%d][%d]%s", (int32)d->firstCount, (int32)d->secondCount,
                      d->flag != 0 ? "_DI" : "");
      AppendIds(ctx, d->ids, d->tableCount);
      break;
   default:
      break;
   }

   // The interpolation mode is printed just for fragment inputs, because other kinds and files do
   // not interpolate.
   if (file == ZNGI_FILE_IN && visitor->shaderKind == ZNGI_KIND_FRAG) {
      ZNGIDump_Append(ctx, ", ");
      ZNGIDump_AppendName(ctx, ZNGI_DCL_INTERP(w0), NAMES(kInterpNames));
   }
   if (w0 & ZNGI_DCL_COMPARISON) {
      ZNGIDump_Append(ctx, ", COMPARISON");
   }
   if (w0 & ZNGI_DCL_INVARIANT) {
      ZNGIDump_Append(ctx, ", INVARIANT");
   }
   uint32 cyl = ZNGI_DCL_CYLWRAP(w0);
   if (cyl != 0) {
      ZNGIDump_Append(ctx, ", CYLWRAP_");
      // Bit c selects component c, so a value of 3 prints "CYLWRAP_XY".
      for (uint32 c = 0; c < 4; c++) {
         if (cyl & (1u << c)) {
            ZNGIDump_Printf(ctx, "%c", "XYZW"[c]);
         }
      }
   }
   // Stream 0 is the default and is left out. The semantic flag is tested first because the stream
   // number is stored in the semantic word.
   if ((w0 & ZNGI_DCL_HAS_SEMANTIC) && ZNGI_SEMWORD_STREAM(d->semanticWord) != 0) {
      ZNGIDump_Append(ctx, ", ");
      ZNGIDump_AppendName(ctx, ZNGI_SEMWORD_STREAM(d->semanticWord), NAMES(kStreamNames));
   }
   Newline(ctx);
   return TRUE;
}


Bool
ZNGIDump_Instruction(ZNGIVisitor *visitor, const ZNGIToken *token)
{
   ZNGIDumpContext *ctx = Ctx(visitor);
   uint32 w0 = token->word0;
   const ZNGIInstructionToken *in = &token->instr;
   // Counts and flags are read from word0, and the extra words are consulted according to those
   // flags. The opcode table supplies the name and indentation; an opcode without an entry prints
   // as its number and leaves the indent as it was.
   uint32 opcode = ZNGI_INSTR_OPCODE(w0);
   const ZNGIOpcodeInfo *info = ZNGIOpcodes_GetInfo(opcode);

   /* Right-aligned in three columns (a space flag means nothing for %u). */
   ZNGIDump_Printf(ctx, "%3u: ", ctx->instructionNumber);
   if (info != NULL) {
      // The indent drops before the line is printed and rises after, so an opcode that does both
      // stands one step left of the blocks it separates. At indent 1, with 1 before and 1 after,
      // the line prints at 0 and the next at 1.
      ctx->indent -= ZNGI_OPINFO_INDENT_BEFORE(info->info);
   }
   for (int32 i = 0; i < ctx->indent; i++) {
      ZNGIDump_Append(ctx, "  ");
   }
   if (info != NULL) {
      ctx->indent += ZNGI_OPINFO_INDENT_AFTER(info->info);
      ZNGIDump_Append(ctx, info->name);
   } else {
      ZNGIDump_Printf(ctx, "%u", opcode);
   }
   if (opcode == ZNGI_OP_BREAKC || opcode == ZNGI_OP_UIF || opcode == ZNGI_OP_DISCARDC) {
      ZNGIDump_Append(ctx, (w0 & ZNGI_INSTR_TEST_NZ) ? "_NZ" : "_Z");
   }
   if (w0 & ZNGI_INSTR_SATURATE) {
      ZNGIDump_Append(ctx, "_SAT");
   }

   uint32 numDst = ZNGI_INSTR_NUM_DST(w0);
   uint32 numSrc = ZNGI_INSTR_NUM_SRC(w0);
   // Destinations and sources share this count, so the first operand of either sort follows a
   // space and the later ones a comma. Both loops are also capped at the size of the token's
   // arrays.
   uint32 operand = 0;
   for (uint32 i = 0; i < numDst && i < ZNGI_MAX_DST; i++) {
      ZNGIDump_Append(ctx, operand++ == 0 ? " " : ", ");
      AppendDest(ctx, in->dst[i]);
   }
   // A subroutine that is a function body names its register without swizzle or modifiers and
   // skips the normal source loop, as its one source is just the label.
   if (opcode == ZNGI_OP_BGNSUB && (w0 & ZNGI_INSTR_HAS_SYNC) &&
       (in->syncWord & ZNGI_SUBROUTINE_FUNCTION_BODY) && numSrc > 0) {
      ZNGIDump_Append(ctx, "_FUNCTION_BODY ");
      ZNGIDump_Register(ctx, in->src[0]);
   } else {
      for (uint32 i = 0; i < numSrc && i < ZNGI_MAX_SRC; i++) {
         ZNGIDump_Append(ctx, operand++ == 0 ? " " : ", ");
         AppendSource(ctx, in->src[i]);
      }
   }
   // The offsets are three signed 4-bit fields, x lowest: 0x01F prints "(-1,1,0)". Offsets that
   // are all zero print nothing, and ZNGIEmit_BeginInstruction stores no word for them either.
   if (in->offsetWord != 0) {
      ZNGIDump_Printf(ctx, ", (%d,%d,%d)", Offset4(in->offsetWord, 0), Offset4(in->offsetWord, 4),
                      Offset4(in->offsetWord, 8));
   }
   if (w0 & ZNGI_INSTR_HAS_RESOURCE_DIM) {
      ZNGIDump_Append(ctx, ", ");
      ZNGIDump_AppendName(ctx, in->resourceDimWord & 0xFu, NAMES(kResDimNames));
      if (w0 & ZNGI_INSTR_HAS_RETURN_TYPES) {
         for (uint32 c = 0; c < 4; c++) {
            ZNGIDump_Append(ctx, ", ");
            // Four bits per component with x lowest, as ZNGIEmit_BeginInstruction packs them.
            ZNGIDump_AppendName(ctx, (in->returnTypeWord >> (4 * c)) & 0xFu,
                                NAMES(kReturnTypeNames));
         }
      }
   }
   if (opcode == ZNGI_OP_SYNC && (w0 & ZNGI_INSTR_HAS_SYNC)) {
      static const char *const kSync[] = {"_UGLOBAL", "_UGROUP", "_G", "_T"};
      // Bit b selects the suffix at index b, and several may combine: 3 prints "_UGLOBAL_UGROUP".
      for (uint32 b = 0; b < 4; b++) {
         if (in->syncWord & (1u << b)) {
            ZNGIDump_Append(ctx, kSync[b]);
         }
      }
   }
   if (opcode == ZNGI_OP_CAL || opcode == ZNGI_OP_CALLC) {
      // The target is an instruction number and can be looked up in the column at the left of the
      // dump.
      ZNGIDump_Printf(ctx, " :%u", ZNGI_LABEL_TARGET(in->labelWord));
   }
   if (opcode == ZNGI_OP_IF || opcode == ZNGI_OP_ELSE || opcode == ZNGI_OP_BGNLOOP) {
      ctx->blockCount += 3;
   }
   Newline(ctx);
   // Numbering starts at 0 and counts instructions alone, not declarations or other tokens.
   // ZNGIEmit_DefineLabel numbers targets the same way, so this has to advance once per
   // instruction.
   ctx->instructionNumber++;
   return TRUE;
}

#endif /* QEL_DEBUG */
