/*
 * Shader objects, variant keys and shader modules on the software device:
 * the guest shader corpus through the front end, the translator and the
 * module; variants per key; push-constant placement within the device's
 * budget and the extra constants at the uniform-buffer limit; stream-output
 * declarations and a capture the draw path's DrawAuto test builds on. Every
 * module passes the external validator and loads with the validation layer
 * silent.
 */
#include "hostops/shim/shim3d.h"
#include "lib/zngi/zngiParse.h"
#include "public/svga3d_formats.h"
#include "public/zngiEmit.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderOps.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrShader.h"
#include "tests/shadertrans/corpusTest.h"
#include "tests/spirv/spirvTestUtil.h"
#include "tests/vulkan/vkTestEnv.h"
#include "tools/shadercc/shadercc.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using vktest::VulkanEnv;

class ShaderTest : public VulkanEnv {
protected:
   void SetUp() override
   {
      VulkanEnv::SetUp();
      /* The validator helpers keep the memory manager up between tests; the fixture restarts it. */
      QELMemMgr_Exit();
      Start(vktest::SoftwareDevicePrefs());
      QELRenderOpsCaps caps = {};
      ASSERT_TRUE(vktest::PowerOnRenderer(&VKRRenderOpsTable, &caps)) << LogText();
      dev = VKRenderer.device;
   }
   void TearDown() override
   {
      vktest::PowerOffRenderer(&VKRRenderOpsTable);
      VulkanEnv::TearDown();
      QELMemMgrInitPoolData();
   }

   /* The variant's module exists, and the words it came from pass the external validator. */
   void ExpectValidModule(const VKRShaderVariant *v, const std::string &what)
   {
      EXPECT_NE(v->module, VK_NULL_HANDLE) << what;
      spirvtest::Words w(VKRShaderVariant_Translate(dev, v));
      ASSERT_NE(w->wordCount, 0u) << what;
      auto r = spirvtest::RunSpirvVal(w->words, w->wordCount);
      EXPECT_TRUE(r.first) << what << ": " << r.second;
   }

   /* The shim's module of a ZNGI program as the backend shader of id; nullptr when it fails. */
   VKRShader *ShimShader(uint32 stage, const std::vector<uint32> &program, uint32 id)
   {
      Shim3DShaderSpirv record;
      if (!Shim3D_TranslateHostShaderSPIRV(stage, 1, program.data(), &record)) {
         ADD_FAILURE() << "the shim does not translate the program of shader " << id;
         return nullptr;
      }
      VKRShader *s = VKRShader_CreateFromSPIRV(dev, stage, id, &record, nullptr);
      Shim3D_FreeHostShaderSPIRV(&record);
      return s;
   }

   VKRDevice *dev = nullptr;
};

/*
 * The key of a vertex shader (followed by next, or by nothing) that
 * captures through so: every input converted, outputs 0 and 1 read, no
 * point size.
 */
VKRShaderKey
CaptureKey(const VKRShader *vs, const VKRShader *next, VKRStreamOutput *so,
           VKRShaderPushState *push)
{
   VKRShaderDrawState state = {};
   state.streamOutput = so;
   uint8 conversions[32];
   memset(conversions, 1, sizeof conversions);
   VKRShaderKey key;
   VKRShader_BuildVSKey(vs, next, &state, conversions, 0x3, 0, VKR_POINT_SIZE_NONE, -1, nullptr,
                        push, &key);
   return key;
}

/* Finishes the emitter into program words. */
std::vector<uint32>
Finish(ZNGIEmitter *e)
{
   ZNGIEmitResult result = {};
   ZNGIEmit_Finish(e, &result, nullptr);
   ZNGIEmit_Destroy(e);
   uint32 n = ZNGI_HEADER_LEN(result.words[0]) + ZNGI_HEADER_BODY_LEN(result.words[0]);
   std::vector<uint32> w(result.words, result.words + n);
   ZNGIEmit_FreeProgram(result.words);
   StateRef_FreeTable(&result.stateRefs);
   return w;
}

void
Emit(ZNGIEmitter *e, uint32 opcode, std::initializer_list<ZNGIOperand> dst,
     std::initializer_list<ZNGIOperand> src)
{
   ZNGIEmit_Instruction(e, opcode, (uint32)dst.size(), dst.begin(), (uint32)src.size(),
                        src.begin(), ZNGIInstrExtra{});
}

ZNGIOperand
Reg(uint32 file, int32 index)
{
   return ZNGIEmit_MakeRegister(file, index);
}

/* Views and UAVs that bind everything a program declares, as the draw path would. */
void
BindAll(const VKRShader *s, VKRShaderDrawState *state, const ZNGIResourceUsage *usage)
{
   VKRShaderStageViews &v = state->views[s->stage];
   for (uint32 i = 0; i < ZNGISCAN_MAX_RESOURCES; i++) {
      uint32 d = s->scan.resourceDim[i];
      uint32 bit = 1u << (i % 32);
      v.srvBound[i / 32] |= bit;
      if (d == ZNGI_RESDIM_BUFFER || d == ZNGI_RESDIM_RAW_BUFFER ||
          d == ZNGI_RESDIM_STRUCTURED_BUFFER) {
         v.srvBuffer[i / 32] |= bit;
      }
      if (d == ZNGI_RESDIM_2DMS || d == ZNGI_RESDIM_2DMSARRAY) {
         v.srvMultisampled[i / 32] |= bit;
      }
      if (d == ZNGI_RESDIM_1DARRAY || d == ZNGI_RESDIM_2DARRAY || d == ZNGI_RESDIM_2DMSARRAY ||
          d == ZNGI_RESDIM_CUBEARRAY) {
         v.srvArray[i / 32] |= bit;
      }
   }
   VKRShaderUAVs &u = s->stage == ZNGI_KIND_COMP ? state->computeUAVs : state->graphicsUAVs;
   for (uint32 i = 0; i < ZNGISCAN_MAX_UAVS; i++) {
      uint32 d = s->scan.uavDim[i];
      if (d == 0) {
         continue;
      }
      u.bound |= 1ull << i;
      u.format[i] = (uint8)corpus::UavFormat(usage != nullptr ? usage->uavReturn[i] : 0);
      if (d == ZNGI_RESDIM_BUFFER || d == ZNGI_RESDIM_RAW_BUFFER ||
          d == ZNGI_RESDIM_STRUCTURED_BUFFER) {
         u.buffer |= 1ull << i;
      }
   }
   u.counter = s->scan.uavCounters;
}

