/*
 * The shader model 1 to 3 token parser: version check, framing, and the
 * split of the stream into instructions with their operand tokens.
 *
 * The tokens come from the guest. Every read goes through
 * ShaderParseSM3_ReadBytes, which checks the tokens left before it copies
 * anything, so a truncated or lying stream ends in the error flag, never in
 * a read past the end.
 */
#include "public/shaderParseSM3.h"

#include "base/util.h"

#include <cstddef>
#include <cstring>

#define SM3_PS_1_4            0xffff0104u
/* Address register a0 with its x component selected. */
#define SM3_IMPLICIT_ADDRESS_TOKEN 0xb0000000u

static_assert(offsetof(ShaderSM3Instruction, dst) == 4, "raw tokens start at word 1");
static_assert(offsetof(ShaderSM3Instruction, src) == 12, "sources start at word 3");
static_assert(offsetof(ShaderSM3Instruction, predicate) == 44, "predicate is word 11");

static Bool
IsAcceptedVersion(uint32 version, Bool isPixelShader)
{
   static const uint32 vertexVersions[] = {
      0xfffe0100u, 0xfffe0101u, 0xfffe0200u, 0xfffe0201u, 0xfffe0300u,
   };
   static const uint32 pixelVersions[] = {
      0xffff0100u, 0xffff0101u, 0xffff0102u, 0xffff0103u, 0xffff0104u,
      0xffff0200u, 0xffff0201u, 0xffff0300u,
   };
   const uint32 *list = isPixelShader ? pixelVersions : vertexVersions;
   size_t count = isPixelShader ? ARRAYSIZE(pixelVersions) : ARRAYSIZE(vertexVersions);
   for (size_t i = 0; i < count; i++) {
      if (list[i] == version) {
         return TRUE;
      }
   }
   return FALSE;
}

/* Major and minor version, 0xMMmm; the stage half is known from the flags. */
static uint32
ShaderModel(const ShaderParseSM3State *state)
{
   return state->version & 0xffffu;
}

static Bool
IsPixel(const ShaderParseSM3State *state)
{
   return (state->flags & SHADERPARSESM3_PIXEL) != 0;
}

static Bool
HasError(const ShaderParseSM3State *state)
{
   return (state->flags & SHADERPARSESM3_ERROR) != 0;
}

static void
SetError(ShaderParseSM3State *state)
{
   state->flags |= SHADERPARSESM3_ERROR;
}

uint32
ShaderParseSM3_ImplicitAddressToken(void)
{
   return SM3_IMPLICIT_ADDRESS_TOKEN;
}

Bool
ShaderParseSM3_Init(const uint32 *tokens, uint32 length, Bool isPixelShader,
                    ShaderParseSM3State *state)
{
   ASSERT(tokens != NULL);
   ASSERT(state != NULL);

   memset(state, 0, sizeof *state);
   if (length < sizeof(uint32)) {
      SetError(state);
      return FALSE;
   }
   state->start = tokens;
   state->end = tokens + length / sizeof(uint32);
   state->cur = tokens + 1;
   state->version = tokens[0];
   if (!IsAcceptedVersion(state->version, isPixelShader)) {
      SetError(state);
      return FALSE;
   }
   if (isPixelShader) {
      state->flags |= SHADERPARSESM3_PIXEL;
   } else {
      state->flags &= ~SHADERPARSESM3_PIXEL;
   }
   return TRUE;
}

Bool
ShaderParseSM3_ReadBytes(ShaderParseSM3State *state, uint32 count, void *dest)
{
   ASSERT(state != NULL);

   if (HasError(state)) {
      return FALSE;
   }
   ASSERT(state->cur <= state->end);
   uint64 words = ((uint64)count + sizeof(uint32) - 1) / sizeof(uint32);
   if (words > (uint64)(state->end - state->cur)) {
      SetError(state);
      return FALSE;
   }
   if (dest != NULL) {
      memcpy(dest, state->cur, count);
   }
   state->cur += words;
   return TRUE;
}

static Bool
ReadToken(ShaderParseSM3State *state, uint32 *token)
{
   return ShaderParseSM3_ReadBytes(state, sizeof *token, token);
}

