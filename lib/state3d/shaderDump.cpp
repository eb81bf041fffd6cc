/*
 * Shader model 1 to 3 token streams as assembly-like text, and the known
 * guest pixel shaders.
 *
 * The dump never fails on content: unknown opcodes, registers and
 * modifiers print "???" forms or nothing, and reading past the end yields
 * the token 0.
 */
#include "lib/state3d/shaderDump.h"

#include "base/log.h"
#include "base/util.h"
#include "public/shaderParseSM3.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

/*
 * The known shaders: {tokens, dword count, id}. The token streams of the
 * recognised programs are not part of this build, so the tables are empty
 * and the lookup finds nothing.
 */
struct ShaderDumpKnownShader {
   const uint32 *tokens;
   // Counted in 32-bit tokens, not bytes.
   uint32 dwordCount;
   // Must not be 0, which the lookup returns for no match.
   uint32 id;
};

static const ShaderDumpKnownShader *const kKnownPS40 = NULL;
static const uint32 kNumKnownPS40 = 0;
static const ShaderDumpKnownShader *const kKnownPS20 = NULL;
static const uint32 kNumKnownPS20 = 0;

// Matches a whole stream exactly, by a linear search of the table for the given shader model. With
// a count of 0 the loop never runs, so the NULL table is not dereferenced.
uint32
ShaderDump_LookupKnownShader(const uint32 *tokens, uint32 dwordCount, Bool isSM2)
{
   const ShaderDumpKnownShader *table = isSM2 ? kKnownPS20 : kKnownPS40;
   uint32 n = isSM2 ? kNumKnownPS20 : kNumKnownPS40;
   for (uint32 i = 0; i < n; i++) {
      // Comparing the lengths first keeps memcmp within both streams.
      if (table[i].dwordCount == dwordCount &&
          memcmp(table[i].tokens, tokens, (size_t)dwordCount * 4) == 0) {
         return table[i].id;
      }
   }
   return 0;
}

#ifdef QEL_DEBUG