/* A key of the shader's stage with everything it declares bound. */
VKRShaderKey
KeyFor(const VKRShader *s, const ZNGIResourceUsage *usage, VKRShaderPushState *push)
{
   VKRShaderDrawState state = {};
   BindAll(s, &state, usage);
   state.topology = 1;
   state.fillMode = 3;
   state.rasterSampleCount = 1;
   VKRShaderKey key;
   switch (s->stage) {
   case ZNGI_KIND_VERT: {
      uint8 conversions[32];
      memset(conversions, 1, sizeof conversions);
      VKRShader_BuildVSKey(s, nullptr, &state, conversions, ~0u, 0, VKR_POINT_SIZE_NONE, -1,
                           nullptr, push, &key);
      break;
   }
   case ZNGI_KIND_FRAG: {
      VKRShaderTargetState targets = {};
      memset(targets.conversion, 1, sizeof targets.conversion);
      VKRShader_BuildPSKey(s, nullptr, &state, &targets, push, &key);
      break;
   }
   case ZNGI_KIND_GEOM:
      VKRShader_BuildGSKey(s, nullptr, &state, VKR_POINT_SIZE_NONE, push, -1, &key);
      break;
   case ZNGI_KIND_COMP:
      VKRShader_BuildCSKey(s, &state, &key);
      break;
   default: {
      /* Tessellation stages: every declared resource bound, every control point carried. */
      VKRShader_BuildPassThroughHSKey(s, &key);
      const VKRShaderStageViews &v = state.views[s->stage];
      memcpy(key.srvBound, v.srvBound, sizeof key.srvBound);
      memcpy(key.srvMultisampled, v.srvMultisampled, sizeof key.srvMultisampled);
      memcpy(key.srvArray, v.srvArray, sizeof key.srvArray);
      uint32 cps = s->scan.outControlPointRegs | s->scan.controlPointInRegs;
      for (uint32 b = 0; b < 128; b++) {
         if ((s->hullSignature[b / 32] >> (b % 32)) & 1u) {
            cps |= 1u << (b / 4);
         }
      }
      key.head.tess.controlPointMask = cps;
      break;
   }
   }
   return key;
}

/* A corpus shader's words and its ZNGI program through the front end. */
ShaderCCResult
CompileCorpusShader(const corpus::Shader &c, std::vector<uint32> *words, size_t *bytes)
{
   *words = corpus::ReadWords(c.path, bytes);
   size_t tokenBytes = words->size() > 1 ? (size_t)(*words)[1] * 4 : 0;
   return ShaderCC_Compile(words->data(), tokenBytes, 0);
}

TEST_F(ShaderTest, CorpusShadersBecomeValidModules)
{
   std::vector<corpus::Shader> shaders = corpus::Shaders();
   SKIP_WITHOUT_CORPUS(shaders);
   uint32 loaded = 0;
   for (const corpus::Shader &c : shaders) {
      size_t bytes = 0;
      std::vector<uint32> words;
      ShaderCCResult r = CompileCorpusShader(c, &words, &bytes);
      if (!r.ok) {
         continue; /* the front end's refusals are its own tests' */
      }
      ZNGIGuestSignature sig = corpus::SignatureOf(words, bytes);
      VKRShader *s = VKRShader_CreateFromZNGI(dev, r.stage, 1, r.zngi.data(), &sig);
      ASSERT_NE(s, nullptr) << c.id;
      ZNGIScanInfo scan;
      ZNGIResourceUsage usage;
      ASSERT_TRUE(ZNGIScan_Program(r.zngi.data(), r.stage, &scan, nullptr, &usage)) << c.id;
      VKRShaderPushState push = {};
      VKRShaderKey key = KeyFor(s, &usage, &push);
      VKRShaderVariant *v = VKRShaderTranslateZNGIToSPIRV(dev, s, &key);
      ASSERT_NE(v, nullptr);
      ExpectValidModule(v, c.id + " (" + c.stage + ")");
      EXPECT_EQ(VKRShaderTranslateZNGIToSPIRV(dev, s, &key), v) << c.id;
      VKRShader_Destroy(dev, s);
      std::string text = LogText();
      ASSERT_FALSE(vktest::HasValidationMessage(text)) << c.id << ": " << text;
      loaded++;
   }
   EXPECT_GT(loaded, 0u);
}

/* A vertex program: position from input 0, a colour from input 1. */
std::vector<uint32>
PassThroughVS()
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIOperand pos = ZNGIEmit_DeclareVSInput(e, 0, ZNGI_SEM_GENERIC, 0, ZNGI_MASK_XYZW);
   ZNGIOperand col = ZNGIEmit_DeclareVSInput(e, 1, ZNGI_SEM_GENERIC, 1, ZNGI_MASK_XYZW);
   ZNGIOperand opos = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_POSITION, 0, 0, ZNGI_MASK_XYZW);
   ZNGIOperand ocol = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_GENERIC, 0, 1, ZNGI_MASK_XYZW);
   Emit(e, ZNGI_OP_MOV, {opos}, {pos});
   Emit(e, ZNGI_OP_MOV, {ocol}, {col});
   Emit(e, ZNGI_OP_END, {}, {});
   return Finish(e);
}

/* A pixel program's emitter with generic 0 (register 1) as input and render target 0 as output. */
ZNGIEmitter *
PixelProgram(ZNGIOperand *uv, ZNGIOperand *out)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   *uv = ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_GENERIC, 0, 1, ZNGI_INTERP_PERSPECTIVE,
                                   ZNGI_MASK_XYZW);
   *out = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_COLOR, 0, 0, ZNGI_MASK_XYZW);
   return e;
}

/* A pixel program that samples texture 0 and scales it by constant buffer 0. */
std::vector<uint32>
TexturedPS()
{
   ZNGIOperand uv, out;
   ZNGIEmitter *e = PixelProgram(&uv, &out);
   ZNGIEmit_DeclareConstantBuffer(e, 0, 1);
   ZNGIOperand tex = ZNGIEmit_DeclareTypedResource(e, 0, ZNGI_RESDIM_2D, ZNGI_RET_FLOAT,
                                                   ZNGI_RET_FLOAT, ZNGI_RET_FLOAT, ZNGI_RET_FLOAT,
                                                   0);
   ZNGIOperand smp = ZNGIEmit_DeclareSamplerEx(e, 0, FALSE);
   ZNGIEmit_AllocTemps(e, 1);
   ZNGIOperand cb = Reg(ZNGI_FILE_CB, 0);
   cb.indexDims = 2;
   cb.index1 = 0;
   Emit(e, ZNGI_OP_SAMPLE, {Reg(ZNGI_FILE_TEMP, 0)}, {uv, tex, smp});
   Emit(e, ZNGI_OP_MUL, {out}, {Reg(ZNGI_FILE_TEMP, 0), cb});
   Emit(e, ZNGI_OP_END, {}, {});
   return Finish(e);
}

TEST_F(ShaderTest, OneVariantPerKey)
{
   std::vector<uint32> program = TexturedPS();
   VKRShader *ps = VKRShader_CreateFromZNGI(dev, ZNGI_KIND_FRAG, 3, program.data(), nullptr);
   EXPECT_EQ(ps->imageSrvCount, 1u);
   EXPECT_EQ(ps->samplerCount, 1u);
   EXPECT_EQ(ps->cbCount, 1u);
   EXPECT_EQ(ps->fragOutputMask, 1u);
   VKRShaderPushState push = {};
   VKRShaderKey base = KeyFor(ps, nullptr, &push);
   VKRShaderVariant *first = VKRShaderTranslateZNGIToSPIRV(dev, ps, &base);
   ExpectValidModule(first, "base");
   EXPECT_EQ(first->bindings.layout.srvImageBase, 1u);
   EXPECT_EQ(first->bindings.layout.samplerBase, 2u);
   EXPECT_EQ(first->bindings.numUniformBuffers, 1u);

   struct Change {
      const char *what;
      void (*apply)(VKRShaderKey *);
   } changes[] = {
      {"render-target 0 integer", [](VKRShaderKey *k) { k->head.ps.outConversion[0] = 3; }},
      {"texture unbound", [](VKRShaderKey *k) { k->srvBound[0] = 0; }},
      {"array view", [](VKRShaderKey *k) { k->srvArray[0] = 1; }},
      {"missing input", [](VKRShaderKey *k) { k->missingInputs[0] = 0xF0; }},
      {"alpha-only target", [](VKRShaderKey *k) { k->head.ps.alphaOnlyTargets = 1; }},
   };
   std::vector<VKRShaderVariant *> seen = {first};
   for (const Change &c : changes) {
      VKRShaderKey key = base;
      c.apply(&key);
      VKRShaderVariant *v = VKRShaderTranslateZNGIToSPIRV(dev, ps, &key);
      for (VKRShaderVariant *old : seen) {
         EXPECT_NE(v, old) << c.what;
      }
      ExpectValidModule(v, c.what);
      seen.push_back(v);
      EXPECT_EQ(VKRShaderTranslateZNGIToSPIRV(dev, ps, &key), v) << c.what;
   }
   EXPECT_EQ(VKRShaderTranslateZNGIToSPIRV(dev, ps, &base), first);
   VKRShader_Destroy(dev, ps);
}

