/*
 * Helpers of the SPIR-V toolkit tests: the external validator run on a
 * temporary file, a decoder of instruction streams, a skeleton compute
 * module around the builder, and a small assembler for raw binaries.
 */
#pragma once

#include "base/util.h"
#include "hostops/shim/spirvEmit.h"
#include "hostops/shim/spirvShaderContext.h"

#include "public/qelMemMgr.h"

#include "spirv/unified1/spirv.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace spirvtest {

/* The memory manager lives for the whole test program. */
class MemMgrEnvironment : public ::testing::Environment {
public:
   void SetUp() override { QELMemMgrInitPoolData(); }
   void TearDown() override { QELMemMgr_Exit(); }
};

inline ::testing::Environment *const gMemMgrEnv =
   ::testing::AddGlobalTestEnvironment(new MemMgrEnvironment);

/* Bytes held by the toolkit's two pools. */
inline uint64
ToolkitPoolBytes()
{
   return QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3DParse) +
          QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3DEmit);
}

/* Checks that a test gives back every byte of the toolkit's pools. */
class PoolCheckedTest : public ::testing::Test {
protected:
   void SetUp() override { baseline = ToolkitPoolBytes(); }
   void TearDown() override
   {
      EXPECT_EQ(ToolkitPoolBytes(), baseline) << "toolkit pool bytes left behind";
   }
   uint64 baseline = 0;
};

/* Runs the external validator on the words; (passed, its output). */
inline std::pair<bool, std::string>
RunSpirvVal(const uint32 *words,
            uint32 wordCount)
{
   const char *val = getenv("SPIRV_VAL");
   if (val == NULL || *val == '\0') {
      ADD_FAILURE() << "SPIRV_VAL is not set";
      return {false, ""};
   }
   const char *tmp = getenv("TMPDIR");
   std::string path = std::string(tmp != NULL ? tmp : "/tmp") + "/spirvtest-XXXXXX";
   std::vector<char> name(path.begin(), path.end());
   name.push_back('\0');
   int fd = mkstemp(name.data());
   if (fd < 0) {
      ADD_FAILURE() << "mkstemp failed";
      return {false, ""};
   }
   size_t bytes = (size_t)wordCount * 4;
   bool wrote = write(fd, words, bytes) == (ssize_t)bytes;
   close(fd);
   EXPECT_TRUE(wrote);

   int pipefd[2];
   EXPECT_EQ(pipe(pipefd), 0);
   pid_t pid = fork();
   if (pid == 0) {
      dup2(pipefd[1], 1);
      dup2(pipefd[1], 2);
      close(pipefd[0]);
      close(pipefd[1]);
      execl(val, val, "--target-env", "vulkan1.1", name.data(), (char *)NULL);
      _exit(127);
   }
   close(pipefd[1]);
   std::string output;
   char buf[512];
   ssize_t n;
   while ((n = read(pipefd[0], buf, sizeof buf)) > 0) {
      output.append(buf, (size_t)n);
   }
   close(pipefd[0]);
   int status = 0;
   waitpid(pid, &status, 0);
   unlink(name.data());
   return {WIFEXITED(status) && WEXITSTATUS(status) == 0, output};
}

#define EXPECT_SPIRV_VALID(w)                                                  \
   do {                                                                        \
      const SpirvWords &w_ = (w);                                              \
      auto r_ = ::spirvtest::RunSpirvVal(w_.words, w_.wordCount);              \
      EXPECT_TRUE(r_.first) << "spirv-val: " << r_.second;                     \
   } while (0)

/* One decoded instruction. */
struct Ins {
   uint32 op;
   std::vector<uint32> ops;   /* operands, without the header word */
   size_t word;               /* position of the header word */
};

inline std::vector<Ins>
Decode(const uint32 *words,
       size_t count,
       size_t start = 0)
{
   std::vector<Ins> out;
   size_t i = start;
   while (i < count) {
      uint32 n = words[i] >> 16;
      if (n == 0 || i + n > count) {
         ADD_FAILURE() << "bad instruction at word " << i;
         break;
      }
      Ins ins{words[i] & 0xFFFF, std::vector<uint32>(words + i + 1, words + i + n), i};
      out.push_back(ins);
      i += n;
   }
   return out;
}

inline std::vector<Ins>
DecodeSection(const SpirvModule *m,
              uint32 section)
{
   const SpirvDynBuf &b = m->sections[section];
   return Decode((const uint32 *)b.data, b.size / 4);
}

inline std::vector<Ins>
DecodeModule(const SpirvWords &w)
{
   return Decode(w.words, w.wordCount, 5);
}

inline size_t
CountOp(const std::vector<Ins> &list,
        uint32 op)
{
   size_t n = 0;
   for (const Ins &i : list) {
      n += i.op == op;
   }
   return n;
}

inline std::vector<Ins>
Filter(const std::vector<Ins> &list,
       uint32 op)
{
   std::vector<Ins> out;
   for (const Ins &i : list) {
      if (i.op == op) {
         out.push_back(i);
      }
   }
   return out;
}

/* Finished words that free themselves. */
struct Words {
   SpirvWords w{0, nullptr};
   Words() = default;
   explicit Words(SpirvWords words) : w(words) {}
   Words(const Words &) = delete;
   Words &operator=(const Words &) = delete;
   Words &operator=(Words &&o) noexcept
   {
      std::swap(w, o.w);
      return *this;
   }
   ~Words() { free(w.words); }
   const SpirvWords *operator->() const { return &w; }
   operator const SpirvWords &() const { return w; }
   uint32 operator[](size_t i) const { return w.words[i]; }
};

/*
 * A compute module around the builder: capability Shader, the memory
 * model, void and its function type, the main function with its first
 * block open; End closes it, declares the basic types and the entry point.
 */
