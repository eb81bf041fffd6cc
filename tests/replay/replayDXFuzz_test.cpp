/*
 * Random and truncated payloads for every DX command through the replay's
 * dispatcher, in process, over the test renderer, with a fixed number of
 * inputs per command from a fixed seed.
 *
 * Each input is one record of the command (a random length, at times
 * shorter than the command's fixed part; words drawn from the ids the
 * pipeline uses, the limits of the commands and random values), followed
 * by a draw, an indexed draw and a dispatch, which then prepare whatever
 * state the record left. The guest-error panic is the replay's answer to
 * a refused record: the panic hook of the fuzz harness takes it and the
 * next input starts; any other panic (an assertion or check that guest
 * bytes reached), a crash, a sanitizer report or a hang fails the test.
 */
#include "tests/fuzz/fuzzSupport.h"
#include "tests/replay/dxCmdTestEnv.h"
#include "tools/session/dxRecords.h"

#include <random>
#include <string>

namespace {

using namespace dxtest;

constexpr uint32 kInputsPerCommand = 96;
/* A replay set up anew every so many inputs, with the pipeline defined again. */
constexpr uint32 kInputsPerReplay = 16;

/* Every DX command of the protocol: the SVGA3D ids and the control numbers. */
struct FuzzCommand {
   bool control;
   uint32 id;   /* SVGA3D id, or control number */
   const char *name;
};

std::vector<FuzzCommand>
DXCommands()
{
   std::vector<FuzzCommand> out;
#define FUZZ_3D(e, id, name, fixed, handler)                                   \
   if (std::string(name).rfind("DX", 0) == 0) {                                \
      out.push_back({ false, id, name });                                      \
   }
   QELREPLAY_3D_COMMANDS(FUZZ_3D)
#undef FUZZ_3D
   /* The Sandbox commands name data buffers by the host's handles: no guest input. */
#define FUZZ_CONTROL(n, e, name, bytes, handler)                               \
   if (std::string(name).find("DX") != std::string::npos &&                    \
       std::string(name).rfind("Sandbox", 0) != 0) {                           \
      out.push_back({ true, n, name });                                        \
   }
#define FUZZ_GAP(n, name)
   QELREPLAY_CONTROL_COMMANDS(FUZZ_CONTROL, FUZZ_GAP)
#undef FUZZ_CONTROL
#undef FUZZ_GAP
   return out;
}

/* Words that reach deep into the commands: the pipeline's ids and the limits. */
const uint32 kInteresting[] = {
   0, 1, 2, 3, 4, 5, 6, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 100, 101, 102, 103, 127, 128,
   255, 256, 257, 4096, 65535, 65536, 0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF,
   SVGA3D_R16_UINT, SVGA3D_R32_UINT, SVGA3D_BUFFER, SVGA3D_R8G8B8A8_UNORM,
};

class DXFuzzTest : public DXCmdTest {
protected:
   static void SetUpTestSuite()
   {
      DXCmdTest::SetUpTestSuite();
      FuzzInstallHooks();
   }