TEST_F(ShaderTest, BuildersKeepWhatTheProgramDoesNotDeclareOutOfTheKey)
{
   std::vector<uint32> program = TexturedPS();
   VKRShader *ps = VKRShader_CreateFromZNGI(dev, ZNGI_KIND_FRAG, 3, program.data(), nullptr);
   VKRShaderDrawState state = {};
   memset(state.views[ZNGI_KIND_FRAG].srvBound, 0xFF, sizeof state.views[0].srvBound);
   memset(state.views[ZNGI_KIND_FRAG].srvMultisampled, 0xFF, sizeof state.views[0].srvBound);
   state.graphicsUAVs.bound = ~0ull;
   state.sampleMask = 0xF;
   VKRShaderTargetState targets = {};
   targets.conversion[0] = 1;
   VKRShaderPushState push = {};
   VKRShaderKey a;
   VKRShader_BuildPSKey(ps, nullptr, &state, &targets, &push, &a);
   EXPECT_EQ(a.srvBound[0], 1u);
   EXPECT_EQ(a.srvBound[1], 0u);
   EXPECT_EQ(a.srvMultisampled[0], 1u);
   EXPECT_EQ(a.uavBound, 0u);
   EXPECT_EQ(a.head.ps.sampleMask, 0u); /* the program does not read the coverage mask */
   EXPECT_EQ(a.emulationUav, VKR_NO_EMULATION_UAV);
   /* Dual-source blending: target 1 takes target 0's conversion. */
   state.dualSource = 1;
   VKRShaderKey b;
   VKRShader_BuildPSKey(ps, nullptr, &state, &targets, &push, &b);
   EXPECT_EQ(b.head.ps.dualSource, 1u);
   EXPECT_EQ(b.head.ps.outConversion[1], 1u);
   VKRShader_Destroy(dev, ps);
}

/* A vertex program that adds `files[f]` registers of each legacy constant file to its position. */
std::vector<uint32>
LegacyConstantsVS(const uint32 files[VKR_NUM_LEGACY_FILES])
{
   static const uint32 kFiles[VKR_NUM_LEGACY_FILES] = {ZNGI_FILE_CONST, ZNGI_FILE_CONSTSCRATCH,
                                                       ZNGI_FILE_CONSTBOOL, ZNGI_FILE_CONSTINT};
   static const uint32 kLists[VKR_NUM_LEGACY_FILES] = {
      ZNGIEMIT_RANGES_CONST, ZNGIEMIT_RANGES_CONSTSCRATCH, ZNGIEMIT_RANGES_CONSTBOOL,
      ZNGIEMIT_RANGES_CONSTINT};
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIOperand pos = ZNGIEmit_DeclareVSInput(e, 0, ZNGI_SEM_GENERIC, 0, ZNGI_MASK_XYZW);
   ZNGIOperand opos = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_POSITION, 0, 0, ZNGI_MASK_XYZW);
   ZNGIEmit_AllocTemps(e, 1);
   ZNGIOperand t = Reg(ZNGI_FILE_TEMP, 0);
   Emit(e, ZNGI_OP_MOV, {t}, {pos});
   for (uint32 f = 0; f < VKR_NUM_LEGACY_FILES; f++) {
      for (uint32 i = 0; i < files[f]; i++) {
         uint32 op = kFiles[f] == ZNGI_FILE_CONST || kFiles[f] == ZNGI_FILE_CONSTSCRATCH
                        ? ZNGI_OP_ADD : ZNGI_OP_UADD;
         Emit(e, op, {t}, {t, ZNGIEmit_UseRangedRegister(e, i, kLists[f], kFiles[f])});
      }
   }
   Emit(e, ZNGI_OP_MOV, {opos}, {t});
   Emit(e, ZNGI_OP_END, {}, {});
   return Finish(e);
}

/*
 * Push constants over one pipeline: the first stage's four files fit the
 * device's budget; the next stage's large file does not and becomes a
 * uniform buffer, while its small file still fits behind the first stage.
 */
TEST_F(ShaderTest, LegacyConstantsFillThePushBudgetInStageOrder)
{
   ASSERT_EQ(dev->caps.maxPushConstantsSize, 128u);
   const uint32 first[VKR_NUM_LEGACY_FILES] = {2, 2, 1, 1};   /* 96 bytes */
   const uint32 second[VKR_NUM_LEGACY_FILES] = {4, 0, 0, 1};  /* 64 + 16 bytes */
   std::vector<uint32> p1 = LegacyConstantsVS(first);
   std::vector<uint32> p2 = LegacyConstantsVS(second);
   VKRShader *a = VKRShader_CreateFromZNGI(dev, ZNGI_KIND_VERT, 6, p1.data(), nullptr);
   VKRShader *b = VKRShader_CreateFromZNGI(dev, ZNGI_KIND_VERT, 7, p2.data(), nullptr);
   EXPECT_EQ(a->legacyConstants, 0xFu);
   VKRShaderPushState push = {};
   VKRShaderKey ka = KeyFor(a, nullptr, &push);
   VKRShaderKey kb = KeyFor(b, nullptr, &push);
   EXPECT_EQ(ka.pushMask, 0xFu);
   EXPECT_EQ(ka.pushOffset, 0u);
   EXPECT_EQ(ka.pushSize, 96u);
   EXPECT_EQ(kb.pushMask, 1u << 3);
   EXPECT_EQ(kb.pushOffset, 96u);
   EXPECT_EQ(kb.pushSize, 16u);
   EXPECT_EQ(push.used, 112u);

   VKRShaderVariant *va = VKRShaderTranslateZNGIToSPIRV(dev, a, &ka);
   VKRShaderVariant *vb = VKRShaderTranslateZNGIToSPIRV(dev, b, &kb);
   ExpectValidModule(va, "all files pushed");
   ExpectValidModule(vb, "one file pushed");
   EXPECT_EQ(va->bindings.numUniformBuffers, 0u);
   EXPECT_EQ(vb->bindings.numUniformBuffers, 1u);
   EXPECT_EQ(vb->bindings.layout.constFileBinding[0], 0u);
   EXPECT_EQ(VKRShaderVariant_PushConstantOffset(va, 2), 64);
   EXPECT_EQ(VKRShaderVariant_PushConstantOffset(vb, 3), 96);
   EXPECT_EQ(VKRShaderVariant_PushConstantOffset(vb, 0), -1);
   VKRShader_Destroy(dev, a);
   VKRShader_Destroy(dev, b);
}