class TestModule {
public:
   explicit TestModule(Bool records = FALSE)
   {
      ctx = SpirvShaderContext_Create(records);
      if (records) {
         /* Such a context gets its bound from a parsed header; start one here. */
         SpirvShaderContext_EnlargeMaxIdUsed(ctx, 1);
      }
      SpirvEmit_Init(&m, ctx);
      if (records) {
         ctx->entryFunctionId = SpirvShaderContext_NewId(ctx);
      }
   }
   ~TestModule()
   {
      SpirvEmit_Destroy(&m);
      SpirvShaderContext_Destroy(ctx);
   }
   TestModule(const TestModule &) = delete;
   TestModule &operator=(const TestModule &) = delete;

   /* Header, capability, memory model, void, and main opened. */
   void Begin()
   {
      SpirvEmit_Header(&m, SPIRV_VERSION_1_3, SPIRV_GENERATOR);
      SpirvEmit_Capability(&m, spv::CapabilityShader);
      SpirvEmit_Instruction2(&m, SPIRV_SECTION_MEMORY_MODEL, spv::OpMemoryModel,
                             spv::AddressingModelLogical, spv::MemoryModelGLSL450);
      voidType = SpirvShaderContext_NewId(ctx);
      SpirvEmit_WriteInstruction(&m, SPIRV_SECTION_BASIC_TYPE, spv::OpTypeVoid, 1)[0] = voidType;
      functionType = SpirvShaderContext_NewId(ctx);
      if (SpirvShaderContext_HasIdRecords(ctx)) {
         SpirvShaderContext_GetOrCreateIdInfo(ctx, voidType, SPIRV_KIND_VOID);
         SpirvShaderContext_GetOrCreateIdInfo(ctx, functionType, SPIRV_KIND_FUNCTION);
      }
      SpirvEmit_Instruction2(&m, SPIRV_SECTION_BASIC_TYPE, spv::OpTypeFunction, functionType,
                             voidType);
      /* Constants need their types reserved; the vectors come with DeclareBasicTypes. */
      boolType = SpirvEmit_BasicTypeId(&m, SPIRV_KIND_BOOL);
      for (uint32 kind = 0; kind < 12; kind++) {
         SpirvEmit_BasicTypeId(&m, kind);
      }
      SpirvEmit_Instruction4(&m, SPIRV_SECTION_FUNCTION, spv::OpFunction, voidType,
                             ctx->entryFunctionId, spv::FunctionControlMaskNone, functionType);
      SpirvEmit_Label(&m, SpirvShaderContext_NewId(ctx));
   }

   /* A bool value computed in the body (not a constant). */
   uint32 Condition(int32 a = 0, int32 b = 1)
   {
      uint32 id = SpirvShaderContext_NewId(ctx);
      SpirvEmit_Instruction4(&m, SPIRV_SECTION_FUNCTION, spv::OpIEqual, boolType, id,
                             SpirvEmit_ConstantInt32(&m, a), SpirvEmit_ConstantInt32(&m, b));
      return id;
   }

   /* Return, function end, basic types, entry point and local size. */
   void End(std::vector<uint32> interfaces = {}, Bool declare64BitScalars = FALSE)
   {
      if (m.blockOpen) {
         SpirvEmit_Terminator(&m, spv::OpReturn);
      }
      SpirvEmit_WriteInstruction(&m, SPIRV_SECTION_FUNCTION, spv::OpFunctionEnd, 0);
      SpirvEmit_DeclareBasicTypes(&m, declare64BitScalars);
      SpirvEmit_EntryPoint(&m, spv::ExecutionModelGLCompute, (uint32)interfaces.size(),
                           interfaces.data());
      uint32 *ops = SpirvEmit_WriteInstruction(&m, SPIRV_SECTION_EXECUTION_MODE,
                                               spv::OpExecutionMode, 5);
      ops[0] = ctx->entryFunctionId;
      ops[1] = spv::ExecutionModeLocalSize;
      ops[2] = ops[3] = ops[4] = 1;
   }

   Words Finish(Bool leaveOutPrivate = TRUE)
   {
      return Words(SpirvEmit_Finish(&m, leaveOutPrivate));
   }

   std::vector<Ins> Section(uint32 s) const { return DecodeSection(&m, s); }

   SpirvShaderContext *ctx;
   SpirvModule m;
   uint32 voidType = 0;
   uint32 functionType = 0;
   uint32 boolType = 0;
};

/* Raw binaries for the reader. */
class Asm {
public:
   explicit Asm(uint32 bound, uint32 version = SPIRV_VERSION_1_3)
      : w{SPIRV_MAGIC, version, SPIRV_GENERATOR, bound, 0}
   {
   }
   Asm &Op(uint32 op, std::initializer_list<uint32> operands = {})
   {
      w.push_back((uint32)(operands.size() + 1) << 16 | op);
      w.insert(w.end(), operands.begin(), operands.end());
      return *this;
   }
   /* Operands before a literal string, the string, operands after it. */
   Asm &OpStr(uint32 op, std::initializer_list<uint32> before, const char *text,
              std::initializer_list<uint32> after = {})
   {
      size_t len = strlen(text);
      size_t strWords = (len + 4) / 4;
      std::vector<uint32> s(strWords, 0);
      memcpy(s.data(), text, len);
      w.push_back((uint32)(1 + before.size() + strWords + after.size()) << 16 | op);
      w.insert(w.end(), before.begin(), before.end());
      w.insert(w.end(), s.begin(), s.end());
      w.insert(w.end(), after.begin(), after.end());
      return *this;
   }
   Asm &Raw(uint32 word)
   {
      w.push_back(word);
      return *this;
   }
   std::vector<uint32> w;
};

} // namespace spirvtest
