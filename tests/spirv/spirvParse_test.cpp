/*
 * Tests of the SPIR-V reader: the header checks, the declaration walk on
 * modules of the builder and on hand-assembled binaries, the id lookup,
 * constant reuse by a builder on the parsed context, and the refusal of
 * malformed binaries (in every build).
 */
#include "hostops/shim/spirvParse.h"

#include "tests/spirv/spirvTestUtil.h"

#include "tests/support/logCapture.h"

#include <bit>

using namespace spirvtest;

namespace {

// One context and one parser serve a whole test. Tests go through Parse, then inspect the context
// directly or hand the parser to the lookup function.
class SpirvParseTest : public PoolCheckedTest {
protected:
   // The context goes before the base class's TearDown runs, so whatever that step checks sees the
   // context already destroyed. A test that never created one skips the destroy.
   void TearDown() override
   {
      if (ctx != nullptr) {
         SpirvShaderContext_Destroy(ctx);
         ctx = nullptr;
      }
      PoolCheckedTest::TearDown();
   }

   // Creates the context on first use and keeps it for later calls, so a test may prepare its own
   // context beforehand, and repeated parses add up in the same one. TRUE asks for the id records
   // that the walk needs; with FALSE the parse ends the process, as the last death test shows.
   Bool Parse(const std::vector<uint32> &w)
   {
      if (ctx == nullptr) {
         ctx = SpirvShaderContext_Create(TRUE);
      }
      return SpirvParse_Parse(&parser, (uint32)w.size(), w.data(), ctx);
   }
   // Copies the builder's word array into a vector so that both kinds of input take the same path.
   Bool Parse(const SpirvWords &w)
   {
      return Parse(std::vector<uint32>(w.words, w.words + w.wordCount));
   }

   uint32 Kind(uint32 id) { return SpirvShaderContext_GetIdInfo(ctx, id)->kind; }