/* A pixel program reading `count` constant buffers and a texture. */
std::vector<uint32>
ManyConstantBuffersPS(uint32 count)
{
   ZNGIOperand uv, out;
   ZNGIEmitter *e = PixelProgram(&uv, &out);
   ZNGIOperand tex = ZNGIEmit_DeclareTypedResource(e, 0, ZNGI_RESDIM_2D, ZNGI_RET_FLOAT,
                                                   ZNGI_RET_FLOAT, ZNGI_RET_FLOAT, ZNGI_RET_FLOAT,
                                                   0);
   ZNGIOperand smp = ZNGIEmit_DeclareSamplerEx(e, 0, FALSE);
   ZNGIEmit_AllocTemps(e, 1);
   ZNGIOperand t = Reg(ZNGI_FILE_TEMP, 0);
   Emit(e, ZNGI_OP_SAMPLE, {t}, {uv, tex, smp});
   for (uint32 slot = 0; slot < count; slot++) {
      ZNGIEmit_DeclareConstantBuffer(e, slot, 1);
      ZNGIOperand cb = Reg(ZNGI_FILE_CB, 0);
      cb.indexDims = 2;
      cb.index1 = (int32)slot;
      Emit(e, ZNGI_OP_ADD, {t}, {t, cb});
   }
   Emit(e, ZNGI_OP_MOV, {out}, {t});
   Emit(e, ZNGI_OP_END, {}, {});
   return Finish(e);
}

/*
 * At the device's uniform-buffer limit the extra constants (here one
 * min-LOD clamp) get no binding when push constants are used up: a
 * warning, and all three sections are absent. With push room left they
 * are pushed instead.
 */
TEST_F(ShaderTest, ExtraConstantsAtTheUniformBufferLimit)
{
   uint32 limit = dev->caps.props.limits.maxPerStageDescriptorUniformBuffers;
   ASSERT_EQ(limit, 15u);
   std::vector<uint32> program = ManyConstantBuffersPS(limit);
   VKRShader *ps = VKRShader_CreateFromZNGI(dev, ZNGI_KIND_FRAG, 8, program.data(), nullptr);
   EXPECT_EQ(ps->cbCount, limit);
   VKRShaderDrawState state = {};
   state.views[ZNGI_KIND_FRAG].srvBound[0] = 1;
   state.views[ZNGI_KIND_FRAG].srvMinLod[0] = 1;
   VKRShaderTargetState targets = {};
   targets.conversion[0] = 1;

   struct Case {
      const char *what;
      uint32 pushUsed;
      bool dropped;
   } cases[] = {{"push constants used up", 128, true}, {"push room left", 0, false}};
   for (const Case &c : cases) {
      ClearLog();
      VKRShaderPushState push = {c.pushUsed, 0};
      VKRShaderKey key;
      VKRShader_BuildPSKey(ps, nullptr, &state, &targets, &push, &key);
      EXPECT_EQ(key.extraConstantsSize, 1u) << c.what;
      EXPECT_EQ(key.minLodCount, 1u) << c.what;
      VKRShaderVariant *v = VKRShaderTranslateZNGIToSPIRV(dev, ps, &key);
      ExpectValidModule(v, c.what);
      bool warned = LogText().find("15 const buffers in use, no space for extra constants") !=
                    std::string::npos;
      EXPECT_EQ(warned, c.dropped) << c.what;
      EXPECT_EQ(v->bindings.numUniformBuffers, limit) << c.what;
      EXPECT_EQ(VKRShaderVariant_ExtraConstantsOffset(v, 0), -1) << c.what;
      EXPECT_EQ(VKRShaderVariant_ExtraConstantsOffset(v, 1), c.dropped ? -1 : 0) << c.what;
      EXPECT_EQ(VKRShaderVariant_ExtraConstantsOffset(v, 2), -1) << c.what;
      EXPECT_EQ(v->key.pushMask, c.dropped ? 0u : 1u << VKR_EXTRA_CONSTANTS_FILE) << c.what;
   }
   VKRShader_Destroy(dev, ps);
}

QELRenderOpsStreamOutputEntry
SoEntry(uint32 buffer, uint32 reg, uint32 mask, uint32 stream = 0)
{
   QELRenderOpsStreamOutputEntry e = {};
   e.outputSlot = buffer;
   e.registerIndex = reg;
   e.registerMask = (uint8)mask;
   e.stream = stream;
   return e;
}

TEST_F(ShaderTest, StreamOutputDeclarationsMergeAndTakeTheirStrides)
{
   const uint32 noStrides[4] = {0, 0, 0, 0};
   /* x then yz of one register merge; x then z do not. */
   const QELRenderOpsStreamOutputEntry merged[] = {SoEntry(0, 3, 0x1), SoEntry(0, 3, 0x6),
                                                   SoEntry(1, 2, 0x1), SoEntry(1, 2, 0x4)};
   VKRStreamOutput *so = VKRTransformFeedback_DXDefineStreamOutput(4, 0, 0, noStrides, merged);
   ASSERT_NE(so, nullptr);
   EXPECT_EQ(so->entryCount, 3u);
   EXPECT_EQ(so->entries[0].mask, 0x7u);
   EXPECT_EQ(so->entries[1].mask, 0x1u);
   EXPECT_EQ(so->entries[2].mask, 0x4u);
   EXPECT_EQ(so->bufferMask, 0x3u);
   EXPECT_EQ(so->numBuffers, 2u);
   /* Without a guest stride a buffer's stride is the packed size of its entries. */
   EXPECT_EQ(so->stride[0], 12u);
   EXPECT_EQ(so->stride[1], 8u);
   uint16 offsets[3];
   VKRTransformFeedback_EntryOffsets(so, offsets);
   EXPECT_EQ(offsets[0], 0u);
   EXPECT_EQ(offsets[1], 0u);
   EXPECT_EQ(offsets[2], 4u);
   VKRTransformFeedback_Release(so);

   /* Gaps are entries of their own and never merge. */
   const QELRenderOpsStreamOutputEntry gaps[] = {SoEntry(0, 0xFFFFFFFFu, 0x3),
                                                 SoEntry(0, 0xFFFFFFFFu, 0xC)};
   const uint32 strides[4] = {32, 0, 0, 0};
   so = VKRTransformFeedback_DXDefineStreamOutput(2, 1, 0, strides, gaps);
   ASSERT_NE(so, nullptr);
   EXPECT_EQ(so->entryCount, 2u);
   EXPECT_EQ(so->entries[0].reg, VKR_SO_GAP_REGISTER);
   EXPECT_EQ(so->stride[0], 32u);
   VKRTransformFeedback_Release(so);
}