   /* The pipeline every input starts from. */
   Bytes Pipeline()
   {
      using namespace dxrec;
      using dxrec::kVertex, dxrec::kPixel, dxrec::kCompute;
      using dxrec::Blend, dxrec::DepthStencil, dxrec::Rasterizer, dxrec::Sampler;
      using dxrec::ElementLayout, dxrec::Program;
      Bytes s;
      const Bytes records[] = {
         SetGlobalContext(1),
         Cmd(kDefineContext, { 1 }),
         dxrec::DefineShader(1, kVertex, Program(kVertex)),
         dxrec::DefineShader(2, kPixel, Program(kPixel)),
         dxrec::DefineShader(3, kCompute, Program(kCompute)),
         DefineState(kDefineBlendState, 1, Blend()),
         DefineState(kDefineDepthStencilState, 1, DepthStencil()),
         DefineState(kDefineRasterizerState, 1, Rasterizer()),
         DefineState(kDefineSamplerState, 1, Sampler()),
         ElementLayout(1, { 0 }),
         Buffer(100, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, 4096),
         Buffer(101, SVGA3D_SURFACE_BIND_INDEX_BUFFER, 4096),
         Buffer(102, SVGA3D_SURFACE_BIND_CONSTANT_BUFFER, 4096),
         Buffer(103, SVGA3D_SURFACE_DRAWINDIRECT_ARGS, 256),
         hostrec::DefineV3(104, SVGA3D_R8G8B8A8_UNORM,
                           SVGA3D_SURFACE_BIND_SHADER_RESOURCE |
                              SVGA3D_SURFACE_BIND_RENDER_TARGET | SVGA3D_SURFACE_BIND_UAVIEW,
                           1, { 64, 64, 1 }),
         hostrec::DefineV3(105, SVGA3D_D24_UNORM_S8_UINT, SVGA3D_SURFACE_BIND_DEPTH_STENCIL, 1,
                           { 64, 64, 1 }),
         Cmd(kDefineRenderTargetView, { 1, 104, SVGA3D_R8G8B8A8_UNORM, 3, 0, 0, 1 }),
         Cmd(kDefineShaderResourceView, { 1, 104, SVGA3D_R8G8B8A8_UNORM, 3, 0, 0, 1, 1 }),
         Cmd(kDefineUAView, { 1, 104, SVGA3D_R8G8B8A8_UNORM, 3, 0, 0, 1, 0, 0 }),
         Cmd(kDefineDepthStencilView, { 1, 105, SVGA3D_D24_UNORM_S8_UINT, 3, 0, 0, 1, 0 }),
         Cmd(kSetRenderTargets, { 1, 1 }),
         Cmd(kSetShaderResources, { 0, kPixel, 1 }),
         Cmd(kSetUAViews, { 1, 1 }),
         Cmd(kSetShader, { 1, kVertex }),
         Cmd(kSetShader, { 2, kPixel }),
         Cmd(kSetShader, { 3, kCompute }),
         Cmd(kSetBlendState, { 1, 0, 0, 0, 0, 0xFFFFFFFFu /* every sample */ }),
         Cmd(kSetDepthStencilState, { 1, 0 }),
         Cmd(kSetRasterizerState, { 1 }),
         Cmd(kSetSamplers, { 0, kPixel, 1 }),
         Cmd(kSetInputLayout, { 1 }),
         Cmd(kSetVertexBuffers, { 0, 100, 16, 0 }),
         Cmd(kSetIndexBuffer, { 101, SVGA3D_R16_UINT, 0 }),
         Cmd(kSetSingleConstantBuffer, { 0, kVertex, 102, 0, 256 }),
         Cmd(kSetTopology, { 4 }),
         Cmd(kDraw, { 3, 0 }),
      };
      for (const Bytes &r : records) {
         hostrec::Append(&s, r);
      }
      return s;
   }

   uint32 Word(std::mt19937 &rng)
   {
      switch (rng() % 4) {
      case 0:
         return rng();
      case 1:
         return rng() % 512;
      default:
         return kInteresting[rng() % (sizeof kInteresting / sizeof kInteresting[0])];
      }
   }

   /* One record of the command, and what it reads behind its payload. */
   Bytes Input(const FuzzCommand &cmd, std::mt19937 &rng)
   {
      uint32 words;
      if (cmd.control) {
         words = (QELReplay_ControlPayloadSize[cmd.id] + 3) / 4;
      } else {
         switch (rng() % 4) {
         case 0:
            words = rng() % 4;   /* truncated */
            break;
         case 1:
            words = rng() % 300;
            break;
         default:
            words = rng() % 16;
            break;
         }
      }
      std::vector<uint32> payload(words);
      for (uint32 &w : payload) {
         w = Word(rng);
      }
      Bytes record;
      if (cmd.control) {
         Bytes bytes(QELReplay_ControlPayloadSize[cmd.id]);
         memcpy(bytes.data(), payload.data(), bytes.size());
         QELReplayCmdHeader header = { QELREPLAY_CONTROL_CMD_ID, cmd.id };
         const Bytes trailing = Trailing(cmd, bytes, rng);
         hostrec::Append(&record, &header, sizeof header);
         hostrec::Append(&record, bytes);
         hostrec::Append(&record, trailing);
      } else {
         record = hostrec::RawRecord(cmd.id, words, payload);
      }
      return record;
   }