   SpirvShaderContext *ctx = nullptr;
   // Has no value until Parse or a test fills it. Many tests parse a temporary vector that is gone
   // after the statement, so later calls must rely on the context and not on the parser's word
   // pointer.
   SpirvParser parser;
};

/* Ids of the hand-assembled module below. */
enum : uint32 {
   // Ids count up from 1, since SPIR-V has no id 0. kBound stands last and so is one above the
   // highest id, 38 here, which is what the header's bound must be. Add new ids before kLate to
   // keep it that way.
   kPriv = 1, kGlsl, kMain, kVoid, kFn, kF32, kI32, kU32, kVec4, kU64, kF64,
   kC5, kC3, kD1, kArr, kArr2, kStruct, kPtrStruct, kOutVar, kInVar, kPtrOut, kPtrIn,
   kImg, kSampledImg, kSampler, kPtrImg, kPtrSampledImg, kPtrSampler, kTexel,
   kVec4Const, kCf, kImgVar, kFlatVar, kAux, kAuxVar, kPtrFnF32, kLate, kBound
};

/* A fragment-like module written as a translator's module would be. */
Asm
HandModule()
{
   // The instructions follow the SPIR-V layout: capabilities, imports, entry point, decorations,
   // then types, constants and variables. Decorations thus name ids that are not yet declared, and
   // the reader has to keep them until the declaration arrives.
   Asm a(kBound);
   a.Op(spv::OpCapability, {spv::CapabilityShader});
   a.Op(spv::OpCapability, {spv::CapabilityFloat64});
   a.Op(spv::OpCapability, {spv::CapabilityInt64});
   a.OpStr(spv::OpExtInstImport, {kGlsl}, "GLSL.std.450");
   a.OpStr(spv::OpExtInstImport, {kPriv}, "ZNT.001");
   a.Op(spv::OpMemoryModel, {spv::AddressingModelLogical, spv::MemoryModelGLSL450});
   // The interface ids are deliberately not in ascending order (20, 19, 33), so the check on the
   // recorded list also proves that its order is kept.
   a.OpStr(spv::OpEntryPoint, {spv::ExecutionModelFragment, kMain}, "main", {kInVar, kOutVar, kFlatVar});
   a.Op(spv::OpExecutionMode, {kMain, spv::ExecutionModeOriginUpperLeft});
   // The value is wider than the 8 bits kept for a location: 0x102 is read back as 0x02.
   a.Op(spv::OpDecorate, {kOutVar, spv::DecorationLocation, 0x102});
   a.Op(spv::OpDecorate, {kOutVar, spv::DecorationComponent, 2});
   a.Op(spv::OpDecorate, {kInVar, spv::DecorationBuiltIn, spv::BuiltInFragCoord});
   // Centroid is read back as sampling 2, while Sample on kFlatVar gives 3. Flat goes to a
   // separate interpolation field as 2, so kFlatVar can carry both marks at once.
   a.Op(spv::OpDecorate, {kInVar, spv::DecorationCentroid});
   a.Op(spv::OpDecorate, {kFlatVar, spv::DecorationFlat});
   a.Op(spv::OpDecorate, {kFlatVar, spv::DecorationSample});
   a.Op(spv::OpDecorate, {kFlatVar, spv::DecorationStream, 3});
   a.Op(spv::OpDecorate, {kImgVar, spv::DecorationDescriptorSet, 1});
   a.Op(spv::OpDecorate, {kImgVar, spv::DecorationBinding, 7});
   // Accepted by the reader, but it changes none of the fields compared for the image in the
   // decoration test.
   a.Op(spv::OpDecorate, {kImgVar, spv::DecorationNonWritable});
   a.Op(spv::OpDecorate, {kArr, spv::DecorationArrayStride, 16});
   a.Op(spv::OpDecorate, {kStruct, spv::DecorationBlock});
   a.Op(spv::OpTypeVoid, {kVoid});
   a.Op(spv::OpTypeFunction, {kFn, kVoid});
   a.Op(spv::OpTypeFloat, {kF32, 32});
   a.Op(spv::OpTypeInt, {kI32, 32, 1});
   a.Op(spv::OpTypeInt, {kU32, 32, 0});
   a.Op(spv::OpTypeVector, {kVec4, kF32, 4});
   a.Op(spv::OpTypeInt, {kU64, 64, 0});
   a.Op(spv::OpTypeFloat, {kF64, 64});
   // A constant names its type first and its own id second, the reverse of the type instructions
   // above, where the new id comes first.
   a.Op(spv::OpConstant, {kU32, kC5, 5});
   a.Op(spv::OpConstant, {kI32, kC3, 3});
   a.Op(spv::OpConstant, {kF64, kD1, 0, 0x3FF00000});   /* double 1.0: low word 0 */
   a.Op(spv::OpConstant, {kF32, kCf, std::bit_cast<uint32>(2.5f)});
   a.Op(spv::OpConstantComposite, {kVec4, kVec4Const, kCf, kCf, kCf, kCf});
   // The length operand is the id of a constant, not a number, so kC5 and kC3 must be declared
   // before the arrays. kArr is five vec4 and kArr2 is three of those.
   a.Op(spv::OpTypeArray, {kArr, kVec4, kC5});
   a.Op(spv::OpTypeArray, {kArr2, kArr, kC3});
   // The first member is an array on purpose: the struct record keeps that member's kind and array
   // id, and the lookup follows it.
   a.Op(spv::OpTypeStruct, {kStruct, kArr2, kU32});
   a.Op(spv::OpTypePointer, {kPtrStruct, spv::StorageClassUniform, kStruct});
   a.Op(spv::OpTypePointer, {kPtrOut, spv::StorageClassOutput, kVec4});
   a.Op(spv::OpTypePointer, {kPtrIn, spv::StorageClassInput, kVec4});
   // After the sampled type come dimension, depth, arrayed, multisampled, sampled and format. This
   // is a 2D arrayed image used with a sampler, and the packed value checked later lists the same
   // operands in the same order.
   a.Op(spv::OpTypeImage, {kImg, kF32, spv::Dim2D, 0, 1, 0, 1, spv::ImageFormatUnknown});
   a.Op(spv::OpTypeSampledImage, {kSampledImg, kImg});
   a.Op(spv::OpTypeSampler, {kSampler});
   a.Op(spv::OpTypePointer, {kPtrImg, spv::StorageClassUniformConstant, kImg});
   a.Op(spv::OpTypePointer, {kPtrSampledImg, spv::StorageClassUniformConstant, kSampledImg});
   a.Op(spv::OpTypePointer, {kPtrSampler, spv::StorageClassUniformConstant, kSampler});
   // The Image storage class turns this pointer into a texel pointer kind of its own. The reader
   // accepts a scalar such as uint behind it and refuses a vector.
   a.Op(spv::OpTypePointer, {kTexel, spv::StorageClassImage, kU32});
   a.Op(spv::OpTypePointer, {kPtrFnF32, spv::StorageClassFunction, kF32});
   a.Op(spv::OpVariable, {kPtrOut, kOutVar, spv::StorageClassOutput});
   a.Op(spv::OpVariable, {kPtrIn, kInVar, spv::StorageClassInput});
   a.Op(spv::OpVariable, {kPtrIn, kFlatVar, spv::StorageClassInput});
   a.Op(spv::OpVariable, {kPtrSampledImg, kImgVar, spv::StorageClassUniformConstant});
   /* Private annotations: location (low 8 bits), component, built-in mark. */
   a.Op(spv::OpExtInst, {kPriv, SPIRV_PRIVATE_OP_LOCATION, kFlatVar, 0x109});
   // These annotations hold set, operation, target and value, with no result type or result id.
   // Too large a value is cut to its field: component 7 is read back as 3, and location 0x109 as
   // 0x09.
   a.Op(spv::OpExtInst, {kPriv, SPIRV_PRIVATE_OP_COMPONENT, kFlatVar, 7});
   a.Op(spv::OpExtInst, {kPriv, SPIRV_PRIVATE_OP_MARK_BUILTIN, kOutVar, 0});
   // An operation number the reader does not know is passed over without an error, and kInVar
   // keeps its zero location and component.
   a.Op(spv::OpExtInst, {kPriv, 9, kInVar, 4});            /* unknown operation */
   // The operation number matches the private location mark, but the set is the GLSL import. If
   // the reader looked at the number alone, kInVar would get location 4 instead of 0.
   a.Op(spv::OpExtInst, {kGlsl, SPIRV_PRIVATE_OP_LOCATION, kInVar, 4});   /* other set */
   /* A helper before main is skipped whole. */
   a.Op(spv::OpFunction, {kVoid, kAux, spv::FunctionControlMaskNone, kFn});
   // kBound - 1 is 37, the same id as kLate. Neither this label nor the later float type is read,
   // so the id's record stays empty.
   a.Op(spv::OpLabel, {kBound - 1});
   // A variable inside the helper would leave a record for kAuxVar if the body were walked; the
   // kind table expects that record to be empty.
   a.Op(spv::OpVariable, {kPtrFnF32, kAuxVar, spv::StorageClassFunction});
   a.Op(spv::OpReturn);
   a.Op(spv::OpFunctionEnd);
   // The walk ends here because this function's id is the one the entry point named. That is why
   // the reader has to see OpEntryPoint before the first OpFunction.
   a.Op(spv::OpFunction, {kVoid, kMain, spv::FunctionControlMaskNone, kFn});
   /* Never read: past the entry function's OpFunction. */
   a.Op(spv::OpTypeFloat, {kLate, 16});
   // Both trailing instructions would show if they were read: a 16-bit float ends the process, and
   // this decoration would replace the missing descriptor set of kOutVar with 0.
   a.Op(spv::OpDecorate, {kOutVar, spv::DecorationDescriptorSet, 0});
   return a;
}


// Wrong length, magic number or version is a soft failure: the parse logs a message and returns
// FALSE. Faults found after these checks end the process instead and are tested by the last test.
TEST_F(SpirvParseTest, HeaderChecksAreReported)
{
   struct Case {
      const char *name;
      std::vector<uint32> words;
      // The version word holds major and minor in its two middle bytes, so 0x00010500 is 1.5. The
      // outer bytes must be zero, and a word that breaks this gets a different message from a
      // version that is merely unsupported.
      const char *message;
   } cases[] = {
      {"empty", {}, "SPIRVParse: SPIRV module too short (0 words).\n"},
      {"four words", {SPIRV_MAGIC, SPIRV_VERSION_1_3, 0, 1}, "SPIRVParse: SPIRV module too short (4 words).\n"},
      {"bad magic", {0x03022307, SPIRV_VERSION_1_3, 0, 1, 0}, "SPIRVParse: Invalid SPIRV magic number.\n"},
      {"top byte set", {SPIRV_MAGIC, 0x01010300, 0, 1, 0}, "SPIRVParse: Invalid SPIRV version word: 0x01010300.\n"},
      {"bottom byte set", {SPIRV_MAGIC, 0x00010301, 0, 1, 0}, "SPIRVParse: Invalid SPIRV version word: 0x00010301.\n"},
      {"version 1.0", {SPIRV_MAGIC, 0x00010000, 0, 1, 0}, "SPIRVParse: SPIRV version (1.0) not supported.\n"},
      {"version 1.5", {SPIRV_MAGIC, 0x00010500, 0, 1, 0}, "SPIRVParse: SPIRV version (1.5) not supported.\n"},
   };
   for (const Case &c : cases) {
      // A new capture for each case keeps a message from an earlier case from satisfying this one.
      LogCapture log;
      EXPECT_FALSE(Parse(c.words)) << c.name;
      EXPECT_NE(log.Text().find(c.message), std::string::npos) << c.name << ": " << log.Text();
   }
   // All the cases share one context, and the five-word headers name bound 1. A bound other than 0
   // here would mean that a header was applied before it was refused.
   EXPECT_EQ(ctx->bound, 0u) << "a refused header leaves the bound alone";
   // The count of 5 passes the length check, so it is the null pointer itself that has to be
   // refused.
   EXPECT_FALSE(SpirvParse_Parse(&parser, 5, nullptr, ctx));
}


TEST_F(SpirvParseTest, HeaderGivesVersionGeneratorAndRaisesTheBound)
{
   ctx = SpirvShaderContext_Create(TRUE);
   // Gives the context a smaller bound of its own first, so the test shows the header raising an
   // existing bound and not just setting an empty one.
   SpirvShaderContext_EnlargeMaxIdUsed(ctx, 10);
   const uint32 w[] = {SPIRV_MAGIC, SPIRV_VERSION_1_3, 0xABCD0001, 40, 0};
   // Filled by hand as word count, read position and context, because the header reader is called
   // here without the full parse that normally sets these up.
   parser = {5, w, ctx};
   uint32 version = 0, generator = 0;
   ASSERT_TRUE(SpirvParse_ReadHeader(&parser, &version, &generator));
   EXPECT_EQ(version, SPIRV_VERSION_1_3);
   EXPECT_EQ(generator, 0xABCD0001u);
   EXPECT_EQ(ctx->bound, 40u);
   EXPECT_EQ(ctx->numIdInfos, 40u);
   // The header takes exactly five words, so the cursor stands at the first instruction, or at the
   // end for a module with no instructions.
   EXPECT_EQ(parser.cursor, w + 5);
   EXPECT_EQ(parser.wordsRemaining, 0u);

   /* A smaller bound leaves the larger one. */
   const uint32 small[] = {SPIRV_MAGIC, SPIRV_VERSION_1_3, 0, 12, 0};
   // Parses into the same context, whose bound is 40 by now. The header's 12 must not lower it, or
   // ids already handed out would lie outside the bound. A module of a bare header also counts as
   // a successful parse.
   EXPECT_TRUE(Parse(std::vector<uint32>(small, small + 5)));
   EXPECT_EQ(ctx->bound, 40u);
   // Cleanup detaches the parser from the context. The context itself remains for TearDown to
   // destroy.
   SpirvParse_Cleanup(&parser);
   EXPECT_EQ(parser.context, nullptr);
}


TEST_F(SpirvParseTest, WalkRecordsTypesConstantsVariablesAndInterfaces)
{
   ASSERT_TRUE(Parse(HandModule().w));
   EXPECT_EQ(ctx->bound, (uint32)kBound);
   // The entry function is known through this field alone: its OpFunction stops the walk, and the
   // record of kMain stays empty in the table below.
   EXPECT_EQ(ctx->entryFunctionId, (uint32)kMain);
   EXPECT_EQ(ctx->voidTypeId, (uint32)kVoid);
   EXPECT_EQ(ctx->importIds[SPIRV_IMPORT_GLSL], (uint32)kGlsl);
   EXPECT_EQ(ctx->importIds[SPIRV_IMPORT_PRIVATE], (uint32)kPriv);
   // An import that the module does not name keeps id 0, which cannot be a real id.
   EXPECT_EQ(ctx->importIds[SPIRV_IMPORT_DEBUG_PRINTF], 0u);
   EXPECT_EQ(std::vector<uint32>(ctx->interfaceIds, ctx->interfaceIds + ctx->numInterfaceIds),
             (std::vector<uint32>{kInVar, kOutVar, kFlatVar}));

   const struct {
      uint32 id;
      uint32 kind;
   } kinds[] = {
      {kVoid, SPIRV_KIND_VOID}, {kFn, SPIRV_KIND_FUNCTION}, {kF32, SPIRV_KIND_FLOAT32},
      {kI32, SPIRV_KIND_INT32}, {kU32, SPIRV_KIND_UINT32}, {kVec4, SPIRV_KIND_VEC4},
      {kU64, SPIRV_KIND_UINT64}, {kF64, SPIRV_KIND_FLOAT64}, {kC5, SPIRV_KIND_CONSTANT},
      {kD1, SPIRV_KIND_CONSTANT}, {kVec4Const, SPIRV_KIND_CONSTANT}, {kArr, SPIRV_KIND_ARRAY},
      {kArr2, SPIRV_KIND_ARRAY}, {kStruct, SPIRV_KIND_STRUCT}, {kPtrStruct, SPIRV_KIND_POINTER},
      {kImg, SPIRV_KIND_IMAGE}, {kSampledImg, SPIRV_KIND_SAMPLED_IMAGE},
      {kSampler, SPIRV_KIND_SAMPLER}, {kPtrImg, SPIRV_KIND_POINTER_IMAGE},
      {kPtrSampledImg, SPIRV_KIND_POINTER_SAMPLED_IMAGE}, {kPtrSampler, SPIRV_KIND_POINTER_SAMPLER},
      {kTexel, SPIRV_KIND_TEXEL_POINTER_UINT32}, {kOutVar, SPIRV_KIND_VARIABLE},
      {kImgVar, SPIRV_KIND_VARIABLE},
      /* The helper's body and everything after main's OpFunction stay unread. */
      {kAux, SPIRV_KIND_EMPTY}, {kAuxVar, SPIRV_KIND_EMPTY}, {kLate, SPIRV_KIND_EMPTY},
      {kMain, SPIRV_KIND_EMPTY},
   };
   for (const auto &k : kinds) {
      EXPECT_EQ(Kind(k.id), k.kind) << "id " << k.id;
   }
   // The reverse map, from kind to type id, is filled as types are read. It lets a builder on this
   // context find the parsed type instead of declaring it again.
   EXPECT_EQ(SpirvShaderContext_GetBasicTypeId(ctx, SPIRV_KIND_VEC4), (uint32)kVec4);
   EXPECT_EQ(SpirvShaderContext_GetBasicTypeId(ctx, SPIRV_KIND_UINT64), (uint32)kU64);

   const SpirvFunctionTypeInfo *fn = SpirvShaderContext_GetFunctionTypeInfo(ctx, kFn);
   EXPECT_EQ(fn->returnKind, (uint32)SPIRV_KIND_VOID);
   // A function type without parameters is recorded with the empty kind as its parameter kind. One
   // parameter is the limit; two are refused.
   EXPECT_EQ(fn->parameterKind, (uint32)SPIRV_KIND_EMPTY);
   const SpirvArrayInfo *arr = SpirvShaderContext_GetArrayInfo(ctx, kArr);
   EXPECT_EQ(arr->elementKind, (uint32)SPIRV_KIND_VEC4);
   EXPECT_EQ(arr->length, 5);
   EXPECT_EQ(arr->outerLength, 0);
   const SpirvArrayInfo *arr2 = SpirvShaderContext_GetArrayInfo(ctx, kArr2);
   // A nested array is flattened: the element kind is that of the innermost element, length is the
   // inner array's 5, and outerLength is the outer array's own 3. For the plain array above,
   // outerLength is 0.
   EXPECT_EQ(arr2->elementKind, (uint32)SPIRV_KIND_VEC4);
   EXPECT_EQ(arr2->length, 5);
   EXPECT_EQ(arr2->outerLength, 3);
   const SpirvStructInfo *st = SpirvShaderContext_GetStructInfo(ctx, kStruct);
   EXPECT_EQ(st->firstMemberKind, (uint32)SPIRV_KIND_ARRAY);
   EXPECT_EQ(st->firstMemberArrayId, (uint32)kArr2);
   const SpirvImageTypeInfo *img = SpirvShaderContext_GetImageTypeInfo(ctx, kImg);
   EXPECT_EQ(img->sampledTypeKind, (uint32)SPIRV_KIND_FLOAT32);
   EXPECT_EQ(img->packed, SPIRV_IMAGE_PACK(spv::Dim2D, 0, 1, 0, 1, spv::ImageFormatUnknown));
   EXPECT_EQ(SpirvShaderContext_GetSampledImageInfo(ctx, kSampledImg)->imageTypeId, (uint32)kImg);
   // A variable's information is that of its pointer type, so the pointee is the sampled image
   // type and not the pointer.
   const SpirvPointerInfo *v = SpirvShaderContext_GetVariableInfo(ctx, kImgVar);
   EXPECT_EQ(v->pointeeId, (uint32)kSampledImg);
   EXPECT_EQ(SpirvShaderContext_GetVariableStorageClass(ctx, kImgVar),
             (uint32)spv::StorageClassUniformConstant);
   // A constant is recorded as its kind plus its raw words, the form in which a builder later
   // searches for an equal one.
   const SpirvConstantKey *c5 = SpirvShaderContext_GetConstantInfo(ctx, kC5);
   EXPECT_EQ(c5->kind, (uint32)SPIRV_KIND_UINT32);
   EXPECT_EQ(c5->words[0], 5u);
   const SpirvConstantKey *d1 = SpirvShaderContext_GetConstantInfo(ctx, kD1);
   EXPECT_EQ(d1->words[0], 0u);
   EXPECT_EQ(d1->words[1], 0x3FF00000u) << "both words of a 64-bit value";
}


TEST_F(SpirvParseTest, DecorationsAndPrivateAnnotations)
{
   ASSERT_TRUE(Parse(HandModule().w));
   const struct {
      const char *name;
      uint32 id;
      uint8 location;
      // Component, stream, interpolation and sampling are packed together in one flags word and
      // unpacked by the macros below. The rows with several of them set show that writing one
      // leaves the others alone.
      uint32 component, stream, interpolation, sampling;
      uint16 builtIn, binding;
      uint8 set;
      uint32 stride;
   } rows[] = {
      /* Location keeps 8 bits; the private mark replaces no decoration of its own. */
      {"output", kOutVar, 0x02, 2, 0, 0, 0, SPIRV_BUILTIN_PRIVATE_MARK, SPIRV_BINDING_NONE,
       SPIRV_DESCRIPTOR_SET_NONE, 0},
      {"frag coord", kInVar, 0, 0, 0, 0, 2, spv::BuiltInFragCoord, SPIRV_BINDING_NONE,
       SPIRV_DESCRIPTOR_SET_NONE, 0},
      {"flat sampled input", kFlatVar, 0x09, 3, 3, 2, 3, SPIRV_BUILTIN_NONE, SPIRV_BINDING_NONE,
       SPIRV_DESCRIPTOR_SET_NONE, 0},
      {"image", kImgVar, 0, 0, 0, 0, 0, SPIRV_BUILTIN_NONE, 7, 1, 0},
      {"array", kArr, 0, 0, 0, 0, 0, SPIRV_BUILTIN_NONE, SPIRV_BINDING_NONE, SPIRV_DESCRIPTOR_SET_NONE, 16},
   };
   for (const auto &r : rows) {
      const SpirvDecorations *d = SpirvShaderContext_GetDecorations(ctx, r.id);
      // Stops the test on a missing record, since the checks below read through the pointer.
      ASSERT_NE(d, nullptr) << r.name;
      EXPECT_EQ(d->location, r.location) << r.name;
      EXPECT_EQ(SPIRV_DECO_COMPONENT(d->flags), r.component) << r.name;
      EXPECT_EQ(SPIRV_DECO_STREAM(d->flags), r.stream) << r.name;
      EXPECT_EQ(SPIRV_DECO_INTERPOLATION(d->flags), r.interpolation) << r.name;
      EXPECT_EQ(SPIRV_DECO_SAMPLING(d->flags), r.sampling) << r.name;
      EXPECT_EQ(d->builtIn, r.builtIn) << r.name;
      EXPECT_EQ(d->binding, r.binding) << r.name;
      EXPECT_EQ(d->descriptorSet, r.set) << r.name;
      EXPECT_EQ(d->arrayStride, r.stride) << r.name;
   }
   /* Block is ignored, but leaves a record behind. */
   EXPECT_NE(SpirvShaderContext_GetDecorations(ctx, kStruct), nullptr);
   // An id that no decoration names has no record at all, so code that asks for one must be ready
   // for null.
   EXPECT_EQ(SpirvShaderContext_GetDecorations(ctx, kPtrImg), nullptr);
}


// A lookup gives two records: the id's own, and the type it leads to. Pointers and variables lead
// to the pointee, a struct to its first member when that is an array, and values written by a
// builder to their result type. The checks compare record addresses, not contents.
TEST_F(SpirvParseTest, LookupFollowsPointersMembersAndResultTypes)
{
   ASSERT_TRUE(Parse(HandModule().w));
   auto lookup = [&](uint32 id) { return SpirvParse_LookupId(&parser, id); };
   auto record = [&](uint32 id) { return SpirvShaderContext_GetIdInfo(ctx, id); };

   EXPECT_EQ(lookup(kStruct).id, record(kStruct));
   EXPECT_EQ(lookup(kStruct).type, record(kArr2)) << "first member is an array";
   EXPECT_EQ(lookup(kPtrStruct).type, record(kStruct));
   EXPECT_EQ(lookup(kOutVar).type, record(kVec4));
   EXPECT_EQ(lookup(kImgVar).type, record(kSampledImg));
   EXPECT_EQ(lookup(kTexel).type, record(kU32));
   // Scalars, vectors, arrays, images, function types and parsed constants lead nowhere, so their
   // type is null.
   for (uint32 id : {(uint32)kF32, (uint32)kVec4, (uint32)kC5, (uint32)kArr, (uint32)kImg, (uint32)kFn}) {
      EXPECT_EQ(lookup(id).type, nullptr) << id;
   }

   /* A builder on the parsed context notes the values it writes. */
   SpirvModule m;
   SpirvEmit_Init(&m, ctx);
   // The parsed module has no 7.0, so a new constant is written and its result type noted. That is
   // why it leads to the float type, while the parsed constant kC5 above gives null.
   uint32 seven = SpirvEmit_ConstantFloat(&m, 7.0f);
   EXPECT_EQ(lookup(seven).type, record(kF32));
   uint32 copy = SpirvShaderContext_NewId(ctx);
   SpirvEmit_Instruction3(&m, SPIRV_SECTION_FUNCTION, spv::OpCopyObject, kPtrOut, copy, kOutVar);
   EXPECT_EQ(lookup(copy).type, record(kVec4)) << "a value of pointer type: the pointee";
   SpirvEmit_Destroy(&m);
}


// The message appears once in total, not once per id: the second lookup names a different
// undefined id and must stay silent.
TEST_F(SpirvParseTest, AnUndefinedIdIsLoggedOnce)
{
   ASSERT_TRUE(Parse(HandModule().w));
   // Starts after the parse, so that the text holds just what the lookups write.
   LogCapture log;
   SpirvLookup r = SpirvParse_LookupId(&parser, kLate);
   // A failed lookup still returns the id's record, which is an empty one; the log and the null
   // type are the signs of failure.
   EXPECT_EQ(r.id, SpirvShaderContext_GetIdInfo(ctx, kLate));
   EXPECT_EQ(r.type, nullptr);
   SpirvParse_LookupId(&parser, kAux);
   std::string text = log.Text();
   std::string expected = "SPIRVParse: ID lookup failed for id = " + std::to_string(kLate) + ".\n";
   EXPECT_EQ(text, expected);
}


// Constants are matched on kind and value, so a builder that continues from a parsed module gets
// the ids already in it.
TEST_F(SpirvParseTest, ABuilderOnTheParsedContextReusesItsConstants)
{
   ASSERT_TRUE(Parse(HandModule().w));
   SpirvModule m;
   SpirvEmit_Init(&m, ctx);
   EXPECT_EQ(SpirvEmit_ConstantUint32(&m, 5), (uint32)kC5);
   EXPECT_EQ(SpirvEmit_ConstantInt32(&m, 3), (uint32)kC3);
   EXPECT_EQ(SpirvEmit_ConstantDouble(&m, 1.0), (uint32)kD1);
   EXPECT_EQ(SpirvEmit_ConstantFloat(&m, 2.5f), (uint32)kCf);
   // The vector is found through its components: 2.5 resolves to kCf first, and four times kCf is
   // the composite already recorded.
   EXPECT_EQ(SpirvEmit_ConstantFloat4(&m, 2.5f, 2.5f, 2.5f, 2.5f), (uint32)kVec4Const);
   // Must stay ahead of the 0.0 below, which does write to this section.
   EXPECT_EQ(m.sections[SPIRV_SECTION_CONSTANT].size, 0u) << "nothing new was written";
   /* The parsed double 1.0 has a zero low word; double 0.0 is another constant. */
   uint32 zero = SpirvEmit_ConstantDouble(&m, 0.0);
   // 0.0 is the words 0 and 0, and 1.0 is 0 and 0x3FF00000. A search that compared just the low
   // word would wrongly return kD1.
   EXPECT_NE(zero, (uint32)kD1);
   EXPECT_EQ(zero, (uint32)kBound) << "new ids start at the parsed bound";
   EXPECT_NE(SpirvEmit_ConstantInt32(&m, 5), (uint32)kC5) << "int 5 is not uint 5";
   SpirvEmit_Destroy(&m);
}


// A round trip: a module is built in one context, serialised, and parsed into the fixture's
// context, after which the two contexts must agree on ids, types and decorations.
TEST_F(SpirvParseTest, ModulesOfTheBuilderParseBack)
{
   TestModule t;
   t.Begin();
   // Vector kinds follow their scalar by component count, so adding 3 names the four-component
   // vector. In the same way, UINT32 + 2 below is the three-component vector that the invocation
   // id uses.
   SpirvEmit_BasicTypeId(&t.m, SPIRV_KIND_BOOL + 3);
   uint32 glsl = SpirvEmit_ExtInstImport(&t.m, "GLSL.std.450", FALSE);
   uint32 vec4 = t.ctx->basicTypeIds[SPIRV_KIND_VEC4];
   int owner;
   SpirvConstantBuffer cb;
   // The last two arguments are the descriptor set 2 and the binding 5 that the parsed decorations
   // are checked against.
   SpirvEmit_DeclareConstantBuffer(&t.m, &cb, &owner, SPIRV_KIND_VEC4,
                                   SpirvEmit_TypePointer(&t.m, vec4, spv::StorageClassUniform), 8, 2, 5);
   uint32 image = SpirvEmit_DeclareImageResource(&t.m, spv::Dim2D, spv::ImageFormatUnknown, TRUE,
                                                 SPIRV_KIND_FLOAT32, FALSE, TRUE);
   uint32 gid = SpirvShaderContext_NewId(t.ctx);
   SpirvEmit_Instruction3(&t.m, SPIRV_SECTION_TYPE, spv::OpVariable,
                          SpirvEmit_TypePointer(&t.m, t.ctx->basicTypeIds[SPIRV_KIND_UINT32 + 2],
                                                spv::StorageClassInput),
                          gid, spv::StorageClassInput);
   SpirvEmit_Decorate(&t.m, gid, spv::DecorationBuiltIn, spv::BuiltInGlobalInvocationId);
   const uint32 values[] = {SpirvEmit_ConstantFloat4(&t.m, 1, 2, 3, 4),
                            SpirvEmit_ConstantFloat4(&t.m, -1, 0, 0.5f, 8)};
   uint32 table = SpirvEmit_ConstantArray(&t.m, vec4, spv::StorageClassPrivate, 2, values);
   uint32 bools = SpirvEmit_ConstantVector(&t.m, 1, 0, 1, 1, SPIRV_KIND_BOOL + 3);
   // Puts some control flow into the function body, which the reader stops short of.
   SpirvEmit_If(&t.m, t.Condition(), FALSE);
   SpirvEmit_EndIf(&t.m);
   t.End({gid});
   Words w = t.Finish();
   // Confirms that the module is well formed first, so a failure further down points to the reader
   // and not to the builder.
   EXPECT_SPIRV_VALID(w);

   ASSERT_TRUE(Parse(w));
   EXPECT_EQ(ctx->bound, t.ctx->bound);
   // Runs over the whole range of basic kinds, so a type that one context has and the other lacks
   // is caught as well.
   for (uint32 kind = 0; kind <= SPIRV_KIND_LAST_BASIC; kind++) {
      EXPECT_EQ(ctx->basicTypeIds[kind], t.ctx->basicTypeIds[kind]) << kind;
   }
   EXPECT_EQ(ctx->voidTypeId, t.voidType);
   EXPECT_EQ(ctx->entryFunctionId, t.ctx->entryFunctionId);
   EXPECT_EQ(ctx->importIds[SPIRV_IMPORT_GLSL], glsl);
   ASSERT_EQ(ctx->numInterfaceIds, 1u);
   EXPECT_EQ(ctx->interfaceIds[0], gid);
   EXPECT_EQ(SpirvShaderContext_GetDecorations(ctx, gid)->builtIn, spv::BuiltInGlobalInvocationId);
   const SpirvDecorations *cbd = SpirvShaderContext_GetDecorations(ctx, cb.variableId);
   EXPECT_EQ(cbd->descriptorSet, 2);
   EXPECT_EQ(cbd->binding, 5);
   // One vec4 is four floats of 4 bytes, hence a stride of 16.
   EXPECT_EQ(SpirvShaderContext_GetDecorations(ctx, cb.arrayTypeId)->arrayStride, 16u);
   EXPECT_EQ(Kind(table), (uint32)SPIRV_KIND_CONSTANT_ARRAY);
   EXPECT_EQ(SpirvParse_LookupId(&parser, cb.variableId).type,
             SpirvShaderContext_GetIdInfo(ctx, cb.structTypeId));
   const SpirvImageResource *r = SpirvEmit_GetImageResource(&t.m, image);
   EXPECT_EQ(Kind(r->pointerToSampledImageId), (uint32)SPIRV_KIND_POINTER_SAMPLED_IMAGE);

   /* Re-emitting on the parsed context finds every constant again. */
   SpirvModule m;
   SpirvEmit_Init(&m, ctx);
   EXPECT_EQ(SpirvEmit_ConstantFloat4(&m, 1, 2, 3, 4), values[0]);
   EXPECT_EQ(SpirvEmit_ConstantFloat4(&m, -1, 0, 0.5f, 8), values[1]);
   EXPECT_EQ(SpirvEmit_ConstantVector(&m, 1, 0, 1, 1, SPIRV_KIND_BOOL + 3), bools);
   // The constant buffer declaration already made an int 0 for its own use, and the request must
   // return that one.
   EXPECT_EQ(SpirvEmit_ConstantInt32(&m, 0), cb.zeroId);
   // An empty constant section proves that the ids came from the parsed records and that nothing
   // was written a second time.
   EXPECT_EQ(m.sections[SPIRV_SECTION_CONSTANT].size, 0u);
   SpirvEmit_Destroy(&m);
}


/* Headers and instructions the reader must refuse, in every build. */
TEST_F(SpirvParseTest, MalformedBinariesEndTheProcess)
{
   // Puts raw instructions behind a valid header. The default bound of 20 makes ids 1 to 19 legal,
   // so the cases that use 20 or 77 are out of range.
   auto module = [](std::initializer_list<std::vector<uint32>> ins, uint32 bound = 20) {
      Asm a(bound);
      for (const auto &i : ins) {
         a.w.insert(a.w.end(), i.begin(), i.end());
      }
      return a.w;
   };
   // Builds one instruction with a correct word count in the high 16 bits and the opcode in the
   // low 16. OpTypeFloat with two operands has 3 words, so its first word starts with 3u << 16.
   // Cases that need a wrong count write their words out by hand.
   auto op = [](uint32 code, std::vector<uint32> operands) {
      std::vector<uint32> w = {(uint32)(operands.size() + 1) << 16 | code};
      w.insert(w.end(), operands.begin(), operands.end());
      return w;
   };
   // Shared valid beginnings: id 2 is the float type and id 3 the unsigned int. Cases that build
   // on them must use other ids, since defining an id twice is an error of its own and would hide
   // the one being tested.
   const std::vector<uint32> f32 = op(spv::OpTypeFloat, {2, 32});
   const std::vector<uint32> u32 = op(spv::OpTypeInt, {3, 32, 0});
   // The final zero word ends the name. The unterminated case below has a nonzero word in its
   // place.
   const std::vector<uint32> entry = {5u << 16 | spv::OpEntryPoint, spv::ExecutionModelGLCompute, 9,
                                      0x6E69616D, 0};
   // Each module should hold a single fault, because the death check cannot tell one failed check
   // from another.
   struct Case {
      const char *name;
      std::vector<uint32> words;
   } cases[] = {
      {"bound 0", {SPIRV_MAGIC, SPIRV_VERSION_1_3, 0, 0, 0}},
      {"schema set", {SPIRV_MAGIC, SPIRV_VERSION_1_3, 0, 5, 1}},
      {"bound beyond the id limit", {SPIRV_MAGIC, SPIRV_VERSION_1_3, 0, 0x400000, 0}},
      {"word count 0", module({{0u << 16 | spv::OpTypeBool, 2}})},
      {"opcode 0", module({{2u << 16, 2}})},
      {"instruction past the end", module({{3u << 16 | spv::OpTypeFloat, 2}})},
      {"id at the bound", module({op(spv::OpTypeBool, {20})})},
      {"id 0", module({op(spv::OpTypeBool, {0})})},
      {"missing operand", module({op(spv::OpTypeInt, {3, 32})})},
      {"float of 16 bits", module({op(spv::OpTypeFloat, {2, 16})})},
      {"signed 64-bit int", module({op(spv::OpTypeInt, {2, 64, 1})})},
      {"int of 4 bits", module({op(spv::OpTypeInt, {2, 4, 0})})},
      {"signedness 2", module({op(spv::OpTypeInt, {2, 32, 2})})},
      {"vector of 5", module({f32, op(spv::OpTypeVector, {4, 2, 5})})},
      {"vector of a vector", module({f32, op(spv::OpTypeVector, {4, 2, 2}), op(spv::OpTypeVector, {5, 4, 2})})},
      {"vector of an undefined type", module({op(spv::OpTypeVector, {4, 2, 2})})},
      {"function of two parameters", module({f32, op(spv::OpTypeFunction, {4, 2, 2, 2})})},
      {"void twice", module({op(spv::OpTypeVoid, {2}), op(spv::OpTypeVoid, {3})})},
      {"id defined twice", module({op(spv::OpTypeBool, {2}), op(spv::OpTypeSampler, {2})})},
      {"array of a float length", module({f32, op(spv::OpConstant, {2, 4, 0x40000000}), op(spv::OpTypeArray, {5, 2, 4})})},
      {"array of a non-constant length", module({f32, op(spv::OpTypeArray, {5, 2, 2})})},
      {"constant of a bool", module({op(spv::OpTypeBool, {2}), op(spv::OpConstant, {2, 4, 1})})},
      {"64-bit constant of one word", module({op(spv::OpTypeFloat, {2, 64}), op(spv::OpConstant, {2, 4, 0})})},
      {"composite of five", module({f32, op(spv::OpConstant, {2, 4, 0}), op(spv::OpConstantComposite, {2, 5, 4, 4, 4, 4, 4})})},
      {"composite of a non-constant", module({f32, op(spv::OpTypeVector, {4, 2, 2}), op(spv::OpConstantComposite, {4, 5, 2, 2})})},
      {"texel pointer to a vector", module({f32, op(spv::OpTypeVector, {4, 2, 4}), op(spv::OpTypePointer, {5, spv::StorageClassImage, 4})})},
      {"variable of another class", module({f32, op(spv::OpTypePointer, {4, spv::StorageClassPrivate, 2}), op(spv::OpVariable, {4, 5, spv::StorageClassFunction})})},
      {"variable of a non-pointer", module({f32, op(spv::OpVariable, {2, 5, spv::StorageClassPrivate})})},
      {"image field out of range", module({f32, op(spv::OpTypeImage, {4, 2, 1, 0, 0, 0, 1, 64})})},
      {"descriptor set twice", module({op(spv::OpDecorate, {7, spv::DecorationDescriptorSet, 0}), op(spv::OpDecorate, {7, spv::DecorationDescriptorSet, 1})})},
      {"binding twice", module({op(spv::OpDecorate, {7, spv::DecorationBinding, 0}), op(spv::OpDecorate, {7, spv::DecorationBinding, 0})})},
      {"array stride twice", module({op(spv::OpDecorate, {7, spv::DecorationArrayStride, 16}), op(spv::OpDecorate, {7, spv::DecorationArrayStride, 16})})},
      {"binding that does not fit", module({op(spv::OpDecorate, {7, spv::DecorationBinding, 0xFFFF})})},
      {"unsupported decoration", module({op(spv::OpDecorate, {7, spv::DecorationInvariant})})},
      {"location without its value", module({op(spv::OpDecorate, {7, spv::DecorationLocation})})},
      {"entry point name unterminated", module({{5u << 16 | spv::OpEntryPoint, spv::ExecutionModelGLCompute, 9, 0x6E69616D, 0x6E69616D}})},
      {"interface id out of range", module({{6u << 16 | spv::OpEntryPoint, spv::ExecutionModelGLCompute, 9, 0x6E69616D, 0, 77}})},
      {"function before the entry point", module({u32, op(spv::OpFunction, {3, 9, 0, 4})})},
      {"import name unterminated", module({{3u << 16 | spv::OpExtInstImport, 2, 0x2E544E5A}})},
      {"private annotation cut short", module({{5u << 16 | spv::OpExtInstImport, 2, 0x2E544E5A, 0x00313030, 0}, op(spv::OpExtInst, {2, SPIRV_PRIVATE_OP_LOCATION})})},
      {"entry then an unsupported decoration", module({entry, op(spv::OpDecorate, {7, spv::DecorationRelaxedPrecision})})},
   };
   for (const Case &c : cases) {
      // The statement runs in a child process, which is expected to die inside the parse. Its
      // context is therefore not destroyed here, and the fixture's own context stays untouched.
      // The pattern accepts whichever of the three check macros reports the fault.
      EXPECT_DEATH(
         {
            SpirvShaderContext *fresh = SpirvShaderContext_Create(TRUE);
            SpirvParser p;
            SpirvParse_Parse(&p, (uint32)c.words.size(), c.words.data(), fresh);
         },
         "ASSERT|VERIFY|NOT_REACHED")
         << c.name;
   }
   /* The walk needs id records. */
   EXPECT_DEATH(
      {
         SpirvShaderContext *plain = SpirvShaderContext_Create(FALSE);
         SpirvParser p;
         std::vector<uint32> w = module({});
         SpirvParse_Parse(&p, (uint32)w.size(), w.data(), plain);
      },
      "VERIFY");
}

} // namespace