TEST_F(ShaderTest, StreamOutputDeclarationsTheDeviceCannotCaptureAreRefused)
{
   const uint32 strides[4] = {0, 0, 0, 0};
   std::vector<QELRenderOpsStreamOutputEntry> many(513, SoEntry(0, 0, 0xF));
   struct Case {
      const char *what;
      std::vector<QELRenderOpsStreamOutputEntry> entries;
   } cases[] = {
      {"no entries", {}},
      {"more than 512 entries", many},
      {"empty mask", {SoEntry(0, 1, 0)}},
      {"buffer 4", {SoEntry(4, 1, 0xF)}},
      {"overlapping masks", {SoEntry(0, 1, 0x3), SoEntry(0, 1, 0x2)}},
      {"register 32", {SoEntry(0, 32, 0xF)}},
   };
   for (const Case &c : cases) {
      ClearLog();
      VKRStreamOutput *none = VKRTransformFeedback_DXDefineStreamOutput(
         (uint32)c.entries.size(), 0, 0, strides, c.entries.data());
      ASSERT_NE(none, nullptr) << c.what;
      EXPECT_EQ(none->entryCount, 0u) << c.what;
      EXPECT_EQ(none->bufferMask, 0u) << c.what;
      EXPECT_NE(LogText().find("unsupported stream-output declaration"), std::string::npos)
         << c.what;
      /* A key does not capture through it. */
      VKRShaderDrawState state = {};
      state.streamOutput = none;
      std::vector<uint32> program = PassThroughVS();
      VKRShader *vs = VKRShader_CreateFromZNGI(dev, ZNGI_KIND_VERT, 4, program.data(), nullptr);
      uint8 conversions[32] = {};
      VKRShaderPushState push = {};
      VKRShaderKey key;
      VKRShader_BuildVSKey(vs, nullptr, &state, conversions, 0, 0, VKR_POINT_SIZE_NONE, -1,
                           nullptr, &push, &key);
      EXPECT_EQ(key.streamOutput, nullptr) << c.what;
      VKRShader_Destroy(dev, vs);
      VKRTransformFeedback_Release(none);
   }
   /* A stride the device cannot capture is clamped to its limit. */
   uint32 limit = dev->caps.transformFeedbackProps.maxTransformFeedbackBufferDataStride;
   const uint32 wide[4] = {limit + 16, 0, 0, 0};
   const QELRenderOpsStreamOutputEntry one[] = {SoEntry(0, 0, 0xF)};
   ClearLog();
   VKRStreamOutput *so = VKRTransformFeedback_DXDefineStreamOutput(1, 1, 0, wide, one);
   ASSERT_NE(so, nullptr);
   EXPECT_EQ(so->stride[0], limit);
   EXPECT_NE(LogText().find("XfbStride"), std::string::npos);
   VKRTransformFeedback_Release(so);
}

/*
 * The capture of a vertex shader's position into buffer 0 (16 bytes a
 * vertex): the variant keeps the declaration alive after its release, and
 * a declaration of equal content finds the same variant.
 */
TEST_F(ShaderTest, StreamOutputCaptureOfTheVertexPosition)
{
   ASSERT_TRUE(dev->caps.ext.transformFeedback);
   std::vector<uint32> program = PassThroughVS();
   VKRShader *vs = VKRShader_CreateFromZNGI(dev, ZNGI_KIND_VERT, 4, program.data(), nullptr);
   const uint32 strides[4] = {16, 0, 0, 0};
   const QELRenderOpsStreamOutputEntry pos[] = {SoEntry(0, 0, 0xF)};
   VKRStreamOutput *so = VKRTransformFeedback_DXDefineStreamOutput(1, 1, 0, strides, pos);
   VKRStreamOutput *same = VKRTransformFeedback_DXDefineStreamOutput(1, 1, 0, strides, pos);
   ASSERT_NE(so, nullptr);

   VKRShaderPushState push = {};
   VKRShaderKey key = CaptureKey(vs, nullptr, so, &push);
   EXPECT_EQ(key.streamOutput, so);
   EXPECT_EQ(key.soEntryCount, 1u);
   VKRShaderVariant *v = VKRShaderTranslateZNGIToSPIRV(dev, vs, &key);
   ExpectValidModule(v, "captured position");
   EXPECT_EQ(so->refCount, 2);
   VKRTransformFeedback_Release(so);
   EXPECT_EQ(v->key.streamOutput->refCount, 1);

   VKRShaderKey again = CaptureKey(vs, nullptr, same, &push);
   EXPECT_EQ(VKRShaderTranslateZNGIToSPIRV(dev, vs, &again), v);
   VKRTransformFeedback_Release(same);

   /* The last stage before the pixel shader captures. */
   std::vector<uint32> pixel = TexturedPS();
   VKRShader *ps = VKRShader_CreateFromZNGI(dev, ZNGI_KIND_FRAG, 5, pixel.data(), nullptr);
   VKRShaderKey withNext = CaptureKey(vs, ps, v->key.streamOutput, &push);
   EXPECT_EQ(withNext.streamOutput, v->key.streamOutput);
   VKRShader_Destroy(dev, ps);
   VKRShader_Destroy(dev, vs);
}

/* The backend slots: shaders by id, destruction deferred to the retirement of the current buffer. */
TEST_F(ShaderTest, BackendSlotsDefineAndDeferTheDestruction)
{
   const Shim3DBackendOps &t = VKRShimBackendOps;
   std::vector<uint32> program = TexturedPS();
   t.DefineShader(ZNGI_KIND_FRAG, 42, program.data(), nullptr);
   VKRShader *s = VKRenderer_GetShader(42);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->id, 42u);
   EXPECT_EQ(s->stage, (uint32)ZNGI_KIND_FRAG);
   VKRShaderPushState push = {};
   VKRShaderKey key = KeyFor(s, nullptr, &push);
   ExpectValidModule(VKRShaderTranslateZNGIToSPIRV(dev, s, &key), "defined through the slot");

   uint64 before = QELMemMgr_GetPoolActiveSize(QELMMPool_VulkanRenderer);
   t.DestroyShader(42);
   EXPECT_EQ(VKRenderer_GetShader(42), nullptr);
   ASSERT_NE(dev->encoder->submission.current, nullptr);
   ASSERT_EQ(dev->encoder->submission.current->shaders.count, 1u);
   EXPECT_EQ(dev->encoder->submission.current->shaders.items[0], s);
   VKRCommandEncoder_FlushAndSync(dev->encoder, VKR_Sync_Debug);
   EXPECT_LT(QELMemMgr_GetPoolActiveSize(QELMMPool_VulkanRenderer), before);

   const QELRenderOpsStreamOutputEntry pos[] = {SoEntry(0, 0, 0xF)};
   Shim3DStreamOutputDesc desc = {};
   desc.numEntries = 1;
   desc.rasterizedStream = ~0u;
   desc.entries = pos;
   VKRTransformFeedback *so = t.DXDefineStreamOutput(&desc);
   ASSERT_NE(so, nullptr);
   EXPECT_EQ(so->stride[0], 16u);
   EXPECT_EQ(so->rasterizedStream, 0xFFu);
   /* The bound declaration is unbound with its destruction. */
   VKRSurface *const noTargets[4] = {};
   const uint32 noOffsets[4] = {};
   VKRCommandEncoder_SetStreamOutput(dev->encoder, so, so->stride, noTargets, noOffsets);
   ASSERT_EQ(dev->encoder->recording.state.soDecl, so);
   t.DXDestroyStreamOutput(so);
   EXPECT_EQ(dev->encoder->recording.state.soDecl, nullptr);
}

bool
HasDecoration(const SpirvWords &w, uint32 decoration, uint32 value)
{
   for (const spirvtest::Ins &i : spirvtest::Filter(spirvtest::DecodeModule(w), spv::OpDecorate)) {
      if (i.ops.size() >= 3 && i.ops[1] == decoration && i.ops[2] == value) {
         return true;
      }
   }
   return false;
}

