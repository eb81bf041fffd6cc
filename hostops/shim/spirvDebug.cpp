/*
 * spirvDebug.cpp --
 *
 *    SPIR-V validation through the run-time bound SPIRV-Tools library, and
 *    shader dump files.
 */

#include "hostops/shim/spirvDebug.h"

#include "base/log.h"
#include "base/posix.h"
#include "base/str.h"
#include "base/util.h"
#include "public/qelConfig.h"

#include <cerrno>
#include <cstddef>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

/* The validator's diagnostic record, as the library lays it out. */
struct SpvPosition {
   size_t line;
   size_t column;
   size_t index;
};

struct SpvDiagnostic {
   SpvPosition position;
   // Printed with %s, so it has to be a terminated string. It belongs to the record and goes away
   // with it.
   char *error;
   bool isTextSource;
};

// These types must match the library's C signatures exactly: the pointers come from dlsym as
// untyped addresses, so neither compiler nor linker checks them.
typedef void *(*SpvContextCreateFn)(int targetEnv);
typedef void (*SpvContextDestroyFn)(void *context);
/*
 * The diagnostic travels as an untyped pointer, so the calls name only
 * built-in types whatever the library's own declarations are.
 */
typedef int (*SpvValidateBinaryFn)(const void *context, const uint32 *words, size_t wordCount,
                                   void **diagnostic);
typedef void (*SpvDiagnosticDestroyFn)(void *diagnostic);
typedef void (*SpvAnyFn)(void);

/* Result codes and target environments of the library. */
constexpr int kSpvSuccess = 0;
constexpr int kSpvWarning = 3;
constexpr int kSpvErrorInvalidData = -14;

constexpr int kEnvVulkan10 = 1;
constexpr int kEnvUniversal11 = 2;
constexpr int kEnvUniversal12 = 10;
constexpr int kEnvVulkan11 = 18;

// Indexes both kToolsEntryNames and gTools.entries, so an entry added here needs its name at the
// same position in the table.
enum ToolsEntry {
   kContextCreate,
   kContextDestroy,
   kBinaryToText,
   kTextToBinaryWithOptions,
   kValidateBinary,
   kTextDestroy,
   kBinaryDestroy,
   kDiagnosticDestroy,
   kNumToolsEntries,
};

const char *const kToolsEntryNames[kNumToolsEntries] = {
   "spvContextCreate", "spvContextDestroy", "spvBinaryToText", "spvTextToBinaryWithOptions",
   "spvValidateBinary", "spvTextDestroy", "spvBinaryDestroy", "spvDiagnosticDestroy",
};

/* Filled by the first validation, never released. */
struct SpirvToolsBinding {
   void *library;
   void *entries[kNumToolsEntries];
   void *validatorContext;
};

SpirvToolsBinding gTools;

// Indexed by the stage argument of SpirvDebug_DumpShader.
const char *const kStageSuffix[SPIRV_DEBUG_NUM_STAGES] = {
   ".vert.spv", ".frag.spv", ".geom.spv", ".hull.spv", ".domn.spv", ".comp.spv",
};

// The version is laid out as in a SPIR-V header, major in bits 16 to 23 and minor in bits 8 to 15:
// 0x10300 is 1.3 and selects kEnvVulkan11. Versions 1.1 and 1.2 get universal environments.
int
TargetEnvironment(uint32 spirvVersion)
{
   switch (spirvVersion) {
   case 0x10000: return kEnvVulkan10;
   case 0x10100: return kEnvUniversal11;
   case 0x10200: return kEnvUniversal12;
   case 0x10300: return kEnvVulkan11;
   default:      NOT_IMPLEMENTED();
   }
}

// The cast is unchecked: Fn has to be the typedef that belongs to entry e.
template <typename Fn>
Fn
Entry(ToolsEntry e)
{
   return reinterpret_cast<Fn>(gTools.entries[e]);
}

} // namespace