/* The row's source count as this shader's version and stage use it. */
static uint32
SourceCount(const ShaderParseSM3State *state, uint32 opcode, uint32 tableCount)
{
   uint32 model = ShaderModel(state);

   if (opcode == SM3_OPCODE_SINCOS && model >= 0x0300) {
      return 1;
   }
   if (IsPixel(state)) {
      if (opcode == SM3_OPCODE_TEX && model >= 0x0200) {
         return 2;
      }
      if ((opcode == SM3_OPCODE_TEXCOORD || opcode == SM3_OPCODE_TEX) &&
          state->version == SM3_PS_1_4) {
         return 1;
      }
   }
   return tableCount;
}

Bool
ShaderParseSM3_NextInstruction(ShaderParseSM3State *state, ShaderSM3Instruction *inst,
                               ShaderOpcodeSM3Info *row)
{
   ASSERT(state != NULL);
   ASSERT(inst != NULL);

   memset(inst, 0, sizeof *inst);
   if (row != NULL) {
      memset(row, 0, sizeof *row);
   }
   if (!ReadToken(state, &inst->token)) {
      return FALSE; /* out of tokens without an end token */
   }

   /* The declaration-like opcodes keep raw tokens in words 1 on. */
   uint8 *rawWords = reinterpret_cast<uint8 *>(inst) + offsetof(ShaderSM3Instruction, dst);
   uint32 opcode = inst->token & 0xffffu;
   switch (opcode) {
   case SM3_OPCODE_DEF:
   case SM3_OPCODE_DEFI:
      /* The register token and four values. */
      return ShaderParseSM3_ReadBytes(state, 5 * sizeof(uint32), rawWords);
   case SM3_OPCODE_DCL:
   case SM3_OPCODE_DEFB:
      return ShaderParseSM3_ReadBytes(state, 2 * sizeof(uint32), rawWords);
   case SM3_OPCODE_COMMENT:
      return ShaderParseSM3_ReadBytes(state, (inst->token >> 16) * (uint32)sizeof(uint32),
                                      NULL);
   case SM3_OPCODE_END:
      if (state->cur != state->end) {
         SetError(state); /* an end token before the end of the stream */
      }
      return FALSE;
   case SM3_OPCODE_PHASE:
      return TRUE;
   default:
      break;
   }

   const ShaderOpcodeSM3Info *info = ShaderOpcodesSM3_GetInfo(opcode);
   if (info == NULL) {
      SetError(state);
      return FALSE;
   }
   ShaderOpcodeSM3Info adjusted = *info;
   uint32 numDst = ShaderOpcodesSM3_NumDst(info->info);
   uint32 numSrc = SourceCount(state, opcode, ShaderOpcodesSM3_NumSrc(info->info));
   adjusted.info = (info->info & ~SM3_INFO_NUM_SRC_MASK) | (numSrc << SM3_INFO_NUM_SRC_SHIFT);
   if (row != NULL) {
      *row = adjusted;
   }
   ASSERT(numDst <= 1);
   ASSERT(numSrc <= 4);

   uint32 model = ShaderModel(state);
   if (numDst == 1) {
      if (!ReadToken(state, &inst->dst)) {
         return FALSE;
      }
      if (!IsPixel(state) && (inst->dst & SM3_TOKEN_RELATIVE) != 0) {
         if (model >= 0x0300) {
            if (!ReadToken(state, &inst->dstRelative)) {
               return FALSE;
            }
         } else {
            SetError(state); /* relative destinations need vs_3_0 */
         }
      }
   }
   if ((inst->token & SM3_TOKEN_PREDICATED) != 0 && !ReadToken(state, &inst->predicate)) {
      return FALSE;
   }
   for (uint32 i = 0; i < numSrc; i++) {
      if (!ReadToken(state, &inst->src[i].token)) {
         return FALSE;
      }
      if ((inst->src[i].token & SM3_TOKEN_RELATIVE) != 0) {
         if (model >= 0x0200) {
            if (!ReadToken(state, &inst->src[i].relative)) {
               return FALSE;
            }
         } else {
            inst->src[i].relative = SM3_IMPLICIT_ADDRESS_TOKEN;
         }
      }
   }
   /* A step that found a framing error reports it at once. */
   return !HasError(state);
}