/* The shim's own SPIR-V route: its module reaches the slot and is rewritten per variant. */
TEST_F(ShaderTest, ShimModulesAreRewrittenForTheVariant)
{
   std::vector<uint32> pixel = TexturedPS();
   ZNGISignature sig = {};
   ASSERT_TRUE(Shim3D_DefineHostShaderSPIRV(ZNGI_KIND_FRAG, 10, pixel.data(), &sig));
   VKRShader *ps = VKRenderer_GetShader(10);
   ASSERT_NE(ps, nullptr);
   ASSERT_EQ(ps->sourceKind, (uint32)VKR_SHADER_SOURCE_SPIRV);
   VKRShaderPushState push = {};
   VKRShaderKey key = KeyFor(ps, nullptr, &push);
   EXPECT_EQ(key.pushMask, 0u); /* the shim's module keeps its constants in buffers */
   VKRShaderVariant *v = VKRShaderTranslateZNGIToSPIRV(dev, ps, &key);
   ExpectValidModule(v, "pixel module");
   {
      spirvtest::Words w(VKRShaderVariant_Translate(dev, v));
      EXPECT_TRUE(HasDecoration(w, spv::DecorationDescriptorSet, 1));
      EXPECT_FALSE(HasDecoration(w, spv::DecorationDescriptorSet, 0));
      EXPECT_TRUE(HasDecoration(w, spv::DecorationBinding, v->bindings.layout.samplerBase));
   }

   std::vector<uint32> vertex = PassThroughVS();
   ASSERT_TRUE(Shim3D_DefineHostShaderSPIRV(ZNGI_KIND_VERT, 11, vertex.data(), &sig));
   VKRShader *vs = VKRenderer_GetShader(11);
   ASSERT_NE(vs, nullptr);
   const uint32 strides[4] = {0, 32, 0, 0};
   const QELRenderOpsStreamOutputEntry colour[] = {SoEntry(1, 1, 0xF)};
   VKRStreamOutput *so = VKRTransformFeedback_DXDefineStreamOutput(1, 2, 0, strides, colour);
   VKRShaderKey vkey = CaptureKey(vs, nullptr, so, &push);
   VKRShaderVariant *vv = VKRShaderTranslateZNGIToSPIRV(dev, vs, &vkey);
   ExpectValidModule(vv, "captured vertex module");
   {
      spirvtest::Words w(VKRShaderVariant_Translate(dev, vv));
      EXPECT_TRUE(HasDecoration(w, spv::DecorationXfbBuffer, 1));
      EXPECT_TRUE(HasDecoration(w, spv::DecorationXfbStride, 32));
      /* The debug build names every entry. */
      std::string text((const char *)w->words, 4ull * w->wordCount);
      EXPECT_NE(text.find("soEntry[0] = OUT[1].xyzw, buffer 1, stream 0"), std::string::npos);
   }
   VKRTransformFeedback_Release(so);
}

/*
 * A pixel program on a sampled 2D texture (slot 0), a multisampled one
 * (slot 1), a typed 2D UAV (slot 1) and a structured UAV with a counter
 * (slot 2): it samples, loads sample 1, asks the size and the sample
 * count, reads and writes the typed UAV and allocates from the counter.
 */
std::vector<uint32>
ImagesPS()
{
   ZNGIOperand uv, out;
   ZNGIEmitter *e = PixelProgram(&uv, &out);
   const uint32 f = ZNGI_RET_FLOAT;
   ZNGIOperand tex = ZNGIEmit_DeclareTypedResource(e, 0, ZNGI_RESDIM_2D, f, f, f, f, 0);
   ZNGIOperand ms = ZNGIEmit_DeclareTypedResource(e, 1, ZNGI_RESDIM_2DMS, f, f, f, f, 4);
   ZNGIOperand uav = ZNGIEmit_DeclareTypedUAV(e, 1, ZNGI_RESDIM_2D, f, FALSE);
   ZNGIOperand counted = ZNGIEmit_DeclareStructuredUAV(e, 2, 16, FALSE, TRUE);
   ZNGIOperand smp = ZNGIEmit_DeclareSamplerEx(e, 0, FALSE);
   ZNGIEmit_AllocTemps(e, 4);
   ZNGIOperand t[4];
   for (int32 i = 0; i < 4; i++) {
      t[i] = Reg(ZNGI_FILE_TEMP, i);
   }
   const int32 one = 1, zero = 0;
   Emit(e, ZNGI_OP_SAMPLE, {t[0]}, {uv, tex, smp});
   Emit(e, ZNGI_OP_LOAD_MS, {t[1]}, {uv, ms, ZNGIEmit_ImmInt(e, 1, &one)});
   Emit(e, ZNGI_OP_LD_UAV_TYPED, {t[2]}, {uv, uav});
   Emit(e, ZNGI_OP_STORE_UAV_TYPED, {uav}, {uv, t[0]});
   Emit(e, ZNGI_OP_RESINFO, {t[3]}, {ZNGIEmit_ImmInt(e, 1, &zero), tex});
   Emit(e, ZNGI_OP_ADD, {t[0]}, {t[0], t[3]});
   Emit(e, ZNGI_OP_SAMPLE_INFO, {t[3]}, {ms});
   Emit(e, ZNGI_OP_ADD, {t[0]}, {t[0], t[1]});
   Emit(e, ZNGI_OP_ADD, {t[0]}, {t[0], t[2]});
   Emit(e, ZNGI_OP_IMM_ATOMIC_ALLOC, {t[2]}, {counted});
   Emit(e, ZNGI_OP_ADD, {t[0]}, {t[0], t[2]});
   Emit(e, ZNGI_OP_ADD, {out}, {t[0], t[3]});
   Emit(e, ZNGI_OP_END, {}, {});
   return Finish(e);
}

/* The shape of the image types a module declares: dimension, arrayed, multisampled, sampled. */
std::vector<std::vector<uint32>>
ImageShapes(const std::vector<spirvtest::Ins> &module)
{
   std::vector<std::vector<uint32>> shapes;
   for (const spirvtest::Ins &i : spirvtest::Filter(module, spv::OpTypeImage)) {
      shapes.push_back({i.ops[2], i.ops[4], i.ops[5], i.ops[6]});
   }
   return shapes;
}

bool
HasShape(const std::vector<spirvtest::Ins> &module, std::vector<uint32> shape)
{
   for (const auto &s : ImageShapes(module)) {
      if (s == shape) {
         return true;
      }
   }
   return false;
}

/* Variables of a storage class in the module. */
size_t
Variables(const std::vector<spirvtest::Ins> &module, uint32 storageClass)
{
   size_t n = 0;
   for (const spirvtest::Ins &v : spirvtest::Filter(module, spv::OpVariable)) {
      n += v.ops[2] == storageClass;
   }
   return n;
}

/* Variables of the UniformConstant storage class (images and samplers). */
size_t
UniformConstants(const std::vector<spirvtest::Ins> &module)
{
   return Variables(module, spv::StorageClassUniformConstant);
}

/* Image operands of the module's fetches, or'ed together. */
uint32
FetchOperands(const std::vector<spirvtest::Ins> &module)
{
   uint32 mask = 0;
   for (const spirvtest::Ins &i : spirvtest::Filter(module, spv::OpImageFetch)) {
      mask |= i.ops.size() > 4 ? i.ops[4] : 0;
   }
   return mask;
}

/*
 * Images follow their bound views: a 2D texture bound through a
 * multisampled view is fetched at sample 0 instead of sampled, through an
 * array view it is declared arrayed; a multisampled texture bound
 * single-sampled loads without a sample and has one sample; an unbound
 * UAV reads zero and takes no writes, an unused counter allocates zero.
 * Every module passes the validator.
 */