namespace {

// Carries one dump from start to finish. The decoders take tokens from cur through Next, in stream
// order, and add their text through Append; ShaderDump_DumpSM3 sets the fields up and copies the
// text out at the end.
struct DumpState {
   const uint32 *cur;
   // One past the last token; cur never moves beyond it.
   const uint32 *end;
   // The whole first token. Its upper half tells pixel from vertex shaders and its lower half is
   // the model, such as 0x0300.
   uint32 version;
   bool isPixel;
   // Block depth, at two spaces a level. Signed, because a closing instruction without an opener
   // takes it below 0.
   int32 indent;
   std::string text;
};

// Formats into a fixed buffer, so one call adds at most 255 characters and cuts the rest. Longer
// output has to be split over several calls.
void PRINTF_DECL(2, 3)
Append(DumpState *d, const char *fmt, ...)
{
   char buf[256];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(buf, sizeof buf, fmt, ap);
   va_end(ap);
   d->text += buf;
}

// At the end of the stream it returns 0 and stays put, so a truncated instruction still decodes,
// with zero operands.
uint32
Next(DumpState *d)
{
   ASSERT(d->cur != NULL);
   if (d->cur >= d->end) {
      return 0;
   }
   return *d->cur++;
}

uint32
Model(const DumpState *d)
{
   return d->version & 0xffffu;
}

// The type is split in the token: bits 28 to 30 hold its low three bits, bits 11 and 12 its high
// two. For 0xA0000800 that is 2 plus 8, type 10, a sampler.
uint32
RegType(uint32 token)
{
   return ((token >> 28) & 0x7u) | ((token >> 8) & 0x18u);
}

// Inputs and constants may be indexed in all models, outputs only in vertex shaders from model 3.
bool
RelativeAllowed(uint32 type, const DumpState *d)
{
   return type == 1 || type == 2 || (type == 6 && !d->isPixel && Model(d) >= 0x300);
}

/* The register name, without modifiers or swizzle. */
void
AppendRegister(DumpState *d, uint32 token, bool hasRelToken, uint32 relToken)
{
   uint32 type = RegType(token);
   uint32 n = token & 0x7ffu;
   bool rel = (token & SM3_TOKEN_RELATIVE) != 0;
   const char *name = NULL;
   switch (type) {
   case 0:
      name = "r";
      break;
   case 1:
      name = "v";
      break;
   case 2:
      name = "c";
      break;
   case 3:
      name = d->isPixel ? (rel ? "t???" : "t") : "a";
      break;
   case 4:
      // The relative bit is tested first, since these registers have fixed names and cannot be
      // indexed.
      Append(d, "%s", rel || n > 2 ? "ro???" : n == 0 ? "oPos" : n == 1 ? "oFog" : "oPts");
      return;
   case 5:
      if (n > 1) {
         Append(d, "oD???");
         return;
      }
      name = "oD";
      break;
   case 6:
      name = (!d->isPixel && Model(d) >= 0x300) ? "o" : "oT";
      break;
   case 7:
      name = "i";
      break;
   case 8:
      name = "oC";
      break;
   case 9:
      Append(d, "%s", n == 0 && !rel ? "oDepth" : "oDepth???");
      return;
   case 10:
      name = "s";
      break;
   case 14:
      name = "b";
      break;
   case 15:
      Append(d, "%s", n == 0 && !rel ? "aL" : "aL???");
      return;
   case 17:
      Append(d, "%s", rel || n > 1 ? "misc???" : n == 0 ? "vPos" : "vFace");
      return;
   case 18:
      name = "l";
      break;
   case 19:
      name = "p";
      break;
   default:
      Append(d, "unk???");
      return;
   }
   if (!rel) {
      Append(d, "%s%u", name, n);
      return;
   }
   if (!RelativeAllowed(type, d)) {
      Append(d, "ERROR");
      return;
   }
   // The index register is either the loop counter or an address register. Older models set the
   // relative bit without a following token, so a0 is assumed: constant 12 prints as c[a0.x+12].
   if (hasRelToken && RegType(relToken) == 15) {
      Append(d, "%s[aL+%u]", name, n);
   } else {
      uint32 a = hasRelToken ? relToken & 0x7ffu : 0;
      Append(d, "%s[a%u.x+%u]", name, a, n);
   }
}

// Called straight after the opcode name, so the modifiers attach to it before the space and the
// register. Token 0x80130000 has bit 20 and write mask 3, which turns "mov" into "mov_sat r0.xy".
void
AppendDst(DumpState *d, uint32 token, bool hasRel, uint32 rel)
{
   if (token & (1u << 20)) {
      Append(d, "_sat");
   }
   if (token & (1u << 21)) {
      Append(d, "_pp");
   }
   if (token & (1u << 22)) {
      Append(d, "_centroid");
   }
   if (token & (1u << 23)) {
      Append(d, "_???");
   }
   // A signed 4-bit shift: 1 to 3 multiply by 2, 4 and 8, while 13 to 15 stand for -3 to -1 and
   // divide by 8, 4 and 2.
   switch ((token >> 24) & 0xfu) {
   case 0:
      break;
   case 1:
      Append(d, "_x2");
      break;
   case 2:
      Append(d, "_x4");
      break;
   case 3:
      Append(d, "_x8");
      break;
   case 13:
      Append(d, "_d8");
      break;
   case 14:
      Append(d, "_d4");
      break;
   case 15:
      Append(d, "_d2");
      break;
   default:
      Append(d, "_???");
      break;
   }
   Append(d, " ");
   AppendRegister(d, token, hasRel, rel);
   uint32 mask = (token >> 16) & 0xfu;
   if (mask != 0xf) {
      Append(d, ".");
      for (uint32 c = 0; c < 4; c++) {
         if (mask & (1u << c)) {
            Append(d, "%c", "xyzw"[c]);
         }
      }
   }
}

void
AppendSrc(DumpState *d, uint32 token, bool hasRel, uint32 rel)
{
   uint32 mod = (token >> 24) & 0xfu;
   // The negating modifiers; the rest of each one comes from kSuffix after the register. Modifier
   // 3 prints -r0_bias and 12 prints -r0_abs.
   if (mod == 1 || mod == 3 || mod == 5 || mod == 8 || mod == 12) {
      Append(d, "-");
   } else if (mod == 6) {
      Append(d, "1-");
   } else if (mod == 13) {
      Append(d, "!");
   }
   AppendRegister(d, token, hasRel, rel);
   static const char *const kSuffix[16] = {"",     "",     "_bias", "_bias", "_bx2", "_bx2",
                                           "",     "_x2",  "_x2",   "_dz",   "_dw",  "_abs",
                                           "_abs", "",     "_???",  "_???"};
   Append(d, "%s", kSuffix[mod]);
   uint32 swz = (token >> 16) & 0xffu;
   // 0xE4 selects x, y, z, w in order, the default, so it is not printed.
   if (swz == 0xE4) {
      return;
   }
   // Two bits per component, lowest first: 0x1B gives .wzyx, while 0x55 repeats one component and
   // is shortened to .y.
   uint32 s[4] = {swz & 3u, (swz >> 2) & 3u, (swz >> 4) & 3u, (swz >> 6) & 3u};
   if (s[0] == s[1] && s[1] == s[2] && s[2] == s[3]) {
      Append(d, ".%c", "xyzw"[s[0]]);
   } else {
      Append(d, ".%c%c%c%c", "xyzw"[s[0]], "xyzw"[s[1]], "xyzw"[s[2]], "xyzw"[s[3]]);
   }
}

void
AppendUsage(DumpState *d, uint32 usageToken)
{
   static const char *const kUsage[14] = {
      "_position", "_blendweight", "_blendindices", "_normal",  "_psize",
      "_texcoord", "_tangent",     "_binormal",     "_tessfactor", "_positiont",
      "_color",    "_fog",         "_depth",        "_sample"};
   uint32 usage = usageToken & 0x1fu;
   uint32 index = (usageToken >> 16) & 0xfu;
   // The field has five bits and can reach 31, so the bound check guards the table of 14 names.
   Append(d, "%s", usage < 14 ? kUsage[usage] : "_???");
   if (index != 0) {
      Append(d, "%u", index);
   }
}

// Must take exactly the tokens of its declaration, or the main loop would read the leftovers as
// opcodes. A dcl has its usage token before the register; the def forms start with the register,
// followed by four values, or one for defb.
void
DumpDeclaration(DumpState *d, uint32 opcode)
{
   if (opcode == SM3_OPCODE_DCL) {
      uint32 usage = Next(d);
      uint32 reg = Next(d);
      uint32 type = RegType(reg);
      Append(d, "dcl");
      // Usage names are printed only for model 3 inputs and vertex outputs; samplers show their
      // texture type instead, and other registers print a plain dcl.
      if ((type == 6 && !d->isPixel && Model(d) >= 0x300) || (type == 1 && Model(d) >= 0x300)) {
         AppendUsage(d, usage);
      } else if (type == 10) {
         uint32 tex = (usage >> 27) & 0xfu;
         Append(d, "%s", tex == 2 ? "_2d" : tex == 3 ? "_cube" : tex == 4 ? "_volume" : "_???");
      }
      AppendDst(d, reg, false, 0);
      Append(d, "\n");
      return;
   }
   uint32 reg = Next(d);
   if (opcode == SM3_OPCODE_DEF) {
      float v[4];
      for (float &f : v) {
         uint32 bits = Next(d);
         // Copies the bits instead of converting the number. Nine significant digits, as printed
         // below, are enough to recover a 32-bit float exactly.
         memcpy(&f, &bits, sizeof f);
      }
      Append(d, "def ");
      AppendRegister(d, reg, false, 0);
      Append(d, ", %.9g, %.9g, %.9g, %.9g\n", v[0], v[1], v[2], v[3]);
   } else if (opcode == SM3_OPCODE_DEFB) {
      uint32 value = Next(d);
      Append(d, "defb ");
      AppendRegister(d, reg, false, 0);
      Append(d, ", %s\n", (value & 0xffu) != 0 ? "TRUE" : "FALSE");
   } else {
      int32 v[4];
      for (int32 &x : v) {
         x = (int32)Next(d);
      }
      Append(d, "defi ");
      AppendRegister(d, reg, false, 0);
      Append(d, ", %d, %d, %d, %d\n", v[0], v[1], v[2], v[3]);
   }
}

// Reads all operand tokens first and prints afterwards, because the two orders differ: the
// predicate follows the destination in the stream but leads the printed line.
void
DumpInstruction(DumpState *d, uint32 token, ShaderOpcodeSM3Info row)
{
   uint32 opcode = token & 0xffffu;
   uint32 numDst = ShaderOpcodesSM3_NumDst(row.info);
   uint32 numSrc = ShaderOpcodesSM3_NumSrc(row.info);
   const char *name = row.name;
   uint32 model = Model(d);
   // The table row holds one operand count per opcode, but some counts depend on the version. A
   // wrong count would shift the decoding of everything after this instruction.
   if (opcode == SM3_OPCODE_TEX && d->isPixel) {
      if (d->version == 0xFFFF0104u) {
         numSrc = 1;
      } else if (model >= 0x200) {
         numSrc = 2;
         name = "texld";
      }
   } else if (opcode == SM3_OPCODE_TEXCOORD && d->isPixel && d->version >= 0xFFFF0104u) {
      numSrc = 1;
   } else if (opcode == SM3_OPCODE_SINCOS && model >= 0x300) {
      ASSERT(numSrc == 3);
      numSrc = 1;
   }
   ASSERT(numDst <= 1 && numSrc <= 4);

   // Closing lowers the depth before this line is indented and opening raises it afterwards, so an
   // instruction that does both lines up with the start of its block.
   if (row.info & SM3_INFO_CLOSES_BLOCK) {
      d->indent--;
   }
   for (int32 i = 0; i < d->indent; i++) {
      Append(d, "  ");
   }
   if (row.info & SM3_INFO_OPENS_BLOCK) {
      d->indent++;
   }

   uint32 dst = 0, dstRel = 0, pred = 0;
   bool hasDstRel = false;
   if (numDst == 1) {
      dst = Next(d);
      if ((dst & SM3_TOKEN_RELATIVE) != 0 && !d->isPixel && model >= 0x300) {
         dstRel = Next(d);
         hasDstRel = true;
      }
   }
   if (token & SM3_TOKEN_PREDICATED) {
      pred = Next(d);
   }
   uint32 src[4] = {}, rel[4] = {};
   bool hasRel[4] = {};
   // Whether a relative source is followed by its own index token depends on the model: from 2 for
   // vertex shaders, from 3 for pixel shaders. Reading one where none exists would swallow the
   // next operand.
   bool srcRelTokens = d->isPixel ? model >= 0x300 : model >= 0x200;
   for (uint32 i = 0; i < numSrc; i++) {
      src[i] = Next(d);
      if ((src[i] & SM3_TOKEN_RELATIVE) != 0 && srcRelTokens) {
         rel[i] = Next(d);
         hasRel[i] = true;
      }
   }
   if (token & SM3_TOKEN_PREDICATED) {
      Append(d, "(");
      AppendSrc(d, pred, false, 0);
      Append(d, ") ");
   }
   if (token & (1u << 30)) {
      Append(d, "+");
   }
   Append(d, "%s", name);
   // These three bits mean different things per opcode: a variant letter for texture loads, a
   // comparison for the three opcodes below, and nothing known elsewhere.
   uint32 control = (token >> 16) & 0x7u;
   if (opcode == SM3_OPCODE_TEX) {
      if (control != 0) {
         Append(d, "%s", control == 1 ? "p" : control == 2 ? "b" : "???");
      }
   } else if (opcode == 41 || opcode == 45 || opcode == 94) {
      static const char *const kCmp[8] = {"_???", "_gt", "_eq", "_ge",
                                          "_lt",  "_ne", "_le", "_???"};
      Append(d, "%s", kCmp[control]);
   } else if (control != 0) {
      Append(d, "_???");
   }
   if (numDst == 1) {
      AppendDst(d, dst, hasDstRel, dstRel);
   }
   for (uint32 i = 0; i < numSrc; i++) {
      // The first source needs a comma only if a destination precedes it, as in "mov r0, c1".
      Append(d, "%s", i == 0 && numDst == 0 ? " " : ", ");
      AppendSrc(d, src[i], hasRel[i], rel[i]);
   }
   Append(d, "\n");
}

} // namespace