   /* The bytes a control command reads from FIFO A after its payload. */
   Bytes Trailing(const FuzzCommand &cmd, Bytes &payload, std::mt19937 &rng)
   {
      uint32 bytes = 0;
      if (cmd.id == QELREPLAY_CONTROL_DEFINE_DXSHADER) {
         uint32 length;
         memcpy(&length, payload.data() + 10, 4);
         if (rng() % 2 == 0) {
            length %= 2048;   /* mostly a length the rules take */
            memcpy(payload.data() + 10, &length, 4);
         }
         bytes = length <= QSVGADX_MAX_SHADER_LENGTH ? length : 0;
      } else if (cmd.id == QELREPLAY_CONTROL_DEFINE_DXQUERY) {
         uint32 type;
         memcpy(&type, payload.data() + 8, 4);
         bytes = type < 16 ? SVGA3dUtil_QueryResultSize(type) : 0;
      }
      Bytes out(bytes);
      for (uint8 &b : out) {
         b = (uint8)rng();
      }
      return out;
   }

   /* Replays what the ring holds; FALSE when a refusal ended it. */
   bool Replay()
   {
      return FuzzRun(FuzzPanics::GuestError, [] { DriveReplay(); });
   }

   void DropQueued()
   {
      QELThread_TakeSVGAActions();
      Bytes drop(ring.Pending());
      ReplayFifo_CmdFifoReadBytes(drop.data(), drop.size());
   }
};

TEST_F(DXFuzzTest, RandomAndTruncatedPayloadsOfEveryDXCommandEndInTheirRefusalOnly)
{
   Start();
   QELReplay_Cleanup();
   const Bytes pipeline = Pipeline();
   const Bytes after = [] {
      Bytes s = dxrec::Cmd(dxrec::kDraw, { 3, 0 });
      hostrec::Append(&s, dxrec::Cmd(1153, { 3, 0, 0 }));
      hostrec::Append(&s, dxrec::Cmd(dxrec::kDispatch, { 1, 1, 1 }));
      return s;
   }();
   const std::vector<FuzzCommand> commands = DXCommands();
   ASSERT_GT(commands.size(), 80u);
   uint64 refused = 0, inputs = 0;
   std::string note;
   for (const FuzzCommand &cmd : commands) {
      std::mt19937 rng(cmd.id * 2654435761u + (cmd.control ? 1 : 0));
      for (uint32 i = 0; i < kInputsPerCommand; i++) {
         if (i % kInputsPerReplay == 0) {
            if (ReplayFifo_IsInitialized()) {
               ASSERT_TRUE(FuzzRun(FuzzPanics::GuestError, [] { QELReplay_Cleanup(); }));
            }
            QELReplay_Setup(&ring.reader);
            ring.Write(pipeline.data(), pipeline.size());
            ASSERT_TRUE(Replay()) << "the pipeline is taken";
            ASSERT_EQ(ring.Pending(), 0u);
         }
         const Bytes input = Input(cmd, rng);
         note = std::string(cmd.name) + " input " + std::to_string(i);
         FuzzSetNote(note.c_str());
         ring.Write(input.data(), input.size());
         ring.Write(after.data(), after.size());
         refused += Replay() ? 0 : 1;
         inputs++;
         DropQueued();
      }
   }
   FuzzSetNote(nullptr);
   ASSERT_TRUE(FuzzRun(FuzzPanics::GuestError, [] { QELReplay_Cleanup(); }));
   QELReplay_Setup(&ring.reader);
   RecordProperty("inputs", std::to_string(inputs));
   RecordProperty("refused", std::to_string(refused));
   /* Most inputs are refused; some are taken and drawn with. */
   EXPECT_GT(refused, inputs / 2);
   EXPECT_LT(refused, inputs);
}

} // namespace