TEST_F(ShaderTest, ImagesOfTheShimsModulesFollowTheirBoundViews)
{
   std::vector<uint32> program = ImagesPS();
   VKRShader *ps = ShimShader(ZNGI_KIND_FRAG, program, 12);
   ASSERT_NE(ps, nullptr);
   VKRShaderPushState push = {};
   const VKRShaderKey base = KeyFor(ps, nullptr, &push);
   ASSERT_EQ(base.srvBound[0], 0x3u);
   ASSERT_EQ(base.srvMultisampled[0], 0x2u);
   ASSERT_EQ(base.uavBound, 0x6u);
   ASSERT_EQ(base.uavCounter, 0x4u);
   struct Case {
      const char *what;
      void (*apply)(VKRShaderKey *);
      void (*check)(const std::vector<spirvtest::Ins> &);
   } cases[] = {
      {"as declared", [](VKRShaderKey *) {},
       [](const std::vector<spirvtest::Ins> &m) {
          EXPECT_EQ(spirvtest::CountOp(m, spv::OpImageSampleImplicitLod), 1u);
          EXPECT_EQ(spirvtest::CountOp(m, spv::OpImageQuerySamples), 1u);
          EXPECT_EQ(spirvtest::CountOp(m, spv::OpImageWrite), 1u);
          EXPECT_EQ(UniformConstants(m), 5u);
          EXPECT_EQ(spirvtest::CountOp(m, spv::OpAtomicIAdd), 1u);
          EXPECT_NE(FetchOperands(m) & spv::ImageOperandsSampleMask, 0u);
       }},
      {"texture through a multisampled view", [](VKRShaderKey *k) { k->srvMultisampled[0] |= 1; },
       [](const std::vector<spirvtest::Ins> &m) {
          EXPECT_EQ(spirvtest::CountOp(m, spv::OpImageSampleImplicitLod), 0u);
          EXPECT_EQ(spirvtest::CountOp(m, spv::OpImageFetch), 2u);
          EXPECT_EQ(FetchOperands(m), (uint32)spv::ImageOperandsSampleMask);
       }},
      {"texture through an array view", [](VKRShaderKey *k) { k->srvArray[0] |= 1; },
       [](const std::vector<spirvtest::Ins> &m) {
          EXPECT_TRUE(HasShape(m, {spv::Dim2D, 1, 0, 1}));
          EXPECT_EQ(spirvtest::CountOp(m, spv::OpImageSampleImplicitLod), 1u);
       }},
      {"multisampled texture single-sampled", [](VKRShaderKey *k) { k->srvMultisampled[0] = 0; },
       [](const std::vector<spirvtest::Ins> &m) {
          EXPECT_EQ(spirvtest::CountOp(m, spv::OpImageQuerySamples), 0u);
          EXPECT_EQ(FetchOperands(m), (uint32)spv::ImageOperandsLodMask);
       }},
      {"counter unused by the bound view", [](VKRShaderKey *k) { k->uavCounter = 0; },
       [](const std::vector<spirvtest::Ins> &m) {
          EXPECT_EQ(spirvtest::CountOp(m, spv::OpAtomicIAdd), 0u);
          for (const spirvtest::Ins &v : spirvtest::Filter(m, spv::OpVariable)) {
             EXPECT_NE(v.ops[2], (uint32)spv::StorageClassStorageBuffer);
          }
       }},
      {"typed UAV unbound",
       [](VKRShaderKey *k) {
          k->uavBound &= ~0x2ull;
          k->uavFormat[1] = 0;
       },
       [](const std::vector<spirvtest::Ins> &m) {
          EXPECT_EQ(spirvtest::CountOp(m, spv::OpImageWrite), 0u);
          EXPECT_EQ(spirvtest::CountOp(m, spv::OpImageRead), 0u);
          EXPECT_EQ(UniformConstants(m), 4u); /* two textures, the sampler, the buffer UAV */
       }},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      VKRShaderKey key = base;
      c.apply(&key);
      VKRShaderVariant *v = VKRShaderTranslateZNGIToSPIRV(dev, ps, &key);
      ExpectValidModule(v, c.what);
      spirvtest::Words w(VKRShaderVariant_Translate(dev, v));
      c.check(spirvtest::DecodeModule(w));
   }
   VKRShader_Destroy(dev, ps);
   EXPECT_FALSE(vktest::HasValidationMessage(LogText())) << LogText();
}

/*
 * A texture whose view carries a Y'CbCr conversion is read through one
 * combined image-sampler at the sampled-image binding (its immutable
 * sampler converts); the program's own sampler leaves the module.
 */
TEST_F(ShaderTest, AYcbcrViewCombinesTheTextureWithItsSampler)
{
   std::vector<uint32> program = TexturedPS();
   VKRShader *ps = ShimShader(ZNGI_KIND_FRAG, program, 13);
   ASSERT_NE(ps, nullptr);
   VKRShaderDrawState state = {};
   state.views[ZNGI_KIND_FRAG].srvBound[0] = 1;
   state.views[ZNGI_KIND_FRAG].srv0Ycbcr = 1;
   VKRShaderTargetState targets = {};
   targets.conversion[0] = 1;
   VKRShaderPushState push = {};
   VKRShaderKey key;
   VKRShader_BuildPSKey(ps, nullptr, &state, &targets, &push, &key);
   ASSERT_EQ(key.ycbcr, 1u);
   VKRShaderVariant *v = VKRShaderTranslateZNGIToSPIRV(dev, ps, &key);
   ExpectValidModule(v, "combined");
   spirvtest::Words w(VKRShaderVariant_Translate(dev, v));
   std::vector<spirvtest::Ins> m = spirvtest::DecodeModule(w);
   EXPECT_EQ(spirvtest::CountOp(m, spv::OpTypeSampler), 1u); /* declared, no longer used */
   EXPECT_EQ(UniformConstants(m), 1u);
   EXPECT_TRUE(HasDecoration(w, spv::DecorationBinding, v->bindings.layout.srvImageBase));
   EXPECT_EQ(spirvtest::CountOp(m, spv::OpImageSampleImplicitLod), 1u);
   VKRShader_Destroy(dev, ps);
}

/*
 * The pixel stage's own rewrites on the shim's module of a textured
 * program: reads of a dynamically indexed constant buffer are checked
 * against the buffer's size from the "extra" block, a point-sprite input
 * reads the point coordinate, an integer target is written through a
 * bitcast, and without a target the output goes.
 */
TEST_F(ShaderTest, PixelStageInterfaceAndConstantsFollowTheDraw)
{
   std::vector<uint32> program = TexturedPS();
   VKRShader *ps = ShimShader(ZNGI_KIND_FRAG, program, 14);
   ASSERT_NE(ps, nullptr);
   ASSERT_EQ(ps->fragGenericInputs, 0x2u);
   struct Case {
      const char *what;
      uint16 dynamicCbMask;
      void (*apply)(VKRShaderKey *);
      void (*check)(const SpirvWords &, const std::vector<spirvtest::Ins> &);
   } cases[] = {
      {"indexed constant buffer", 1, [](VKRShaderKey *) {},
       [](const SpirvWords &w, const std::vector<spirvtest::Ins> &m) {
          EXPECT_EQ(spirvtest::CountOp(m, spv::OpULessThan), 1u);
          EXPECT_EQ(spirvtest::CountOp(m, spv::OpSelect), 1u);
          std::string text((const char *)w.words, 4ull * w.wordCount);
          EXPECT_NE(text.find("extra"), std::string::npos);
       }},
      {"point sprite", 0, [](VKRShaderKey *k) { k->head.ps.pointSpriteMask = 0x2; },
       [](const SpirvWords &w, const std::vector<spirvtest::Ins> &) {
          EXPECT_TRUE(HasDecoration(w, spv::DecorationBuiltIn, spv::BuiltInPointCoord));
          EXPECT_FALSE(HasDecoration(w, spv::DecorationLocation, 1));
       }},
      {"integer target", 0, [](VKRShaderKey *k) { k->head.ps.outConversion[0] = 3; },
       [](const SpirvWords &, const std::vector<spirvtest::Ins> &m) {
          EXPECT_EQ(Variables(m, spv::StorageClassOutput), 1u);
          EXPECT_GE(spirvtest::CountOp(m, spv::OpBitcast), 1u);
       }},
      {"no target", 0, [](VKRShaderKey *k) { k->head.ps.outConversion[0] = 0; },
       [](const SpirvWords &, const std::vector<spirvtest::Ins> &m) {
          EXPECT_EQ(Variables(m, spv::StorageClassOutput), 0u);
       }},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      ps->dynamicCbMask = c.dynamicCbMask;
      VKRShaderPushState push = {};
      VKRShaderKey key = KeyFor(ps, nullptr, &push);
      c.apply(&key);
      VKRShaderVariant *v = VKRShaderTranslateZNGIToSPIRV(dev, ps, &key);
      ExpectValidModule(v, c.what);
      spirvtest::Words w(VKRShaderVariant_Translate(dev, v));
      c.check(w, spirvtest::DecodeModule(w));
   }
   VKRShader_Destroy(dev, ps);
}