// The context is created once, so the version passed by the first successful call fixes the
// environment for every later validation.
void
SpirvDebug_LoadTools(uint32 spirvVersion)
{
   if (gTools.validatorContext != NULL) {
      return;
   }
   const char *path = QELConfig_Get()->spirvLibSPIRVTools;
   ASSERT(path != NULL);
   VERIFY(path != NULL);

   if (gTools.library == NULL) {
      gTools.library = Posix_Dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
      if (gTools.library == NULL) {
         // Read straight after the failed open, since another dl call could replace the message;
         // dlerror may also return NULL.
         const char *error = dlerror();
         Warning("Failed to open %s library: %s\n", path, error != NULL ? error : "");
      }
      VERIFY(gTools.library != NULL);
      for (int e = 0; e < kNumToolsEntries; e++) {
         gTools.entries[e] = dlsym(gTools.library, kToolsEntryNames[e]);
         VERIFY(gTools.entries[e] != NULL);
      }
   }
   int env = TargetEnvironment(spirvVersion);
   gTools.validatorContext = Entry<SpvContextCreateFn>(kContextCreate)(env);
   VERIFY(gTools.validatorContext != NULL);
}


// TRUE does not mean a clean module: a warning or an invalid-data result is logged and still
// accepted, while other failures return FALSE.
Bool
SpirvDebug_Validate(const SpirvWords *module,
                    uint32 spirvVersion)
{
   SpirvDebug_LoadTools(spirvVersion);

   void *reported = NULL;
   int result = Entry<SpvValidateBinaryFn>(kValidateBinary)(
      gTools.validatorContext, module->words, module->wordCount, &reported);
   SpvDiagnostic *diagnostic = static_cast<SpvDiagnostic *>(reported);
   if (result == kSpvSuccess) {
      ASSERT(diagnostic == NULL);
      if (diagnostic != NULL) {
         Entry<SpvDiagnosticDestroyFn>(kDiagnosticDestroy)(diagnostic);
      }
      return TRUE;
   }
   ASSERT(diagnostic != NULL && diagnostic->error != NULL);
   // Logged before the destroy call below, which releases the text.
   Warning("Invalid SPIR-V: %s\n",
           diagnostic != NULL && diagnostic->error != NULL ? diagnostic->error : "");
   if (diagnostic != NULL) {
      Entry<SpvDiagnosticDestroyFn>(kDiagnosticDestroy)(diagnostic);
   }
   return result == kSpvWarning || result == kSpvErrorInvalidData;
}


void
SpirvDebug_DumpShader(const SpirvWords *module,
                      uint64 hash0,
                      uint64 hash1,
                      uint32 shaderId,
                      uint32 stage)
{
   VERIFY(stage < SPIRV_DEBUG_NUM_STAGES);
   // The first part takes at most 16 + 1 + 16 + 4 + 10 = 47 characters, within its limit of 52;
   // the nine-character suffix and terminator bring the total to 57 of 68.
   char name[52 + 16];
   int n = Str_Sprintf(name, 52, "%016lx_%016lx_ID_%u", (unsigned long)hash0,
                       (unsigned long)hash1, shaderId);
   Str_Sprintf(name + n, sizeof name - n, "%s", kStageSuffix[stage]);

   // Only a probe for an existing file. One that exists but can't be read passes it and is caught
   // by EEXIST below.
   int fd = open(name, O_RDONLY | O_CLOEXEC);
   if (fd >= 0) {
      close(fd);
      Log("File [%s] already exists.\n", name);
      return;
   }
   Log("Dumping shader %s\n", name);
   /* Exclusive creation: a file that appeared meanwhile is never overwritten. */
   fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
   if (fd < 0 && errno == EEXIST) {
      Log("File [%s] already exists.\n", name);
      return;
   }
   VERIFY(fd >= 0);

   const uint8 *bytes = (const uint8 *)module->words;
   // Words are four bytes each; widening before the multiplication keeps a large count from
   // wrapping in 32 bits.
   size_t left = (size_t)module->wordCount * 4;
   while (left != 0) {
      ssize_t written = write(fd, bytes, left);
      if (written < 0 && errno == EINTR) {
         // Interrupted before anything was written, so the same range is tried again.
         continue;
      }
      ASSERT(written > 0);
      // A zero return would leave the remaining count unchanged and the loop would never end.
      VERIFY(written > 0);
      // A write may be short: if 256 of 400 bytes go out, the next pass starts at byte 256 with
      // 144 left.
      bytes += written;
      left -= (size_t)written;
   }
   close(fd);
}