// The returned string is a separate heap copy that the caller must release with free. An empty
// stream reads its version as 0 and yields just "vs_0_0".
char *
ShaderDump_DumpSM3(const uint32 *tokens, uint32 dwordCount)
{
   ASSERT(tokens != NULL);
   DumpState d;
   d.cur = tokens;
   d.end = tokens + dwordCount;
   d.version = Next(&d);
   d.isPixel = (d.version >> 16) == 0xFFFFu;
   d.indent = 0;
   d.text.clear();
   Append(&d, "%s_%u_%u\n", d.isPixel ? "ps" : "vs", (d.version >> 8) & 0xffu,
          d.version & 0xffu);
   // Only running out of tokens ends the loop; an end token prints its line and decoding
   // continues.
   while (d.cur < d.end) {
      uint32 token = Next(&d);
      uint32 opcode = token & 0xffffu;
      switch (opcode) {
      case SM3_OPCODE_COMMENT: {
         uint32 skip = token >> 16;
         // The comment length comes from the stream, so it is clamped to what is left; otherwise
         // cur would pass end.
         d.cur += skip < (uint32)(d.end - d.cur) ? skip : (uint32)(d.end - d.cur);
         break;
      }
      case SM3_OPCODE_END:
         Append(&d, "end\n");
         break;
      case SM3_OPCODE_PHASE:
         Append(&d, "phase\n");
         break;
      case SM3_OPCODE_DCL:
      case SM3_OPCODE_DEF:
      case SM3_OPCODE_DEFB:
      case SM3_OPCODE_DEFI:
         DumpDeclaration(&d, opcode);
         break;
      default: {
         const ShaderOpcodeSM3Info *row = ShaderOpcodesSM3_GetInfo(opcode);
         // For an opcode without a table row only this one token is consumed, as its operand count
         // is unknown.
         if (row != NULL) {
            DumpInstruction(&d, token, *row);
         }
         break;
      }
      }
   }
   return strdup(d.text.c_str());
}

void
ShaderDump_LogSM3(const uint32 *tokens, uint32 dwordCount)
{
   char *text = ShaderDump_DumpSM3(tokens, dwordCount);
   ASSERT(text != NULL);
   size_t length = strlen(text);
   // A dump that fits goes out in one call; a longer one is logged line by line, so that cuts fall
   // on line ends.
   if (length <= Log_MaxLineLength()) {
      Log("%s", text);
   } else {
      const char *piece = text;
      while (*piece != '\0') {
         const char *newline = strchr(piece, '\n');
         // The newline is part of the piece, so n is at least 1 and the loop advances even on an
         // empty line. A last line without a newline is taken whole.
         int n = newline != NULL ? (int)(newline - piece + 1) : (int)strlen(piece);
         Log("%.*s", n, piece);
         piece += n;
      }
   }
   free(text);
}

#endif