/*
 * Stream-output entries a register cannot give as one piece: components x
 * and z of it (two pieces, z packed 4 bytes after x), and the same
 * register again into a second buffer (captured once, with a warning).
 */
TEST_F(ShaderTest, SpreadAndRepeatedCapturesOfARegister)
{
   std::vector<uint32> vertex = PassThroughVS();
   VKRShader *vs = ShimShader(ZNGI_KIND_VERT, vertex, 15);
   ASSERT_NE(vs, nullptr);
   const uint32 strides[4] = {0, 0, 0, 0};
   const QELRenderOpsStreamOutputEntry entries[] = {SoEntry(0, 1, 0x5), SoEntry(1, 1, 0xF)};
   VKRStreamOutput *so = VKRTransformFeedback_DXDefineStreamOutput(2, 0, 0, strides, entries);
   ASSERT_EQ(so->entryCount, 2u);
   VKRShaderPushState push = {};
   VKRShaderKey key = CaptureKey(vs, nullptr, so, &push);
   ClearLog();
   VKRShaderVariant *v = VKRShaderTranslateZNGIToSPIRV(dev, vs, &key);
   ExpectValidModule(v, "spread and repeated");
   EXPECT_NE(LogText().find("captured twice is captured once"), std::string::npos);
   spirvtest::Words w(VKRShaderVariant_Translate(dev, v));
   EXPECT_TRUE(HasDecoration(w, spv::DecorationOffset, 0));
   EXPECT_TRUE(HasDecoration(w, spv::DecorationOffset, 4));
   EXPECT_TRUE(HasDecoration(w, spv::DecorationXfbBuffer, 1));
   VKRTransformFeedback_Release(so);
   VKRShader_Destroy(dev, vs);
}

/*
 * The key of a draw whose bound state differs from what the program
 * declares in every way the rewriter follows: multisampling and arrays
 * of every bound view flipped, every other UAV and counter unbound, the
 * vertex layout feeding only some registers with integer and X8
 * formats, integer and alpha-only render targets, point sprites, and
 * for the stages before rasterization the partial capture of register 1.
 */
VKRShaderKey
DifferingKey(VKRShader *s, const ZNGIResourceUsage *usage, VKRStreamOutput *so)
{
   VKRShaderPushState push = {};
   s->dynamicCbMask = s->scan.cbDeclared;
   VKRShaderKey key = KeyFor(s, usage, &push);
   for (uint32 i = 0; i < 4; i++) {
      key.srvMultisampled[i] = ~key.srvMultisampled[i] & key.srvBound[i];
      key.srvArray[i] = ~key.srvArray[i] & key.srvBound[i];
   }
   key.uavBound &= 0x5555555555555555ull;
   key.uavBuffer &= key.uavBound;
   key.uavCounter &= key.uavBound;
   key.uavPartial3D = 0;
   for (uint32 i = 0; i < ZNGISCAN_MAX_UAVS; i++) {
      if (s->scan.uavDim[i] == ZNGI_RESDIM_3D) {
         key.uavPartial3D |= key.uavBound & (1ull << i);
      }
   }
   key.extraConstantsSize = (uint8)std::max(0, VKRShader_ExtraConstantsOffset(s, &key, 3));
   switch (s->stage) {
   case ZNGI_KIND_VERT:
      key.head.vs.fedMask = 0x5;
      key.head.vs.attrConversion[0] = 1;
      key.head.vs.attrConversion[2] = 2;
      key.head.vs.x8Mask = ~0u;
      break;
   case ZNGI_KIND_FRAG:
      key.head.ps.outConversion[0] = 3;
      key.head.ps.outConversion[1] = 2;
      key.head.ps.alphaOnlyTargets = 0x5;
      key.head.ps.pointSpriteMask = s->fragGenericInputs;
      break;
   default:
      break;
   }
   if (s->stage == ZNGI_KIND_VERT || s->stage == ZNGI_KIND_DOMA || s->stage == ZNGI_KIND_GEOM) {
      key.streamOutput = so;
      key.soEntryCount = (uint16)so->entryCount;
   }
   return key;
}

/*
 * Every corpus shader the front end translates goes the shim's SPIR-V way
 * and is rewritten for a key that binds what it declares and for one that
 * differs everywhere: both modules pass the external validator and load
 * with the validation layer silent.
 */
TEST_F(ShaderTest, CorpusModulesOfTheShimAreRewrittenIntoValidModules)
{
   std::vector<corpus::Shader> shaders = corpus::Shaders();
   SKIP_WITHOUT_CORPUS(shaders);
   const uint32 strides[4] = {0, 0, 0, 0};
   const QELRenderOpsStreamOutputEntry split[] = {SoEntry(0, 1, 0x3), SoEntry(1, 0, 0xF)};
   VKRStreamOutput *so = VKRTransformFeedback_DXDefineStreamOutput(2, 0, 0, strides, split);
   uint32 rewritten = 0;
   uint32 id = 100;
   for (const corpus::Shader &c : shaders) {
      size_t bytes = 0;
      std::vector<uint32> words;
      ShaderCCResult r = CompileCorpusShader(c, &words, &bytes);
      if (!r.ok) {
         continue;
      }
      ZNGISignature sig = {};
      if (!Shim3D_DefineHostShaderSPIRV(r.stage, id, r.zngi.data(), &sig)) {
         continue; /* the shim's translator refuses it: its own tests' */
      }
      VKRShader *s = VKRenderer_GetShader(id);
      ASSERT_NE(s, nullptr) << c.id;
      ZNGIScanInfo scan;
      ZNGIResourceUsage usage;
      ASSERT_TRUE(ZNGIScan_Program(r.zngi.data(), r.stage, &scan, nullptr, &usage)) << c.id;
      VKRShaderPushState push = {};
      VKRShaderKey declared = KeyFor(s, &usage, &push);
      ExpectValidModule(VKRShaderTranslateZNGIToSPIRV(dev, s, &declared),
                        c.id + " (" + c.stage + ") as declared");
      VKRShaderKey differing = DifferingKey(s, &usage, so);
      ExpectValidModule(VKRShaderTranslateZNGIToSPIRV(dev, s, &differing),
                        c.id + " (" + c.stage + ") differing");
      VKRRenderOps_ShimDestroyShader(id);
      std::string text = LogText();
      ASSERT_FALSE(vktest::HasValidationMessage(text)) << c.id << ": " << text;
      ClearLog();
      rewritten++;
      id++;
   }
   VKRCommandEncoder_FlushAndSync(dev->encoder, VKR_Sync_Debug);
   VKRTransformFeedback_Release(so);
   EXPECT_GT(rewritten, 300u);
}

}  // namespace
